#include "extensions/fs/src/tools/grep_file.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>

#include "core/json/utf8.hpp"

namespace fs::tools::grep {

namespace {

// Bytes read from a file into a thread's scratch memory, of which a tail not yet searched is
// kept for the next piece.
class Buffer {
  public:
    Buffer(Scratch& scratch, std::size_t capacity, std::size_t most_kept)
        : scratch_(scratch), most_kept_(most_kept) {
        if (scratch_.capacity < capacity) allocate(capacity);
    }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    // Memory grown for a long line is not kept for the files after.
    ~Buffer() {
        if (scratch_.capacity > most_kept_) {
            scratch_.data.reset();
            scratch_.capacity = 0;
        }
    }

    // Makes room for `more` bytes after what is held, moving the held tail to the front.
    void reserve(std::size_t more) {
        std::size_t held = filled_ - start_;
        if (filled_ + more <= scratch_.capacity) return;
        if (held + more > scratch_.capacity) {
            auto old = std::move(scratch_.data);
            allocate(std::max(held + more, scratch_.capacity * 2));
            std::memcpy(scratch_.data.get(), old.get() + start_, held);
        } else {
            std::memmove(scratch_.data.get(), scratch_.data.get() + start_, held);
        }
        start_ = 0;
        filled_ = held;
        moved_ = true;
    }

    // Reads up to `more` bytes (reserved before) from the reader; fewer only at the end.
    std::expected<std::size_t, std::error_code> read(platform::file_io::Reader& reader,
                                                     std::size_t more) {
        auto got = reader.read_into(std::span<char>(scratch_.data.get() + filled_, more));
        if (got) filled_ += *got;
        return got;
    }

    // What is held and not yet searched.
    std::string_view held() const { return {scratch_.data.get() + start_, filled_ - start_}; }
    // Marks the first `bytes` of what is held as searched.
    void consume(std::size_t bytes) { start_ += bytes; }
    // Everything read, when nothing was ever moved out of the buffer.
    std::optional<std::string_view> all() const {
        if (moved_) return std::nullopt;
        return std::string_view(scratch_.data.get(), filled_);
    }

  private:
    void allocate(std::size_t capacity) {
        scratch_.data = std::make_unique_for_overwrite<char[]>(capacity);
        scratch_.capacity = capacity;
    }

    Scratch& scratch_;
    std::size_t most_kept_;
    std::size_t start_ = 0;
    std::size_t filled_ = 0;
    bool moved_ = false;
};

// The length of the part of `text` that ends with its last line feed among the last `fresh`
// bytes, or none when they hold none.
std::optional<std::size_t> through_last_line_feed(std::string_view text, std::size_t fresh) {
    const char* from = text.data() + text.size() - fresh;
    const void* found = ::memrchr(from, '\n', fresh);
    if (!found) return std::nullopt;
    return static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) + 1;
}

Searched search_whole(platform::file_io::Reader& reader, const Expression& expression,
                      const Reading& reading, bool keep, Scratch& scratch) {
    FileSearch result;
    Buffer buffer(scratch, 2 * reading.piece_bytes, 2 * reading.piece_bytes);
    std::uint64_t total = 0;
    while (true) {
        buffer.reserve(reading.piece_bytes);
        auto got = buffer.read(reader, reading.piece_bytes);
        if (!got) return std::unexpected(got.error());
        total += *got;
        if (total > reading.max_whole_bytes) {
            result.status = FileSearch::Status::TooLarge;
            return result;
        }
        if (*got < reading.piece_bytes) break;
    }
    auto text = buffer.held();
    if (!core::json::utf8::valid(text)) {
        result.status = FileSearch::Status::NotText;
        return result;
    }
    auto found = matching_lines(text, expression);
    if (!found) return std::unexpected(found.error());
    result.matching = std::move(*found);
    result.lines = line_count(text);
    if (keep && !result.matching.empty() && text.size() <= reading.piece_bytes &&
        text.size() <= reading.max_kept_bytes)
        result.content = std::string(text);
    return result;
}

}  // namespace

Searched search_file(platform::file_io::Reader& reader, const Expression& expression,
                     const Reading& reading, bool keep, Scratch& scratch) {
    if (expression.multiline()) return search_whole(reader, expression, reading, keep, scratch);
    FileSearch result;
    // Room for two pieces: a file of one piece is read without moving anything.
    Buffer buffer(scratch, 2 * reading.piece_bytes, 2 * reading.piece_bytes);
    std::size_t base = 0;  // the index of the first line held
    while (true) {
        buffer.reserve(reading.piece_bytes);
        auto got = buffer.read(reader, reading.piece_bytes);
        if (!got) return std::unexpected(got.error());
        bool end = *got < reading.piece_bytes;
        auto held = buffer.held();
        std::size_t cut = held.size();
        // Only the line carried over from the pieces before can be longer than a piece.
        if (std::min(held.find('\n'), held.size()) > reading.max_line_bytes) {
            result.status = FileSearch::Status::LongLine;
            return result;
        }
        if (!end) {
            auto lines_end = through_last_line_feed(held, *got);
            if (!lines_end) continue;
            cut = *lines_end;
        }
        auto lines = held.substr(0, cut);
        // Whole lines end with a line feed, which no multi-byte character holds: each piece
        // is valid UTF-8 exactly when the file is.
        if (!core::json::utf8::valid(lines)) {
            result.status = FileSearch::Status::NotText;
            return result;
        }
        auto found = matching_lines(lines, expression);
        if (!found) return std::unexpected(found.error());
        for (auto index : *found)
            result.matching.push_back(base + index);
        // The last piece's lines are counted only for a file that is to be printed.
        if (!end || !result.matching.empty()) base += line_count(lines);
        buffer.consume(cut);
        if (end) break;
    }
    result.lines = base;
    if (keep && !result.matching.empty()) {
        auto all = buffer.all();
        if (all && all->size() <= reading.piece_bytes && all->size() <= reading.max_kept_bytes)
            result.content = std::string(*all);
    }
    return result;
}

std::expected<std::map<std::size_t, std::string>, std::error_code> read_lines(
    platform::file_io::Reader& reader, const std::vector<std::size_t>& wanted,
    const Reading& reading, Scratch& scratch) {
    std::map<std::size_t, std::string> lines;
    if (wanted.empty()) return lines;
    Buffer buffer(scratch, 2 * reading.piece_bytes, 2 * reading.piece_bytes);
    std::size_t index = 0;
    auto next = wanted.begin();
    while (next != wanted.end()) {
        buffer.reserve(reading.piece_bytes);
        auto got = buffer.read(reader, reading.piece_bytes);
        if (!got) return std::unexpected(got.error());
        bool end = *got < reading.piece_bytes;
        auto held = buffer.held();
        std::size_t taken = 0;
        while (next != wanted.end()) {
            auto line_feed = held.find('\n', taken);
            if (line_feed == std::string_view::npos && !(end && taken < held.size())) break;
            auto stop = line_feed == std::string_view::npos ? held.size() : line_feed;
            auto line = held.substr(taken, stop - taken);
            if (line_feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
            if (index == *next) {
                lines.emplace(index, line);
                ++next;
            }
            ++index;
            taken = line_feed == std::string_view::npos ? held.size() : line_feed + 1;
        }
        buffer.consume(taken);
        if (end || buffer.held().size() > reading.max_line_bytes) break;
    }
    return lines;
}

}  // namespace fs::tools::grep
