#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/iterator.hpp"
#include "core/session.hpp"
#include "net/http_client.hpp"
#include "net/http_progress.hpp"
#include "providers/common/count.hpp"
#include "providers/ollama/ollama.hpp"

// The answer of a streamed chat request: one JSON object per line (not server-sent events).
namespace ollama::stream {

// The size of each read of the body.
inline constexpr std::size_t read_size = 8192;
// The longest line taken; a longer one ends the answer.
inline constexpr std::size_t line_limit = std::size_t{16} << 20;

// Up to buffer.size() bytes of the body, 0 at its end.
using Read =
    std::move_only_function<std::expected<std::size_t, net::http::Failure>(std::span<char>)>;

// The lines of a body, each trimmed of white space; blank ones are skipped. A line may end with
// LF, CRLF or the end of the body. A failed read, bytes that are not UTF-8 or an overlong line
// give one transport error, after which the body is released and the lines have ended.
class Lines {
  public:
    explicit Lines(Read read) : read_(std::move(read)) {}

    // The next line (valid until the next pull), the error that ends them, or none at the end.
    std::optional<std::expected<std::string_view, ModelProviderError>> next();

  private:
    std::optional<std::expected<std::string_view, ModelProviderError>> take(std::size_t end,
                                                                            std::size_t next);
    ModelProviderError fail(const net::http::Failure& failure);

    Read read_;
    std::string buffer_;  // bytes read; those before `start_` are taken
    std::size_t start_ = 0;
    std::size_t scanned_ = 0;  // from `start_` up to here, no line feed
    bool ended_ = false;
};

// The lines of the chat answer's body, which they own.
Lines lines(net::http::Response response);

// The counts of the last line: the cached part of the prompt (never more than the prompt) is
// read from the cache; absent counts are 0.
core::session::Usage usage(std::optional<std::uint64_t> prompt_eval_count,
                           std::optional<std::uint64_t> prompt_eval_cached_count,
                           std::optional<std::uint64_t> eval_count);

// The events of one answer: its Response items, then exactly one Completion with the usage,
// the model, the stop reason and, when the answer failed, the error. Each pull reads only the
// lines it needs; nothing is read once the Completion is queued.
class Stream final : public core::Iterator<core::session::Event> {
  public:
    // Each piece of content renews `progress`, the mark of the response that the lines come
    // from (none: nothing to renew).
    explicit Stream(Lines lines, std::shared_ptr<net::http::Progress> progress = nullptr);

    std::optional<core::session::Event> next() override;

  private:
    void handle(std::string_view text);
    void finish(std::optional<ModelProviderError> error, core::session::Usage usage = {});

    Lines lines_;
    std::shared_ptr<net::http::Progress> progress_;
    std::deque<core::session::Event> queue_;
    std::unordered_set<std::string> seen_ids_;
    provider_common::CountWarning count_warning_{"Ollama"};
    // Nanoseconds since the Unix epoch: the system clock's count, which fits 64 bits.
    std::uint64_t started_ = 0;
    core::session::ResponseInfo info_;
    std::uint64_t calls_ = 0;
    bool finished_ = false;
};

}  // namespace ollama::stream
