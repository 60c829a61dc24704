#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "bin/export/path.hpp"
#include "bin/export/target.hpp"

namespace {

using korvel::export_::Format;
using korvel::export_::Target;

TEST(ExportTarget, ReadsTheFormatAndPathOfTheArgument) {
    const std::pair<std::string, Target> cases[] = {
        {"JSON", {std::nullopt, Format::Json}},
        {" md ", {std::nullopt, Format::Markdown}},
        {"Markdown", {std::nullopt, Format::Markdown}},
        {"json my file.txt", {"my file.txt", Format::Json}},
        {"json   spaced  ", {"spaced", Format::Json}},
        {"my file.txt json", {"my file.txt", Format::Json}},
        {"my file.json md", {"my file.json", Format::Markdown}},
        {"my notes.txt", {"my notes.txt", Format::Markdown}},
        {"my notes.JSON", {"my notes.JSON", Format::Json}},
        {"notes.JSON", {"notes.JSON", Format::Json}},
        {"notes.Md", {"notes.Md", Format::Markdown}},
        {"notes", {"notes", Format::Markdown}},
        {"jsonfile", {"jsonfile", Format::Markdown}},
        {"", {std::nullopt, Format::Markdown}},
        {" \u3000", {std::nullopt, Format::Markdown}},
        {"json\u3000out.txt", {"out.txt", Format::Json}},
    };
    for (const auto& [argument, expected] : cases)
        EXPECT_EQ(korvel::export_::target(argument), expected) << argument;
}

TEST(ExportTarget, ResolvesThePathInTheWorkspace) {
    core::session::Workspace workspace{"/work/dir", "/home/me"};
    core::session::Session session{"0123456789abcdef0123456789abcdef", {}, core::Time{}};
    auto path = [&](const core::session::Session& s, std::optional<std::string> given,
                    Format format, const core::session::Workspace& w) {
        return korvel::export_::path(s, Target{std::move(given), format}, w).string();
    };
    EXPECT_EQ(path(session, std::nullopt, Format::Markdown, workspace),
              "/work/dir/session-01234567.md");
    EXPECT_EQ(path(session, std::nullopt, Format::Json, workspace),
              "/work/dir/session-01234567.json");
    EXPECT_EQ(path(session, "out/a.md", Format::Markdown, workspace), "/work/dir/out/a.md");
    EXPECT_EQ(path(session, "/tmp/a.md", Format::Markdown, workspace), "/tmp/a.md");
    EXPECT_EQ(path(session, "~/notes/a.md", Format::Markdown, workspace), "/home/me/notes/a.md");
    EXPECT_EQ(path(session, "~x/a.md", Format::Markdown, workspace), "/work/dir/~x/a.md");
    EXPECT_EQ(path(session, "~/a.md", Format::Markdown, {"/work/dir", std::nullopt}),
              "/work/dir/~/a.md");

    core::session::Session short_id{"abc", {}, core::Time{}};
    EXPECT_EQ(path(short_id, std::nullopt, Format::Json, workspace), "/work/dir/session-abc.json");
    // A character that the ninth byte would cut keeps the whole identifier.
    core::session::Session wide{"abcdefgé", {}, core::Time{}};
    EXPECT_EQ(path(wide, std::nullopt, Format::Markdown, workspace),
              "/work/dir/session-abcdefgé.md");
    core::session::Session draft{"", {}, core::Time{std::chrono::milliseconds(1234)}};
    EXPECT_EQ(path(draft, std::nullopt, Format::Markdown, workspace), "/work/dir/session-1234.md");
}

}  // namespace
