#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/command.hpp"
#include "core/tool.hpp"
#include "core/variant.hpp"
#include "core/widget.hpp"

namespace core::extension {

// One contribution of an extension.
struct ExtensionType {
    struct Instructions {
        std::string text;  // goes into the system prompt
    };
    using Kind = std::variant<Instructions, std::shared_ptr<tool::Tool>,
                              std::shared_ptr<command::Command>, std::shared_ptr<widget::Widget>>;
    Kind kind;

    template <KindOf<ExtensionType, Kind> T>
    ExtensionType(T&& kind) : kind(std::forward<T>(kind)) {}
};

// A named bundle of tools, commands, widgets and system-prompt text.
struct Extension {
    std::string name;
    std::string description;
    std::vector<ExtensionType> items;
};

}  // namespace core::extension
