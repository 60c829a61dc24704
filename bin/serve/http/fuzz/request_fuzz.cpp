// Fuzzes the reading of what a client sends `serve`, the entry point picked by the first byte:
// 0 a connection's bytes (heads, with the bodies their lengths or chunks give), 1 a request
// target with its query, 2 a `Last-Event-ID` value, 3 the documents of the routes' bodies.
// Invariants: a connection's bytes split anywhere read as the whole bytes do; the reader never
// holds more than its limits (a head, a chunk line, a body); an index read from a value reads
// back the same; a failure has a reason; nothing crashes.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bin/serve/http/request.hpp"
#include "bin/serve/http/target.hpp"
#include "bin/serve/http/wire/request.hpp"

namespace {

namespace request = korvel::serve::http::request;
namespace target = korvel::serve::http::target;
namespace wire = korvel::serve::http::wire::request;

[[noreturn]] void broken(std::string_view what) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

constexpr std::size_t head_limit = 4096;  // smaller than the server's, to reach it
constexpr std::size_t body_limit = 8192;

// Reads a connection's bytes as they arrive, as the server does, and writes down what it read.
class Connection {
  public:
    void feed(std::string_view piece) {
        if (over_) return;
        in_ += piece;
        for (;;) {
            if (in_.size() > head_limit + piece.size() + 1 && !body_)
                broken("more than a head's limit held before it was refused");
            if (body_) {
                if (!read_body()) return;
                continue;
            }
            auto blank = request::blank_prefix(in_);
            in_.erase(0, blank);
            if (blank > 0) searched_ = 0;
            if (in_.empty()) return;
            auto end = request::head_end(in_, searched_);
            if (!end) {
                searched_ = in_.size();
                if (in_.size() > head_limit) stop("431");
                return;
            }
            if (*end > head_limit) return stop("431");
            auto head = std::string_view(in_).substr(0, *end);
            auto parsed = request::parse(head);
            if (!parsed) {
                if (parsed.error().message.empty()) broken("a refusal without reason");
                return stop(fmt::format("{} {}", parsed.error().status, parsed.error().message));
            }
            if (parsed->chunked && parsed->length) broken("both a length and chunks");
            notes_.push_back(fmt::format("{} {} {} {}", parsed->method, parsed->target,
                                         parsed->keep_alive, parsed->headers.size()));
            for (const auto& [name, value] : parsed->headers)
                notes_.push_back(name + ":" + value);
            in_.erase(0, *end);
            searched_ = 0;
            if (parsed->chunked) {
                chunked_.emplace();
                body_ = true;
            } else if (parsed->length.value_or(0) > 0) {
                if (*parsed->length > body_limit) return stop("413 declared");
                left_ = *parsed->length;
                body_ = true;
            }
            body_text_.clear();
        }
    }

    // The last piece came: what was read, and whether the bytes stopped in the middle of
    // something.
    std::vector<std::string> finish() {
        if (!over_) notes_.push_back(fmt::format("end {} {}", body_, in_));
        return notes_;
    }

  private:
    // Whether the body is whole.
    bool read_body() {
        if (chunked_) {
            auto step = chunked_->feed(in_, body_text_, body_limit);
            if (step.used > in_.size()) broken("more used than given");
            if (chunked_->held() > request::Chunked::trailer_limit)
                broken("a chunk line held past its limit");
            if (body_text_.size() > body_limit) broken("a body past its limit");
            in_.erase(0, step.used);
            using Status = request::Chunked::Status;
            if (step.status == Status::More) {
                if (!in_.empty()) broken("input left over while more is wanted");
                return false;
            }
            chunked_.reset();
            if (step.status != Status::Done) {
                stop(step.status == Status::TooLarge ? "413 counted" : "400 chunks");
                return false;
            }
        } else {
            auto n = std::min<std::uint64_t>(left_, in_.size());
            body_text_.append(in_, 0, n);
            in_.erase(0, n);
            left_ -= n;
            if (left_ > 0) return false;
        }
        notes_.push_back("body " + body_text_);
        body_ = false;
        return true;
    }

    void stop(std::string why) {
        notes_.push_back(std::move(why));
        over_ = true;
    }

    std::string in_;
    std::size_t searched_ = 0;
    bool over_ = false;
    bool body_ = false;
    std::optional<request::Chunked> chunked_;
    std::uint64_t left_ = 0;
    std::string body_text_;
    std::vector<std::string> notes_;
};

std::vector<std::string> read_in_pieces(std::string_view bytes, std::uint32_t seed,
                                        std::size_t largest) {
    Connection connection;
    while (!bytes.empty()) {
        seed = seed * 1103515245u + 12345u;
        std::size_t n = 1 + (seed >> 16) % largest;
        n = std::min(n, bytes.size());
        connection.feed(bytes.substr(0, n));
        bytes.remove_prefix(n);
    }
    return connection.finish();
}

void check_connection(std::string_view bytes) {
    Connection whole;
    whole.feed(bytes);
    auto expected = whole.finish();
    std::uint32_t seed = static_cast<std::uint32_t>(bytes.size());
    for (unsigned char c : bytes)
        seed = seed * 31 + c;
    for (std::size_t largest : {1u, 3u, 64u}) {
        if (read_in_pieces(bytes, seed, largest) != expected)
            broken(fmt::format("bytes in pieces of at most {} read otherwise than whole", largest));
    }
}

void check_target(std::string_view text) {
    auto parsed = target::parse(text);
    auto again = target::parse(text);
    if (parsed.has_value() != again.has_value()) broken("a target read two ways");
    if (!parsed) return;
    if (!parsed->path.starts_with('/')) broken("a path that does not start with /");
    for (const auto& segment : parsed->segments)
        if (segment.empty()) broken("an empty segment");
    auto query = wire::query(parsed->query);
    if (!query && query.error().empty()) broken("a query refused without reason");
    auto from = wire::from(parsed->query);
    if (!from && from.error().empty()) broken("a start refused without reason");
}

void check_event_index(std::string_view text) {
    auto index = request::event_index(text);
    if (!index) {
        if (index.error().empty()) broken("an index refused without reason");
        return;
    }
    auto again = request::event_index(std::to_string(*index));
    if (!again || *again != *index) broken("an index that does not read back");
}

void check_documents(std::string_view text) {
    auto created = wire::create_session(text);
    if (!created && created.error().empty()) broken("a new session refused without reason");
    auto updated = wire::update_session("s", text);
    if (!updated && updated.error().empty()) broken("an update refused without reason");
    auto input = wire::input(text);
    if (!input && input.error().empty()) broken("an input refused without reason");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
        case 0:
            check_connection(text);
            break;
        case 1:
            check_target(text);
            break;
        case 2:
            check_event_index(text);
            break;
        default:
            check_documents(text);
            break;
    }
    return 0;
}
