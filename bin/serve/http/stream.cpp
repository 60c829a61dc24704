#include "bin/serve/http/stream.hpp"

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "bin/serve/http/wire/response.hpp"

namespace korvel::serve::http::stream {

namespace {

std::string compact(const nlohmann::json& document) {
    return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The writing side of one stream; it lets go of its channel as soon as it ends.
class Writer {
  public:
    Writer(core::Receiver<Update> receiver, std::chrono::milliseconds keep_alive)
        : receiver_(std::move(receiver)), keep_alive_(keep_alive) {}

    void run(httplib::DataSink& sink) {
        auto deadline = std::chrono::steady_clock::now() + keep_alive_;
        while (receiver_) {
            auto update = receiver_->recv_until(deadline);
            std::optional<std::string> frame;
            bool last = false;
            if (!update) {
                if (update.error() == core::RecvError::Closed) break;
                frame = ": keep-alive\n\n";
            } else if (const auto* event = std::get_if<Update::Event>(&update->kind)) {
                frame = fmt::format(
                    "event: event\nid: {}\ndata: {}\n\n", event->index,
                    compact(wire::response::event(event->index, event->time, *event->event)));
            } else if (const auto* state = std::get_if<Update::State>(&update->kind)) {
                if (last_state_ == state->state) continue;  // the deadline stays
                last_state_ = state->state;
                frame = fmt::format("event: state\ndata: {}\n\n",
                                    compact(wire::response::state(state->state)));
            } else {
                frame = "event: removed\ndata: {}\n\n";
                last = true;
            }
            if (!sink.write(frame->data(), frame->size()) || last) break;
            deadline = std::chrono::steady_clock::now() + keep_alive_;
        }
        receiver_.reset();  // the forwarder's next offer fails
    }

  private:
    std::optional<core::Receiver<Update>> receiver_;
    std::chrono::milliseconds keep_alive_;
    std::optional<core::client::State> last_state_;
};

void run_forwarder(core::IteratorPtr<Update> updates, core::Sender<Update> sender) {
    try {
        while (auto update = updates->next())
            if (!forward(sender, std::move(*update))) break;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "Error: a watch stopped: %s\n", failure.what());
    }
}

}  // namespace

void send(core::IteratorPtr<Update> updates, const reply::Headers& extra,
          httplib::Response& response, std::chrono::milliseconds keep_alive) {
    auto [sender, receiver] = core::make_channel<Update>(capacity);
    // Detached: it owns all it touches, and ends at the watch's next update once the writer
    // has gone.
    std::thread(run_forwarder, std::move(updates), std::move(sender)).detach();

    auto writer = std::make_shared<Writer>(std::move(receiver), keep_alive);
    response.status = 200;
    response.set_header("Cache-Control", "no-cache");
    response.set_header("Connection", "close");
    for (const auto& [name, value] : extra)
        response.set_header(std::string(name), value);
    response.set_content_provider("text/event-stream",
                                  [writer](std::size_t, httplib::DataSink& sink) {
                                      writer->run(sink);
                                      sink.done();
                                      return true;
                                  });
}

bool forward(const core::Sender<Update>& sender, Update update,
             std::chrono::milliseconds patience) {
    using Offer = core::Sender<Update>::Offer;
    auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        switch (sender.try_send(update)) {
            case Offer::Queued:
                return true;
            case Offer::Closed:
                return false;
            case Offer::Full:
                break;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace korvel::serve::http::stream
