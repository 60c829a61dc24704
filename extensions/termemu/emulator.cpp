#include "extensions/termemu/emulator.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "platform/pty.hpp"
#include "platform/thread.hpp"

namespace termemu::emulator {

// The program's input, shared with the reader thread, which writes the answers to queries.
struct Writer {
    std::mutex mutex;
    std::shared_ptr<platform::pty::Master> master;
};

// The program, signalled through here until its end is collected, and its tree ended here.
struct Killer {
    std::mutex mutex;
    platform::pty::Child child;
    bool reaped = false;  // its end was collected: no signal goes to it any more
    int signals = 0;      // sent so far: the first hangs up, later ones kill
};

namespace {

constexpr auto slice = std::chrono::milliseconds(50);
// What a terminal that is let go of gives its program to end, as closing does.
constexpr auto drop_grace = std::chrono::seconds(2);
constexpr std::size_t chunk = 16384;

// The answers to the program's queries waiting for room in its input, at most this many bytes;
// answers past them are dropped and counted, so that a program that asks without reading can
// never stall the reader.
constexpr std::size_t answer_limit = 65536;

// The answers in `replies`: each starts with an ESC that is not part of a string terminator.
std::uint64_t answers_in(std::string_view replies) {
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < replies.size(); ++i)
        if (replies[i] == '\x1b' && (i + 1 == replies.size() || replies[i + 1] != '\\')) ++count;
    return count;
}

void read_output(std::shared_ptr<platform::pty::Master> master, std::shared_ptr<Shared> shared,
                 std::shared_ptr<Writer> writer) {
    std::vector<char> buffer(chunk);
    std::string pending;   // answers not yet written
    bool stalled = false;  // the last write of answers found no room
    for (;;) {
        auto ready = master->wait(true, !pending.empty() && !stalled,
                                  stalled ? std::optional(Clock::now() + slice) : std::nullopt);
        if (!ready) break;
        if (ready->output) {
            auto n = master->read(buffer);
            if (!n || *n == 0) break;
            std::string replies;
            {
                std::lock_guard guard(shared->mutex);
                shared->state.parser->feed(std::string_view(buffer.data(), *n));
                shared->state.output_at = Clock::now();
                std::swap(replies, shared->state.parser->events().replies);
                if (pending.size() + replies.size() > answer_limit) {
                    shared->state.dropped_answers += answers_in(replies);
                    replies.clear();
                }
            }
            shared->changed.notify_all();
            pending += replies;
        }
        stalled = false;
        if (!pending.empty()) {
            std::lock_guard guard(writer->mutex);
            auto written = writer->master->write_some(pending);
            if (!written) {
                pending.clear();  // a lost answer is not worth more
            } else {
                pending.erase(0, *written);
                // room was promised but none found: wait a slice rather than spin
                stalled = ready->input && *written == 0;
            }
        }
    }
    {
        std::lock_guard guard(shared->mutex);
        shared->state.closed = true;
    }
    shared->changed.notify_all();
}

void wait_exit(std::shared_ptr<Killer> killer, std::shared_ptr<Shared> shared) {
    Exit exit;
    if (auto ended = killer->child.wait_exited(); !ended) {
        exit = ended.error().message();
    } else {
        std::lock_guard guard(killer->mutex);
        auto status = killer->child.reap();
        killer->reaped = true;
        if (!status)
            exit = status.error().message();
        else if (status->signal)
            exit = ExitStatus{static_cast<std::uint32_t>(128 + *status->signal),
                              platform::pty::signal_name(*status->signal)};
        else
            exit = ExitStatus{static_cast<std::uint32_t>(status->code.value_or(0)), std::nullopt};
    }
    {
        std::lock_guard guard(shared->mutex);
        shared->state.exit = std::move(exit);
    }
    shared->changed.notify_all();
}

// Runs `body` on a thread of its own that is never joined; what it touches it owns.
core::Result<void> detach(const char* name, std::function<void()> body) {
    try {
        std::thread([name, body = std::move(body)] {
            platform::thread::set_name(name);
            try {
                body();
            } catch (const std::exception& e) {
                fmt::print(stderr, "termemu thread failed: {}\n", e.what());
            }
        }).detach();
        return {};
    } catch (const std::system_error& e) {
        return core::fail(fmt::format("failed to start a thread: {}", e.code().message()));
    }
}

}  // namespace

