/*
 * Feeds an in-memory event stream to the SSE parser in small pieces and hands out the data of the
 * events it completes, so a test can cut the text at chosen byte intervals. The parser is drained
 * before more text goes in, and it is told to finish once the text has run out.
 */
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/iterator.hpp"
#include "providers/common/sse.hpp"
#include "providers/common/sse_parser.hpp"

namespace chat_fake {

// The events of an in-memory event stream, given to the parser in pieces of `size` bytes.
class Pieces final : public core::Iterator<provider_common::http::sse::Item> {
  public:
    Pieces(std::string text, std::size_t size) : text_(std::move(text)), size_(size) {}

    std::optional<provider_common::http::sse::Item> next() override {
        for (;;) {
            if (auto item = parser_.next()) {
                if (*item) return std::move(**item).data;
                return std::unexpected(core::provider::ModelProviderError::Transport{
                    fmt::format("failed to read the response: {}", item->error().description)});
            }
            if (parser_.ended()) return std::nullopt;
            if (position_ >= text_.size()) {
                parser_.finish();
                continue;
            }
            // The last piece may be shorter: 10 bytes with a size of 4 go in as 4, 4 and 2. A size
            // of 0 would never advance.
            std::size_t n = std::min(size_, text_.size() - position_);
            parser_.feed(std::string_view(text_).substr(position_, n));
            position_ += n;
        }
    }

  private:
    std::string text_;
    std::size_t size_;
    std::size_t position_ = 0;
    provider_common::http::sse::Parser parser_;
};

}  // namespace chat_fake
