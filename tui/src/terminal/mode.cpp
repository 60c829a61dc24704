#include "tui/src/terminal/mode.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "tui/src/terminal/error.hpp"

namespace tui::terminal::mode {

namespace {

core::Result<void> write_out(std::string_view bytes) {
    errno = 0;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
    ok = std::fflush(stdout) == 0 && ok;
    if (!ok) return std::unexpected(console_error({errno ? errno : EIO, std::generic_category()}));
    return {};
}

}  // namespace

core::Result<RawMode> RawMode::enable() {
    auto raw = platform::terminal::RawMode::enable();
    if (!raw) return std::unexpected(console_error(raw.error()));
    return RawMode(std::move(*raw));
}

core::Result<InputModes> InputModes::enable() {
    TRY_VOID(write_out(enable_sequence));
    return InputModes();
}

InputModes::~InputModes() {
    if (active_) (void)write_out(release_sequence);
}

PanicHook PanicHook::install(const RawMode&) {
    platform::terminal::arm_crash_restore(platform::terminal::Stream::Output, crash_sequence);
    return PanicHook();
}

PanicHook::~PanicHook() {
    if (armed_) platform::terminal::disarm_crash_restore();
}

SuspendHook SuspendHook::install(const RawMode& raw) {
    platform::terminal::arm_suspend(raw.saved(), suspend_sequence, enable_sequence);
    return SuspendHook();
}

SuspendHook::~SuspendHook() {
    if (armed_) platform::terminal::disarm_suspend();
}

}  // namespace tui::terminal::mode
