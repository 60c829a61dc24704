#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bin/info/info.hpp"

namespace {

using namespace korvel::info;

TEST(Info, PadsLabelsByCharactersAndPaintsOnlyWhenAsked) {
    std::vector<Section> sections = {
        {"First", {Row::value("Größe", "1"), std::move(Row::missing("ab", "none").note("why"))}},
        {"Second", {Row{"x", {{"\u2714", Kind::Terminal}, {" y", Kind::Other}}}}},
    };
    std::vector<Part> heading = {{"korvel", Kind::Name}, {" 1", Kind::Value}, {"  n", Kind::Note}};
    EXPECT_EQ(
        render(heading, sections, false),
        "korvel 1  n\n\nFirst\n  Größe  1\n  ab     none · why\n\nSecond\n  x      \u2714 y\n");

    auto painted = render(heading, sections, true);
    EXPECT_NE(painted.find("\x1b[1m"), std::string::npos);
    EXPECT_NE(painted.find("Größe  1"), std::string::npos);
}

TEST(Info, SecretUrlHidesEveryPassword) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://u:pw@127.0.0.1:9/d", "https://u:***@127.0.0.1:9/d"},
        {"http://user:secret@proxy:3128", "http://user:***@proxy:3128/"},
        {"user:secret@proxy:3128", "user:***@proxy:3128"},
        {"https://u@example.com/d", "https://u@example.com/d"},
        {"proxy.local:3128", "proxy.local:3128"},
        {"localhost,127.0.0.1", "localhost,127.0.0.1"},
    };
    for (const auto& [text, shown] : cases) {
        EXPECT_EQ(secret_url(text), shown) << text;
        EXPECT_EQ(secret_url(text).find("secret"), std::string::npos);
    }
}

}  // namespace
