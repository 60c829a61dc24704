/*
 * Runs read_challenges over a table of header value lists and compares the scope and the metadata
 * location it returns, or the message when it fails. Each row is independent, and both optional
 * results are turned into text first, so that a missing value can be compared as "-".
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bin/mcp/auth/oauth/challenge.hpp"

namespace korvel::mcp::auth::oauth::discovery {
namespace {

struct Case {
    std::vector<std::string_view> values;
    std::string scope;     // "-" for none
    std::string location;  // "-" for none, or the message when it fails
};

std::string shown(const std::optional<std::string>& value) {
    return value.value_or("-");
}

TEST(Challenges, TakeOnlyTheBearerParameters) {
    // Equal values in two headers merge into one, while "a" and "b" conflict, whether they stand
    // in two headers or in one challenge. After the doubled comma, the scope "late" is no longer
    // read.
    const Case cases[] = {
        {{R"(Basic realm="x", resource_metadata="https://basic/", Bearer resource_metadata="https://b/m")"},
         "-",
         "https://b/m"},
        {{R"(bearer SCOPE="read write")"}, "read write", "-"},
        {{R"(Bearer realm="a,b", scope=read)"}, "read", "-"},
        {{R"(Bearer scope="a\"b")"}, "a\"b", "-"},
        {{R"(Bearer error="invalid_token",, scope="late")"}, "-", "-"},
        {{R"(Bearer scope="x")", R"(Bearer scope="x")"}, "x", "-"},
        {{"Bearer scope=\"caf\xC3\xA9\"", R"(Bearer scope=y)"}, "y", "-"},  // the first is skipped
        {{R"(Bearer scope="a")", R"(Bearer scope="b")"},
         "-",
         "conflicting OAuth Bearer challenge parameters"},
        {{R"(Bearer scope="a", scope=b)"}, "-", "conflicting OAuth Bearer challenge parameters"},
        {{R"(Bearer scope="open)"}, "-", "invalid OAuth Bearer challenge"},
        {{R"(Bearer scope=")"}, "-", "invalid OAuth Bearer challenge"},
        {{R"(Bearer scope="ab\")"}, "-", "invalid OAuth Bearer challenge"},
        {{R"(Bearer realm="unclosed)"}, "-", "-"},  // other parameters are never looked at
        {{}, "-", "-"},
    };
    for (const auto& c : cases) {
        auto read = read_challenges(c.values);
        if (!read) {
            // A failing row keeps its message in location, so its scope column is not compared.
            EXPECT_EQ(read.error().message(), c.location) << c.values.front();
            continue;
        }
        // The row without values has no front() to print, hence the empty label.
        EXPECT_EQ(shown(read->scope), c.scope) << (c.values.empty() ? "" : c.values.front());
        EXPECT_EQ(shown(read->resource_metadata), c.location)
            << (c.values.empty() ? "" : c.values.front());
    }
}

}  // namespace
}  // namespace korvel::mcp::auth::oauth::discovery
