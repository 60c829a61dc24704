#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bin/run/tests/answers.hpp"
#include "bin/run/tests/binary.hpp"
#include "providers/anthropic/tests/fake_api.hpp"

namespace {

// The tool result of the newest message of a request.
nlohmann::json last_result(const nlohmann::json& request) {
    for (const auto& block : request["messages"].back()["content"])
        if (block["type"] == "tool_result") return block;
    return nullptr;
}

TEST(SkillBinary, RunOffersLoadsAndRefusesSkills) {
    binary::Home home;
    home.log_in("anthropic");
    home.write("config/korvel/korvel.yml", "titles: false\n");
    home.write("work/.agents/skills/demo/SKILL.md",
               "---\nname: demo\ndescription: Use it: when testing\n---\nDemo steps.\n");
    home.write("work/.agents/skills/vague/SKILL.md", "---\nname: vague\n---\nNo description.\n");
    // A folder name that would clear the terminal is shown escaped.
    home.write("work/.agents/skills/x\x1b[2J/SKILL.md", "---\n---\n");
    fake::AnthropicApi api;
    api.on_messages(fake::stream_of(answers::tool_call("call_1", "skill", {{"name", "demo"}})));
    api.on_messages(fake::stream_of(answers::tool_call("call_2", "skill", {{"name", "nope"}})));
    api.on_messages(fake::stream_of(answers::text({"Done."})));

    auto outcome = binary::korvel(home, {"run", "-m", "anthropic/claude-test:default", "go"},
                                  std::nullopt, {{"ANTHROPIC_BASE_URL", api.base()}});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "Done.\n");
    auto vague = home.work() / ".agents" / "skills" / "vague" / "SKILL.md";
    EXPECT_NE(outcome.err.find("Warning: skill `" + vague.string() +
                               "`: `description` is missing or empty, so the skill is skipped\n"),
              std::string::npos)
        << outcome.err;
    auto escaped = home.work() / ".agents" / "skills" / "x\\u{1b}[2J" / "SKILL.md";
    EXPECT_NE(outcome.err.find("Warning: skill `" + escaped.string() + "`: `description`"),
              std::string::npos)
        << outcome.err;
    EXPECT_EQ(outcome.err.find('\x1b'), std::string::npos);

    std::vector<nlohmann::json> requests;
    for (const auto& request : api.received("/v1/messages"))
        requests.push_back(nlohmann::json::parse(request.body));
    ASSERT_EQ(requests.size(), 3u);
    nlohmann::json offered;
    for (const auto& tool : requests[0]["tools"])
        if (tool["name"] == "skill") offered = tool;
    ASSERT_FALSE(offered.is_null()) << requests[0]["tools"].dump();
    auto description = offered["description"].get<std::string>();
    EXPECT_NE(description.find("<name>demo</name>"), std::string::npos) << description;
    EXPECT_NE(description.find("<description>Use it: when testing</description>"),
              std::string::npos);
    auto text = offered.dump();
    EXPECT_NE(text.find(R"("enum":["demo"])"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("strict":true)"), std::string::npos) << text;
    EXPECT_NE(requests[0].dump().find("Load a matching skill with `skill`"), std::string::npos);

    auto loaded = last_result(requests[1]);
    EXPECT_EQ(loaded["tool_use_id"], "call_1");
    EXPECT_TRUE(loaded["content"].get<std::string>().starts_with(
        "<skill_content name=\"demo\">\nDemo steps.\n\n"))
        << loaded.dump();
    auto refused = last_result(requests[2]);
    EXPECT_EQ(refused["tool_use_id"], "call_2");
    EXPECT_EQ(refused["is_error"], true);
    EXPECT_EQ(refused["content"], "skill `nope` was not found; available skills: demo");
}

}  // namespace
