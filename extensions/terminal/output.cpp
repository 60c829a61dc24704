/*
 * Cuts a stream into pieces that end at line breaks and feeds each piece to three bounded stores:
 * the head and tail text, the recent display lines, and the line being assembled for watchers.
 * `Capture` takes no lock itself, so whoever touches one must hold the mutex of its `Shared`.
 * `Output` does so when it renders, lists recent lines or registers a watch. A `Watch` has its own
 * mutex, taken while a capture's mutex is held, so the order is capture first, then watch.
 */
#include "extensions/terminal/output.hpp"

#include <string.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/json/utf8.hpp"
#include "extensions/fs/src/regex.hpp"

namespace terminal::output {

namespace {

// Testing `used >= limit` first keeps the unsigned subtraction from wrapping. With 510 bytes used
// of 512, a text of 5 bytes is cut to 2, which may split a UTF-8 character.
std::string_view fitting(std::string_view text, std::size_t used, std::size_t limit) {
    return text.substr(0, used >= limit ? 0 : std::min(text.size(), limit - used));
}

// Captures hold watches weakly, so a watch nobody else keeps disappears here instead of being
// searched for the rest of the stream.
void prune(std::vector<std::weak_ptr<Watch>>& watchers) {
    std::erase_if(watchers, [](const std::weak_ptr<Watch>& watch) { return watch.expired(); });
}

}  // namespace

Watch::Watch(std::shared_ptr<fs::regex::Regex> pattern) : pattern_(std::move(pattern)) {}

std::shared_ptr<Watch> Watch::make(std::shared_ptr<fs::regex::Regex> pattern) {
    return std::make_shared<Watch>(std::move(pattern));
}

// Readers of both streams may offer lines at the same time; the mutex guards the pattern's state
// as well as the result.
void Watch::offer(const std::string& line) {
    std::lock_guard lock(mutex_);
    if (matched_) return;
    // A search that runs into its bounds on one line counts as no match.
    auto found = pattern_->find(line);
    if (found && found->has_value()) matched_ = line;
}

std::optional<std::string> Watch::matched() const {
    std::lock_guard lock(mutex_);
    return matched_;
}

void Capture::push(std::string_view block) {
    while (!block.empty()) {
        auto end = block.find('\n');
        // The newline stays with its piece: "a\nb" gives "a\n" and "b". A piece is never empty,
        // which the `back()` calls further down depend on.
        auto length = end == std::string_view::npos ? block.size() : end + 1;
        piece(block.substr(0, length));
        block.remove_prefix(length);
    }
}

void Capture::piece(std::string_view piece) {
    store(piece);
    to_recent(piece);
    to_watchers(piece);
    // Updated last, because `to_recent` needs to know whether the previous piece left its line
    // open.
    partial = piece.back() != '\n';
}

void Capture::store(std::string_view piece) {
    if (head) {
        if (head_lines < *head) {
            to_head(piece);
        } else if (tail) {
            to_tail(piece);
        } else {
            truncated = true;
        }
    } else if (tail) {
        to_tail(piece);
    } else {
        to_head(piece);
    }
}

void Capture::to_head(std::string_view piece) {
    auto kept = fitting(piece, head_bytes.size(), head_limit);
    head_bytes.append(kept);
    if (kept.size() < piece.size()) truncated = true;
    // Counts lines received, not bytes kept, so a line continued in a later block still belongs to
    // the head until its newline arrives.
    if (piece.back() == '\n') ++head_lines;
}

void Capture::to_tail(std::string_view piece) {
    // A new entry starts only after a finished line, so a line split over several blocks counts
    // once against the tail limit.
    if (tail_lines.empty() || (!tail_lines.back().empty() && tail_lines.back().back() == '\n')) {
        tail_lines.emplace_back(piece);
    } else {
        tail_lines.back().append(piece);
    }
    tail_bytes += piece.size();
    while (tail_lines.size() > *tail) {
        tail_bytes -= tail_lines.front().size();
        tail_lines.pop_front();
        truncated = true;
    }
    // The oldest bytes go first. When 30 bytes over with entries of 10 and 50 bytes, the first is
    // dropped whole and the second loses its first 20. This also bounds a single endless line.
    while (tail_bytes > tail_limit) {
        auto excess = tail_bytes - tail_limit;
        auto& first = tail_lines.front();
        if (first.size() <= excess) {
            tail_bytes -= first.size();
            tail_lines.pop_front();
        } else {
            first.erase(0, excess);
            tail_bytes -= excess;
        }
        truncated = true;
    }
}

void Capture::to_recent(std::string_view piece) {
    bool ends_line = piece.back() == '\n';
    auto body = ends_line ? piece.substr(0, piece.size() - 1) : piece;
    auto visible = !body.empty() && body.back() == '\r' ? body.substr(0, body.size() - 1) : body;
    bool was_carriage = carriage;
    // A final CR is ambiguous until the next piece. "50%\r" followed by "\n" keeps "50%", while
    // "50%\r" followed by "60%" shows only "60%".
    carriage = !ends_line && !body.empty() && body.back() == '\r';
    if (!partial || recent.empty()) {
        recent.emplace_back();
        if (recent.size() > recent_count) recent.pop_front();
    }
    auto& entry = recent.back();
    if (was_carriage && !visible.empty()) entry.clear();
    // memrchr rather than rfind: this runs over every byte of the stream.
    if (const auto* cr = static_cast<const char*>(
            visible.empty() ? nullptr : ::memrchr(visible.data(), '\r', visible.size()))) {
        entry.clear();
        visible.remove_prefix(static_cast<std::size_t>(cr - visible.data()) + 1);
    }
    entry.append(fitting(visible, entry.size(), recent_limit));
}

void Capture::to_watchers(std::string_view piece) {
    bool ends_line = piece.back() == '\n';
    auto body = ends_line ? piece.substr(0, piece.size() - 1) : piece;
    watch_line.append(fitting(body, watch_line.size(), watch_limit));
    if (!ends_line) return;
    ++lines;
    auto line = std::move(watch_line);
    // A moved-from string has unspecified contents, so it is cleared before the next line is
    // gathered.
    watch_line.clear();
    if (watchers.empty()) return;
    prune(watchers);
    auto text = text_of(line);
    for (const auto& weak : watchers)
        if (auto watch = weak.lock()) watch->offer(text);
}

std::string Capture::text() const {
    std::string text = head_bytes;
    std::uint64_t kept = head_lines + tail_lines.size();
    if (!head_bytes.empty() && head_bytes.back() != '\n') ++kept;
    std::uint64_t total = lines + (partial ? 1 : 0);
    // With head 2, tail 1 and five lines, 3 of 5 are kept and the marker reports 2.
    std::uint64_t omitted = total > kept ? total - kept : 0;
    if (head && !tail_lines.empty() && kept < total)
        text += fmt::format("[\u2026 {} lines omitted \u2026]\n", omitted);
    for (const auto& entry : tail_lines)
        text += entry;
    return core::json::utf8::lossy(text);
}

std::shared_ptr<Shared> Shared::make(std::optional<std::uint64_t> head,
                                     std::optional<std::uint64_t> tail) {
    auto shared = std::make_shared<Shared>();
    shared->capture.head = head;
    shared->capture.tail = tail;
    return shared;
}

// Each capture stays locked while it is read, so text, flag and count agree. The count covers all
// lines received, not just those kept.
void Output::render(nlohmann::json& object) const {
    auto add = [&](const std::shared_ptr<Shared>& shared, const std::string& name) {
        if (!shared) return;
        auto lock = shared->lock();
        const auto& capture = shared->capture;
        object[name] = capture.text();
        object[name + "Truncated"] = capture.truncated;
        object[name + "Lines"] = capture.lines + (capture.partial ? 1 : 0);
    };
    add(stdout_, "stdout");
    add(stderr_, "stderr");
}

std::optional<std::vector<Line>> Output::recent() const {
    std::unique_lock<std::mutex> out;
    std::unique_lock<std::mutex> err;
    if (stdout_) {
        out = std::unique_lock(stdout_->mutex, std::try_to_lock);
        if (!out) return std::nullopt;
    }
    if (stderr_) {
        err = std::unique_lock(stderr_->mutex, std::try_to_lock);
        if (!err) return std::nullopt;
    }
    std::vector<Line> lines;
    if (stdout_)
        for (const auto& entry : stdout_->capture.recent)
            lines.push_back({core::json::utf8::lossy(entry), false});
    if (stderr_)
        for (const auto& entry : stderr_->capture.recent)
            lines.push_back({core::json::utf8::lossy(entry), true});
    // Stdout entries come before stderr entries, whatever their timing. With 4 and 3 entries, the
    // first 2 of stdout are dropped.
    if (lines.size() > recent_count)
        lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(recent_count));
    return lines;
}

