/*
 * Assembles what the host gets from this extension: the prompt text and the six tools, all built
 * from one Termemu. Constructing a Termemu creates a fresh registry and enlists it; `extension`
 * then hands the object to each tool, so what one tool keeps in the registry is there for the
 * others.
 */
#include "extensions/termemu/termemu.hpp"

#include <memory>

#include "extensions/termemu/tools/close.hpp"
#include "extensions/termemu/tools/list.hpp"
#include "extensions/termemu/tools/open.hpp"
#include "extensions/termemu/tools/resize.hpp"
#include "extensions/termemu/tools/send.hpp"
#include "extensions/termemu/tools/snapshot.hpp"

namespace termemu {

// The tool names are spelled out by hand here, so renaming a tool means changing this text too.
const char* const instructions =
    "Use the `termemu_*` tools to run and test programs that need a real terminal, such as TUI "
    "apps, full-screen editors, and interactive prompts, and `terminal` for commands whose output "
    "is enough. Start one with `termemu_open` at the size to test, read its screen with "
    "`termemu_snapshot`, and drive it with `termemu_send`, batching keys, typed or pasted text, "
    "mouse events, raw escape sequences, and `wait` steps in one call; screens are numbered rows, "
    "and mouse rows and columns start at 1. Test layouts with `termemu_resize`, and close "
    "terminals with `termemu_close` when done.";

Termemu::Termemu() : registry(std::make_shared<registry::Registry>()) {
    // The name before `::` is looked up as a namespace, the argument as the member. Copying a
    // Termemu does not run this constructor, so copies enlist nothing again.
    registry::enlist(registry);
}

core::extension::Extension Termemu::extension() const {
    core::extension::Extension extension{
        "termemu",
        "Terminal emulator tools, which run TUI apps and other programs that need a terminal.",
        {core::extension::ExtensionType::Instructions{instructions}}};
    // Tools take their copy of the settings here, so a changed delay or limit must be set before
    // this call.
    extension.items.emplace_back(std::make_shared<tools::open::TermemuOpen>(*this));
    extension.items.emplace_back(std::make_shared<tools::snapshot::TermemuSnapshot>(*this));
    extension.items.emplace_back(std::make_shared<tools::send::TermemuSend>(*this));
    extension.items.emplace_back(std::make_shared<tools::resize::TermemuResize>(*this));
    extension.items.emplace_back(std::make_shared<tools::close::TermemuClose>(*this));
    extension.items.emplace_back(std::make_shared<tools::list::TermemuList>(*this));
    return extension;
}

}  // namespace termemu
