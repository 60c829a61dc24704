#include "providers/common/sse.hpp"
#include "core/json/any.hpp"
#include "core/text.hpp"

#include <array>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "providers/common/error_body.hpp"
#include "providers/common/retry.hpp"
#include "providers/common/sse_parser.hpp"
#include "providers/common/text.hpp"

namespace provider_common::http::sse {

namespace {

using core::provider::ModelProviderError;

bool readable_as_text(std::string_view value) {
    for (char c : value) {
        auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
    }
    return true;
}

// The error for an answer that is no event stream, or none when it is one.
std::optional<ModelProviderError> wrong_content_type(net::http::Response& response,
                                                     std::string_view label) {
    auto found = response.headers().find("Content-Type");
    if (!found || !readable_as_text(*found)) return std::nullopt;
    std::string content_type(*found);
    auto media_type =
        core::text::trim(std::string_view(content_type).substr(0, content_type.find(';')));
    if (text::iequals(media_type, "text/event-stream")) return std::nullopt;

    std::string body = error_body(std::move(response)).value_or("");
    std::string trimmed(core::text::trim(body));
    ModelProviderError error = ModelProviderError::Response{
        fmt::format("{} returned {} instead of an event stream: {}", label, content_type, trimmed)};
    if (auto json = core::json::read_text(core::json::any, trimmed))
        error = retry::stream::classify(std::move(error), *json);
    return error;
}

class EventReader final : public core::Iterator<Item> {
  public:
    EventReader(std::optional<net::http::Response> response, std::string label,
                std::optional<ModelProviderError> pending)
        : response_(std::move(response)), label_(std::move(label)), pending_(std::move(pending)) {}

    std::optional<Item> next() override {
        if (ended_) return std::nullopt;
        if (pending_) return end_with(std::move(*pending_));
        for (;;) {
            // No read while a complete event waits.
            if (auto item = parser_.next()) {
                if (*item) return std::move(**item).data;
                const ParseFailure& failure = item->error();
                ModelProviderError error = ModelProviderError::Transport{
                    fmt::format("failed to read the {} response: {}", label_, failure.description)};
                return end_with(retry::stream::eventsource(std::move(error), failure));
            }
            if (parser_.ended()) {
                ended_ = true;
                response_.reset();
                return std::nullopt;
            }
            auto n = response_->read(buffer_);
            if (!n) {
                parser_.fail(std::move(n).error());
            } else if (*n == 0) {
                parser_.finish();
            } else {
                parser_.feed(std::string_view(buffer_.data(), *n));
            }
        }
    }

  private:
    Item end_with(ModelProviderError error) {
        ended_ = true;
        response_.reset();
        return std::unexpected(std::move(error));
    }

    std::optional<net::http::Response> response_;
    std::string label_;
    std::optional<ModelProviderError> pending_;
    Parser parser_;
    std::array<char, 8192> buffer_{};
    bool ended_ = false;
};

}  // namespace

core::IteratorPtr<Item> events(net::http::Response response, std::string_view label) {
    if (auto error = wrong_content_type(response, label))
        return std::make_unique<EventReader>(std::nullopt, std::string(label), std::move(error));
    return std::make_unique<EventReader>(std::move(response), std::string(label), std::nullopt);
}

}  // namespace provider_common::http::sse