void Output::watch(const std::shared_ptr<Watch>& watch) const {
    for (const auto* shared : {&stdout_, &stderr_}) {
        if (!*shared) continue;
        // Held through both the offers and the registration, so no line can slip between what is
        // replayed and what the reader offers later.
        auto lock = (*shared)->lock();
        auto& capture = (*shared)->capture;
        std::string_view head = capture.head_bytes;
        for (auto end = head.find('\n'); end != std::string_view::npos; end = head.find('\n')) {
            watch->offer(text_of(head.substr(0, end + 1)));
            head.remove_prefix(end + 1);
        }
        for (const auto& entry : capture.tail_lines)
            if (!entry.empty() && entry.back() == '\n') watch->offer(text_of(entry));
        // The last recent entry is left out while its line is still growing; the bool subtracts 1
        // for it.
        auto complete = capture.recent.size() - (capture.partial && !capture.recent.empty());
        for (std::size_t i = 0; i < complete; ++i)
            watch->offer(text_of(capture.recent[i]));
        prune(capture.watchers);
        capture.watchers.push_back(watch);
    }
}

std::string text_of(std::string_view bytes) {
    if (!bytes.empty() && bytes.back() == '\n') bytes.remove_suffix(1);
    if (!bytes.empty() && bytes.back() == '\r') bytes.remove_suffix(1);
    return core::json::utf8::lossy(bytes);
}

}  // namespace terminal::output