bool State::shows(std::string_view text) const {
    return text.empty() || parser->text().find(text) != std::string::npos;
}

nlohmann::json State::report() const {
    nlohmann::json report = {
        {"status", exit ? "exited" : "running"},
        {"rows", parser->rows()},
        {"columns", parser->columns()},
        {"cursor",
         {{"row", parser->cursor_row() + 1},
          {"column", parser->cursor_column() + 1},
          {"visible", parser->cursor_visible()}}},
    };
    if (exit) {
        if (auto status = std::get_if<ExitStatus>(&*exit)) {
            if (status->signal)
                report["signal"] = *status->signal;
            else
                report["exitCode"] = status->code;
        } else {
            report["error"] = std::get<std::string>(*exit);
        }
    }
    if (parser->alternate_screen()) report["alternateScreen"] = true;
    static constexpr std::array<const char*, 5> mouse = {nullptr, "press", "pressRelease",
                                                         "buttonMotion", "anyMotion"};
    if (auto name = mouse[static_cast<std::size_t>(parser->modes().mouse)]) report["mouse"] = name;
    const auto& events = parser->events();
    if (!events.title.empty()) report["title"] = events.title;
    if (dropped_answers != 0) report["droppedAnswers"] = dropped_answers;
    if (events.bells != 0) report["bells"] = events.bells;
    return report;
}

core::Result<std::shared_ptr<Emulator>> Emulator::spawn(const Options& options) {
    // Refused before anything is opened, so that no program is started that no one owns.
    if (options.rows == 0) return core::fail("rows must be greater than zero");
    if (options.columns == 0) return core::fail("columns must be greater than zero");
    auto master = platform::pty::Master::open(options.rows, options.columns);
    if (!master)
        return core::fail(
            fmt::format("failed to open a pseudo terminal: {}", master.error().message()));
    platform::pty::Command command{"/bin/bash", {"-c", options.command}, {}, options.workdir};
    command.environment = {
        {"LINES", std::nullopt}, {"COLUMNS", std::nullopt}, {"TERM", "xterm-256color"}};
    for (const auto& [name, value] : options.env)
        command.environment.emplace_back(name, value);
    // What a keeper killed by someone leaves comes here.
    static std::once_flag adopting;
    std::call_once(adopting, platform::process::adopt_orphans);
    auto child = platform::pty::Child::spawn(*master, command);
    if (!child)
        return core::fail(
            fmt::format("failed to start `{}`: {}", options.command, child.error().message()));

    std::shared_ptr<Emulator> emulator(new Emulator());
    emulator->command_ = options.command;
    emulator->master_ = std::make_shared<platform::pty::Master>(std::move(*master));
    emulator->writer_ = std::make_shared<Writer>();
    emulator->writer_->master = emulator->master_;
    emulator->shared_ = std::make_shared<Shared>();
    auto& state = emulator->shared_->state;
    state.parser = std::make_unique<parser::Parser>(options.rows, options.columns);
    state.output_at = Clock::now();
    emulator->killer_ = std::shared_ptr<Killer>(new Killer{{}, std::move(*child)});

    // Without a waiter, dropping the emulator drops the program's keeper, which ends it all.
    TRY_VOID(detach("termemu-waiter", [killer = emulator->killer_, shared = emulator->shared_] {
        wait_exit(killer, shared);
    }));
    emulator->watched_ = true;
    TRY_VOID(detach("termemu-reader",
                    [master = emulator->master_, shared = emulator->shared_,
                     writer = emulator->writer_] { read_output(master, shared, writer); }));
    return emulator;
}

// Let go of, a terminal ends as a closed one does, before this returns: also at korvel's exit,
// which does not wait for the terminal's threads.
Emulator::~Emulator() {
    if (watched_) terminate(drop_grace);
}

