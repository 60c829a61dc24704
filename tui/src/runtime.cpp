#include "tui/src/runtime.hpp"

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/channel.hpp"
#include "platform/signal_hook.hpp"
#include "platform/terminal.hpp"
#include "tui/src/event/input.hpp"
#include "tui/src/event/resize.hpp"
#include "tui/src/image/clipboard.hpp"
#include "tui/src/image/path.hpp"
#include "tui/src/terminal/clipboard.hpp"
#include "tui/src/terminal/error.hpp"
#include "tui/src/terminal/mode.hpp"
#include "tui/src/terminal/pace.hpp"
#include "tui/src/terminal/size.hpp"
#include "tui/src/terminal/viewport.hpp"
#include "tui/src/ui/ui.hpp"

namespace tui::runtime {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

core::Result<void> write_out(std::string_view bytes) {
    auto written = platform::terminal::write_output(bytes);
    if (!written) return std::unexpected(terminal::console_error(written.error()));
    return {};
}

// Runs `App::close` exactly once, also when the UI thread fails.
class Closing {
  public:
    explicit Closing(std::unique_ptr<app::App> app) : app_(std::move(app)) {}
    Closing(const Closing&) = delete;
    Closing& operator=(const Closing&) = delete;
    ~Closing() { close(); }

    app::App& app() { return *app_; }
    void close() {
        if (std::exchange(open_, false)) app_->close();
    }

  private:
    std::unique_ptr<app::App> app_;
    bool open_ = true;
};

// Stops the console reader, so that no thread waits on the terminal once it is given back.
struct StopReader {
    std::shared_ptr<platform::terminal::Reader> reader;
    ~StopReader() { reader->stop(); }
};

// A thread that outlives `run`: it owns what it touches and reports its own failure.
template <class Body>
void detach(const char* what, Body body) {
    std::thread([what, body = std::move(body)]() mutable {
        platform::signal_hook::guard_thread();
        try {
            body();
        } catch (const std::exception& e) {
            fmt::print(stderr, "the {} thread failed: {}\r\n", what, e.what());
        }
    }).detach();
}

// The UI loop's working set.
class Session {
  public:
    Session(app::App& app, core::Receiver<event::Event>& events, core::Sender<event::Event> sender,
            terminal::Size size)
        : app_(app),
          events_(events),
          sender_(std::move(sender)),
          viewport_(size.columns, size.rows) {}

    core::Result<void> start() { return viewport_.request_anchor(out_); }

    // Until the App asks to quit or the terminal fails.
    core::Result<void> loop() {
        while (true) {
            auto event = events_.recv_for(wait());
            auto now = Clock::now();
            auto elapsed = now - previous_;
            previous_ = now;
            app_.advance(elapsed);
            // A time-out draws (spinners, clocks, the next piece of a long output); of the
            // events, all but the terminal's answers to the requests after each frame.
            bool due = !event || held_;
            if (event) {
                std::optional<event::Event> next = std::move(*event);
                while (next) {
                    // A frame's own question, answered, asks for no frame: else each frame
                    // would bring the next.
                    if (auto* cursor = std::get_if<event::Cursor>(&*next))
                        due = viewport_.anchor(cursor->row, cursor->column) || due;
                    else if (!std::holds_alternative<event::Status>(*next) &&
                             !std::holds_alternative<event::ScreenSize>(*next))
                        due = true;
                    TRY_VOID(handle(std::move(*next)));
                    if (auto copy = app_.take_copy())
                        TRY_VOID(out_(terminal::clipboard::copy(*copy)));
                    if (app_.take_image_request()) read_image();
                    if (app_.quit()) return {};
                    auto waiting = events_.try_recv();
                    next = waiting ? std::optional(std::move(*waiting)) : std::nullopt;
                }
            }
            if (auto continued = terminal::mode::SuspendHook::continued();
                continued != continued_) {
                continued_ = continued;  // others used the screen while korvel was stopped
                TRY_VOID(viewport_.restart(out_));
            }
            TRY_VOID(viewport_.elapse(out_, elapsed));
            if (auto size = terminal::size()) TRY_VOID(resized(*size));
            TRY_VOID(pace_.elapse(out_, elapsed, {viewport_.width(), viewport_.height()}));
            if (due && viewport_.pending() == 0 && viewport_.anchored()) {
                held_ = !pace_.ready();
                if (held_) continue;
                auto draw = ui_.render(app_, viewport_.width(), viewport_.height());
                // The frame and the requests that follow it go out in one write.
                std::string written;
                terminal::viewport::Output into = [&written](std::string_view bytes) {
                    written += bytes;
                    return core::Result<void>{};
                };
                if (TRY(viewport_.draw(into, draw.commit, draw.tail, draw.frame)))
                    TRY_VOID(pace_.follow(into));
                if (!written.empty()) TRY_VOID(out_(written));
            }
        }
    }

