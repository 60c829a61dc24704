#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "extensions/browser/src/event.hpp"

// What is known about one running browser: its tabs with their pages, console entries, network
// requests and dialogs, and its downloads. The connection's reader thread folds every event
// into it; tool calls read it and wait on it.
namespace browser::state {

using Clock = std::chrono::steady_clock;

enum class Level : std::uint8_t { Debug, Info, Warning, Error };

std::string_view name(Level level);

// One console or log entry.
struct Entry {
    std::string text;  // at most 2,000 characters, then "…"
    std::optional<std::string> location;
    std::uint64_t sequence = 0;
    Level level = Level::Info;
};

// One network request; a redirect keeps the id, so the newest of one id is the live one.
struct Request {
    std::string id;
    std::string method = "GET";
    std::string url;
    std::string resource_type = "Other";
    std::optional<std::string> post_data;
    nlohmann::json request_headers;
    std::optional<std::uint16_t> status;
    std::string status_text;
    std::optional<std::string> mime_type;
    nlohmann::json response_headers;
    std::optional<std::uint64_t> size;  // the encoded length once loading finished
    std::optional<std::string> error;
    bool finished = false;  // finished, failed or ended by a redirect
    std::uint64_t sequence = 0;
};

struct Download {
    std::string guid;
    std::string url;
    std::string suggested_name = "download";
    std::string state = "inProgress";
    std::uint64_t received = 0;
    bool reported_start = false;
    bool reported_end = false;

    bool finished() const { return state != "inProgress"; }
};

struct Dialog {
    std::string type = "alert";
    std::string message;
    std::string default_prompt;
};

// One page target.
struct Tab {
    std::uint32_t number = 0;
    std::string target_id;  // also the id of the main frame
    std::string session_id;
    std::optional<std::string> opener_id;
    std::string url;
    std::string title;
    std::deque<Entry> entries;     // at most 1,000, oldest dropped first
    std::deque<Request> requests;  // at most 1,000, oldest dropped first
    std::set<std::string> inflight;
    Clock::time_point activity = Clock::now();
    std::optional<Dialog> dialog;
    bool loading = false;
    std::optional<std::string> loader_id;
    std::set<std::string> lifecycle;
    std::uint64_t navigations = 0;
    std::optional<std::uint16_t> document_status;
    std::optional<std::int64_t> world;  // the isolated world "korvel-browser"
    std::optional<std::uint64_t> installed;
    std::uint64_t next_ref = 1;
    std::optional<nlohmann::json> drag;
    bool ready = false;
    bool busy = false;
    bool crashed = false;

    // The newest request with the id.
    Request* request(std::string_view id);
};

namespace setup {
struct Page {
    std::string session_id;
};
struct Other {
    std::string session_id;
};
}  // namespace setup

// What the set-up thread must do with a newly attached target.
struct Setup : std::variant<setup::Page, setup::Other> {
    using Page = setup::Page;
    using Other = setup::Other;
    using variant::variant;
};

struct Inner {
    std::vector<Tab> tabs;  // in the order their targets attached
    std::vector<Download> downloads;
    std::optional<std::uint32_t> current;
    std::uint64_t sequence = 0;  // shared by the entries and requests of all tabs
    std::uint32_t opened = 0;    // the last tab number given out

    Tab* tab(std::uint32_t number);
    Tab* by_target(std::string_view target_id);
    // Folds one event in; what to do with a newly attached target.
    std::optional<Setup> apply(const protocol::Event& event);
};

// `Inner` under one mutex, with a condition notified after every event and every release.
class State {
  public:
    struct Guard {
        std::unique_lock<std::mutex> lock;
        Inner& inner;
        Inner* operator->() const { return &inner; }
        Inner& operator*() const { return inner; }
    };

    Guard lock() { return Guard{std::unique_lock(mutex_), inner_}; }

    // Runs `check` on `Inner` under the lock until it yields a value (an optional that is set),
    // re-running it after every change; `timeout` once the deadline has passed.
    template <class Check, class T>
    T wait(Clock::time_point deadline, Check check, T timeout) {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (auto result = check(inner_)) return std::move(*result);
            if (Clock::now() >= deadline) return timeout;
            changed_.wait_until(lock, deadline);
        }
    }

    void notify() { changed_.notify_all(); }

    // Folds the event in under the lock, then wakes every waiter.
    std::optional<Setup> apply(const protocol::Event& event);

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    Inner inner_;
};

// Appends an entry, its text cut to 2,000 characters.
void log(Tab& tab, std::uint64_t sequence, Level level, std::string_view text,
         std::optional<std::string> location);
void push(Tab& tab, Request request);

// The text of a remote object of the DevTools runtime (one argument of a console call).
std::string describe(const nlohmann::json& object);
// "{url}:{line + 1}", the URL alone without a line, none without a URL.
std::optional<std::string> location(const nlohmann::json& url, const nlohmann::json& line);

// The JSON forms that the logs tool shows, each a JSON array.
std::string render(std::span<const Entry> entries);
std::string render(std::span<const Request> requests);

}  // namespace browser::state