core::Result<void> Emulator::write(std::string_view bytes, Clock::time_point deadline,
                                   const std::atomic<bool>* interrupt) {
    {
        std::lock_guard guard(shared_->mutex);
        if (shared_->state.exit) return core::fail("the program has exited");
    }
    // Writes do not mix with one another. The writer lock is held only while bytes are written,
    // never while waiting for room, so that the reader's answers, which may come between two
    // pieces of a write, are never held up.
    std::lock_guard sending(send_mutex_);
    for (;;) {
        std::size_t written = 0;
        {
            std::lock_guard guard(writer_->mutex);
            if (!writer_->master) return core::fail("the program has exited");  // released
            auto put = writer_->master->write_some(bytes);
            if (!put)
                return core::fail(
                    fmt::format("failed to write to the terminal: {}", put.error().message()));
            written = *put;
        }
        bytes.remove_prefix(written);
        if (bytes.empty()) return {};
        if (interrupt && interrupt->load()) return core::fail(std::string(interrupted));
        {
            std::lock_guard guard(shared_->mutex);
            if (shared_->state.exit) return core::fail("the program has exited");
        }
        auto now = Clock::now();
        if (now >= deadline) return core::fail(std::string(not_reading));
        auto ready = master_->wait(false, true, std::min<Clock::time_point>(deadline, now + slice));
        if (!ready)
            return core::fail(
                fmt::format("failed to write to the terminal: {}", ready.error().message()));
    }
}

core::Result<void> Emulator::resize(std::uint16_t rows, std::uint16_t columns) {
    if (rows == 0 || columns == 0) return core::fail("rows and columns must be greater than zero");
    {
        std::lock_guard guard(shared_->mutex);
        shared_->state.parser->resize(rows, columns);
    }
    shared_->changed.notify_all();
    std::lock_guard guard(master_mutex_);
    if (!master_) return {};  // released: only the screen is left
    if (auto resized = master_->resize(rows, columns); !resized)
        return core::fail(
            fmt::format("failed to resize the terminal: {}", resized.error().message()));
    return {};
}

bool Emulator::wait_slice(std::unique_lock<std::mutex>& lock, Clock::time_point until) {
    auto now = Clock::now();
    if (now >= until) return false;
    shared_->changed.wait_for(lock, std::min<Clock::duration>(until - now, slice));
    return true;
}

core::Result<void> Emulator::settle(Clock::time_point since, Clock::duration quiet,
                                    Clock::time_point deadline,
                                    const std::atomic<bool>& interrupt) {
    auto guard = lock();
    for (;;) {
        auto now = Clock::now();
        auto reference = std::max(shared_->state.output_at, since);
        auto elapsed = reference > now ? Clock::duration::zero() : now - reference;
        if (shared_->state.closed || elapsed >= quiet || now >= deadline) return {};
        if (interrupt.load()) return core::fail(std::string(interrupted));
        shared_->changed.wait_for(
            guard, std::min({quiet - elapsed, deadline - now, Clock::duration(slice)}));
    }
}

void Emulator::signal() {
    std::lock_guard guard(killer_->mutex);
    if (killer_->reaped) return;
    if (killer_->signals++ == 0)
        killer_->child.hang_up();
    else
        killer_->child.kill();
}

void Emulator::terminate(Clock::duration grace) {
    for (int pass = 0; pass < 2; ++pass) {
        {
            std::lock_guard guard(shared_->mutex);
            if (shared_->state.exit) break;
        }
        signal();
        auto deadline = Clock::now() + grace;
        auto guard = lock();
        while (!shared_->state.exit && wait_slice(guard, deadline)) {
        }
    }
    // What the program started ends with the terminal, also what outlived the program itself.
    std::lock_guard guard(killer_->mutex);
    if (killer_->reaped) (void)killer_->child.end();
}

bool Emulator::release(Clock::duration grace) {
    {
        auto deadline = Clock::now() + grace;
        auto guard = lock();
        if (!shared_->state.exit) return false;
        while (!shared_->state.closed && wait_slice(guard, deadline)) {
        }
        if (!shared_->state.closed) return false;
    }
    // The reader has ended with the output; a write still going ends before the terminal goes.
    std::lock_guard sending(send_mutex_);
    {
        std::lock_guard guard(writer_->mutex);
        writer_->master.reset();
    }
    std::lock_guard guard(master_mutex_);
    master_.reset();
    return true;
}

}  // namespace termemu::emulator
