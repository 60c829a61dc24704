#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace fs::regex {
class Regex;
}

// What a command writes to one of its streams, kept within fixed bounds while it runs: the
// first and last lines, a few recent display lines and the current line for watchers.
namespace terminal::output {

inline constexpr std::size_t head_limit = 1 << 20;
inline constexpr std::size_t tail_limit = 1 << 20;
inline constexpr std::size_t recent_count = 5;
inline constexpr std::size_t recent_limit = 512;
inline constexpr std::size_t watch_limit = 64 * 1024;
inline constexpr std::size_t block_size = 8 * 1024;

// A pattern watched over the complete lines of some captures; the first matching line wins.
class Watch {
  public:
    explicit Watch(std::shared_ptr<fs::regex::Regex> pattern);
    static std::shared_ptr<Watch> make(std::shared_ptr<fs::regex::Regex> pattern);

    void offer(const std::string& line);
    std::optional<std::string> matched() const;

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<fs::regex::Regex> pattern_;  // searched under `mutex_`: it has one state
    std::optional<std::string> matched_;
};

struct Capture {
    std::optional<std::uint64_t> head;
    std::optional<std::uint64_t> tail;
    std::string head_bytes;
    std::deque<std::string> tail_lines;
    std::deque<std::string> recent;
    std::string watch_line;
    std::vector<std::weak_ptr<Watch>> watchers;
    std::uint64_t head_lines = 0;
    std::uint64_t tail_bytes = 0;
    std::uint64_t lines = 0;
    bool carriage = false;
    bool partial = false;
    bool truncated = false;

    void push(std::string_view block);
    // The text of the kept lines, with the omission marker between head and tail.
    std::string text() const;

  private:
    void piece(std::string_view piece);
    void store(std::string_view piece);
    void to_head(std::string_view piece);
    void to_tail(std::string_view piece);
    void to_recent(std::string_view piece);
    void to_watchers(std::string_view piece);
};

// A capture behind its lock, shared by its reader, its process and every output naming it.
// A std::mutex cannot be left poisoned: a holder that throws releases it on unwinding.
struct Shared {
    std::mutex mutex;
    Capture capture;

    static std::shared_ptr<Shared> make(std::optional<std::uint64_t> head,
                                        std::optional<std::uint64_t> tail);
    std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex); }
};

// One recent line as shown.
struct Line {
    std::string text;
    bool from_stderr = false;
    friend bool operator==(const Line&, const Line&) = default;
};

struct Output {
    std::shared_ptr<Shared> stdout_;  // with merged streams, the one capture
    std::shared_ptr<Shared> stderr_;

    // Adds "stdout", "stdoutTruncated", "stdoutLines" and the same for "stderr", for each
    // present capture.
    void render(nlohmann::json& object) const;
    // The last five recent lines of both streams, or none when a capture is busy right now.
    std::optional<std::vector<Line>> recent() const;
    // Registers the watch on both captures and offers it the complete lines already held.
    void watch(const std::shared_ptr<Watch>& watch) const;
};

// The text of a line's bytes: without one final LF, then one final CR, invalid UTF-8 replaced.
std::string text_of(std::string_view bytes);

}  // namespace terminal::output
