/*
 * Assembles the extension: instructions that steer calculations to `exec_js`, and one tool built
 * with the given limits.
 */
#include "extensions/exec/exec.hpp"

#include <memory>

#include "extensions/exec/tools/javascript.hpp"

namespace exec {

core::extension::Extension Exec::extension(const Exec& limits) {
    using core::extension::ExtensionType;
    // Declared as a pointer to the base class, the general tool type that the braced list below
    // receives.
    std::shared_ptr<core::extension::tool::Tool> tool =
        std::make_shared<tools::javascript::JavaScript>(limits);
    return {"exec",
            "Sandboxed code execution tools.",
            {ExtensionType::Instructions{
                 "Use `exec_js` for calculations and data transformations instead of doing them "
                 "in your head or with `terminal`; its JavaScript has no file system or network "
                 "access."},
             std::move(tool)}};
}

}  // namespace exec
