#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "extensions/common/tool.hpp"
#include "extensions/common/view.hpp"

// Tables of the titles a browser tool shows for the raw arguments of a call.
namespace browser::testing {

struct TitleCase {
    nlohmann::json arguments;
    std::string text;  // the bold text, then the texts of the spans
};

// Each case's title has the icon and the whole text.
inline void expect_titles(extension_common::tool::Title (*title)(const nlohmann::json&),
                          char32_t icon, std::span<const TitleCase> cases) {
    for (const auto& [arguments, text] : cases) {
        auto shown = title(arguments);
        EXPECT_EQ(shown.icon, icon);
        EXPECT_EQ(shown.text + ::extension_common::view::text(shown.spans), text)
            << arguments.dump();
    }
}

}  // namespace browser::testing
