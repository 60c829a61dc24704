#include "instructions/instructions.hpp"

#include "instructions/prompt.hpp"

namespace instructions {

core::Result<Instructions> Instructions::load(const std::filesystem::path& workspace) {
    auto text = TRY(prompt::load(workspace));
    return Instructions{std::move(text)};
}

core::extension::Extension Instructions::extension() const {
    core::extension::Extension extension{
        "instructions", "System instructions loaded from the workspace's `AGENTS.md`.", {}};
    if (text) extension.items.emplace_back(core::extension::ExtensionType::Instructions{*text});
    return extension;
}

}  // namespace instructions
