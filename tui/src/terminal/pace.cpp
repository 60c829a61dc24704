#include "tui/src/terminal/pace.hpp"

namespace tui::terminal::pace {

namespace {

constexpr std::string_view request = "\033[18t\033[5n";

}  // namespace

bool Pace::ready() const {
    if (!answers_) return true;
    if (out_ && waited_ < answer_wait) return false;
    return !settling();
}

core::Result<void> Pace::follow(const viewport::Output& out) {
    // One request at a time: one that was lost leaves the frames unpaced until it is answered,
    // and a late answer cannot be taken for a later request's.
    if (out_) return {};
    TRY_VOID(out(request));
    out_ = true;
    waited_ = std::chrono::nanoseconds{0};
    asked_ = std::chrono::nanoseconds{0};
    return {};
}

void Pace::answered() {
    out_ = false;
    answers_ = true;
}

void Pace::reported(Size size) {
    if (report_ && *report_ != size) since_change_ = std::chrono::nanoseconds{0};
    report_ = size;
}

core::Result<void> Pace::elapse(const viewport::Output& out, std::chrono::nanoseconds elapsed,
                                Size console) {
    if (console_ && *console_ != console) {
        since_change_ = std::chrono::nanoseconds{0};
        trusted_ = true;
    }
    console_ = console;
    if (out_) waited_ += elapsed;
    since_change_ += elapsed;
    asked_ += elapsed;
    apart_for_ = apart() ? apart_for_ + elapsed : std::chrono::nanoseconds{0};
    if (apart_for_ >= size_wait) trusted_ = false;  // its reports stay apart from the console's
    if (!answers_ || !settling() || asked_ < ask_interval) return {};
    return follow(out);
}

}  // namespace tui::terminal::pace
