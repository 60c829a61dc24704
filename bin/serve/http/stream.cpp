#include "bin/serve/http/stream.hpp"

#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "bin/serve/http/frames.hpp"
#include "bin/serve/http/wire/response.hpp"

namespace korvel::serve::http::stream {

namespace {

// What a writer gathers into one write when updates are waiting.
constexpr std::size_t batch_limit = 1 << 16;

std::string compact(const nlohmann::json& document) {
    return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string head(const reply::Headers& extra) {
    std::string out =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: "
        "no-cache\r\nConnection: close\r\n";
    out += reply::header_lines(extra);
    out += "\r\n";
    return out;
}

Writer::Writer(std::unique_ptr<Source> source) : source_(std::move(source)) {}

bool Writer::notify(std::function<void()> ready) {
    return source_ && source_->notify(std::move(ready));
}

std::string Writer::take() {
    std::string batch;
    for (std::size_t taken = 0; source_ && taken < capacity && batch.size() < batch_limit;) {
        auto update = source_->next_until({});
        if (!update) {
            if (update.error() == core::RecvError::Closed) source_.reset();  // the watch closes
            break;
        }
        ++taken;
        if (add(*update, batch)) source_.reset();
    }
    return batch;
}

bool Writer::add(const Update& update, std::string& batch) {
    if (const auto* event = std::get_if<Update::Event>(&update.kind)) {
        batch += *frames::event(*event);
    } else if (const auto* state = std::get_if<Update::State>(&update.kind)) {
        if (last_state_ == state->state) return false;
        last_state_ = state->state;
        batch +=
            fmt::format("event: state\ndata: {}\n\n", compact(wire::response::state(state->state)));
    } else {
        batch += "event: removed\ndata: {}\n\n";
        return true;
    }
    return false;
}

}  // namespace korvel::serve::http::stream
