#include "bin/console/prompt/spinner.hpp"

#include <fmt/format.h>

#include <chrono>

#include "bin/console/prompt/line.hpp"
#include "bin/console/prompt/terminal.hpp"

namespace korvel::console::prompt::spinner {

namespace {

std::size_t row_width() {
    auto size = console::size();
    return size ? size->columns : 80;
}

}  // namespace

std::string_view frame(long long elapsed_milliseconds) {
    static constexpr std::string_view frames[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
    return frames[(elapsed_milliseconds / 80) % 10];
}

Spinner Spinner::start(std::string message) {
    auto [sender, receiver] = core::make_channel<bool>(std::nullopt);
    std::thread thread([receiver = std::move(receiver), message = std::move(message)]() mutable {
        try {
            std::size_t width = row_width();
            auto started = std::chrono::steady_clock::now();
            for (;;) {
                auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - started)
                                   .count();
                auto row = line::Line::for_width(width);
                row.push(frame(elapsed), style::colored(style::accent))
                    .push(fmt::format(" {}", message));
                (void)terminal::write(fmt::format("\r\x1b[2K{}", row.text()));
                auto stopped = receiver.recv_for(std::chrono::milliseconds(80));
                if (stopped || stopped.error() != core::RecvError::Timeout) return;
            }
        } catch (...) {
            // A spinner never fails its caller.
        }
    });
    return Spinner(std::move(sender), std::move(thread));
}

void Spinner::stop() {
    if (stop_) {
        (void)stop_->send(true);
        stop_.reset();
    }
    if (thread_.joinable()) thread_.join();
}

Spinner::~Spinner() {
    bool running = thread_.joinable();
    stop();
    if (running) (void)terminal::write("\r\x1b[2K");
}

void Spinner::end(std::string_view mark, const style::Style& style, std::string_view message) {
    stop();
    auto row = line::Line::for_width(row_width());
    row.push(mark, style).push(" ").push(message);
    (void)terminal::write(fmt::format("\r\x1b[2K{}\n", row.text()));
}

void Spinner::succeed(std::string_view message) {
    end("✔", style::colored(style::success), message);
}

void Spinner::fail(std::string_view message) {
    end("✖", style::colored(style::failure), message);
}

}  // namespace korvel::console::prompt::spinner