    core::Result<void> finish() {
        return viewport_.finish(out_, ui_.finish(app_, viewport_.width()));
    }

  private:
    Clock::duration wait() {
        if (viewport_.pending() > 0 || !pace_.ready()) return 20ms;  // for the answer's time-out
        if (viewport_.backlogged()) return 0ms;                      // the next piece
        if (ui_.laying_out()) return 20ms;  // for the rows laid out on another thread
        if (app_.running() || app_.has_abandoned()) return 80ms;
        return app_.sources().spinning(app_.state()) ? Clock::duration(80ms) : Clock::duration(1s);
    }

    core::Result<void> resized(terminal::Size size) {
        if (size.columns == viewport_.width() && size.rows == viewport_.height()) return {};
        viewport_.resize(size.columns, size.rows);
        return viewport_.request_anchor(out_);
    }

    core::Result<void> handle(event::Event event) {
        return std::visit(
            [&](auto& e) -> core::Result<void> {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, event::Key>) {
                    app_.handle(e);
                } else if constexpr (std::is_same_v<E, event::Paste>) {
                    if (auto file = image::path::from_path(e.text))
                        app_.paste_image(std::move(*file));
                    else
                        app_.paste(e.text, e.cut, e.unended);
                } else if constexpr (std::is_same_v<E, event::Image>) {
                    app_.paste_image(std::move(e.result));
                } else if constexpr (std::is_same_v<E, event::Cursor>) {
                    // answered in the loop
                } else if constexpr (std::is_same_v<E, event::Status>) {
                    pace_.answered();
                } else if constexpr (std::is_same_v<E, event::ScreenSize>) {
                    pace_.reported({e.columns, e.rows});
                } else if constexpr (std::is_same_v<E, event::Resize>) {
                    return resized({e.columns, e.rows});
                } else {
                    app_.receive(e.id, std::move(e.update));
                }
                return {};
            },
            event);
    }

    void read_image() {
        detach("clipboard", [sender = sender_] {
            (void)sender.send(event::Image{image::clipboard::clipboard()});
        });
    }

    app::App& app_;
    core::Receiver<event::Event>& events_;
    core::Sender<event::Event> sender_;
    terminal::viewport::Viewport viewport_;
    terminal::pace::Pace pace_;
    ui::Ui ui_;
    terminal::viewport::Output out_ = write_out;
    Clock::time_point previous_ = Clock::now();
    std::uint64_t continued_ = terminal::mode::SuspendHook::continued();
    bool held_ = false;  // a frame waits for the terminal to read the last one
};

}  // namespace

core::Result<void> run(app::Setup setup) {
    using platform::terminal::Stream;
    if (!platform::terminal::is_terminal(Stream::Input) ||
        !platform::terminal::is_terminal(Stream::Output))
        return core::fail("an interactive terminal is required");
    auto size = TRY(terminal::size());
    platform::signal_hook::guard_thread();
    auto [sender, receiver] = core::channel<event::Event>();
    auto reader = platform::terminal::Reader::open();
    if (!reader) return std::unexpected(terminal::console_error(reader.error()));
    StopReader stop_reader{*reader};  // also when the set-up below fails
    detach("input", [sender, reader = *reader] { event::input::run(sender, 100ms, reader); });
    detach("resize", [sender, size] { event::resize::run(sender, size); });

    Closing closing(std::make_unique<app::App>(std::move(setup), sender));
    auto raw = TRY(terminal::mode::RawMode::enable());
    // Declared after raw mode, so released before it: the reader stops first, then the console
    // settings come back.
    StopReader stop_before_restore{*reader};
    std::optional<terminal::mode::PanicHook> hook(terminal::mode::PanicHook::install(raw));
    std::optional<terminal::mode::SuspendHook> suspend(terminal::mode::SuspendHook::install(raw));
    std::optional<terminal::mode::InputModes> modes(TRY(terminal::mode::InputModes::enable()));

    core::Result<void> result;
    {
        Session session(closing.app(), receiver, sender, size);
        result = session.start();
        if (result) result = session.loop();
        auto finished = session.finish();
        if (!finished) result = std::move(finished);
    }
    modes.reset();
    suspend.reset();
    hook.reset();
    return result;  // then the reader stops, the console settings return and the App closes
}

}  // namespace tui::runtime
