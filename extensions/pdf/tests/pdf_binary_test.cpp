#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bin/run/tests/answers.hpp"
#include "bin/run/tests/binary.hpp"
#include "extensions/pdf/tests/fixtures.hpp"
#include "providers/anthropic/tests/fake_api.hpp"

namespace {

namespace fs = std::filesystem;
const fs::path libtasn1 = "/usr/share/doc/libtasn1-doc/libtasn1.pdf";

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

// The content blocks of the tool results in a request, in order.
std::vector<nlohmann::json> tool_results(const nlohmann::json& request) {
    std::vector<nlohmann::json> results;
    for (const auto& message : request["messages"]) {
        if (!message["content"].is_array()) continue;
        for (const auto& block : message["content"])
            if (block["type"] == "tool_result") results.push_back(block);
    }
    return results;
}

std::string text_of(const nlohmann::json& result) {
    if (result["content"].is_string()) return result["content"];
    std::string text;
    for (const auto& part : result["content"])
        text += part.value("text", "");
    return text;
}

TEST(PdfBinary, TheFourToolsOnARealManual) {
    if (!fs::exists(libtasn1)) GTEST_SKIP() << "libtasn1-doc is not installed";
    binary::Home home;
    home.log_in("anthropic");
    home.write("config/korvel/korvel.yml", "titles: false\n");
    fs::copy_file(libtasn1, home.work() / "libtasn1.pdf");
    fake::AnthropicApi api;
    const std::vector<std::pair<std::string, nlohmann::json>> calls = {
        {"pdf_info", {{"path", "libtasn1.pdf"}}},
        {"pdf_read", {{"path", "libtasn1.pdf"}, {"pages", 6}}},
        {"pdf_search",
         {{"path", "libtasn1.pdf"},
          {"pattern", "asn1_create_element"},
          {"literal", true},
          {"limit", 500}}},
        {"pdf_render", {{"path", "libtasn1.pdf"}}},
    };
    for (std::size_t i = 0; i < calls.size(); ++i)
        api.on_messages(fake::stream_of(
            answers::tool_call("toolu_" + std::to_string(i + 1), calls[i].first, calls[i].second)));
    api.on_messages(fake::stream_of(answers::text({"Read."})));

    auto outcome = binary::korvel(home, {"run", "-m", "anthropic/claude-test:default", "read it"},
                                  std::nullopt, {{"ANTHROPIC_BASE_URL", api.base()}});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "Read.\n");

    std::vector<nlohmann::json> requests;
    for (const auto& request : api.received("/v1/messages"))
        requests.push_back(nlohmann::json::parse(request.body));
    ASSERT_EQ(requests.size(), calls.size() + 1);
    EXPECT_NE(requests[0].dump().find("Use the `pdf_*` tools"), std::string::npos);
    auto results = tool_results(requests.back());
    ASSERT_EQ(results.size(), 4u);
    for (const auto& result : results)
        EXPECT_FALSE(result.value("is_error", false)) << result.dump();

    auto info = nlohmann::json::parse(text_of(results[0]));
    EXPECT_EQ(info["pages"], 36);
    EXPECT_EQ(info["version"], "1.5");
    EXPECT_EQ(info["pageSizes"].dump(),
              R"([{"height":792.0,"pages":"1-36","paper":"Letter","width":612.0}])");
    EXPECT_EQ(info["pageLabels"].size(), 3u);

    auto page = text_of(results[1]);
    auto oracle = pdf::testing::run("pdftotext -f 6 -l 6 " + pdf::testing::quoted(libtasn1) + " -");
    // The same words; the order of the blocks may differ.
    auto ours = words(page.substr(page.find('\n') + 1));
    auto theirs = words(oracle);
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    std::vector<std::string> only_ours, only_theirs;
    std::set_difference(ours.begin(), ours.end(), theirs.begin(), theirs.end(),
                        std::back_inserter(only_ours));
    std::set_difference(theirs.begin(), theirs.end(), ours.begin(), ours.end(),
                        std::back_inserter(only_theirs));
    EXPECT_EQ(only_ours, std::vector<std::string>{});
    EXPECT_EQ(only_theirs, std::vector<std::string>{});

    auto search = nlohmann::json::parse(text_of(results[2]));
    auto all = pdf::testing::run("pdftotext " + pdf::testing::quoted(libtasn1) + " -");
    std::size_t count = 0;
    for (auto at = all.find("asn1_create_element"); at != std::string::npos;
         at = all.find("asn1_create_element", at + 1))
        ++count;
    EXPECT_EQ(search["total"], count);
    EXPECT_GT(count, 0u);

    const auto& render = results[3]["content"];
    ASSERT_EQ(render.size(), 2u);
    EXPECT_EQ(render[0]["text"],
              "Page 1 (T-1) of libtasn1.pdf \u00B7 612\u00D7792 pt page \u00B7 942\u00D71219 px "
              "\u00B7 111 dpi");
    EXPECT_EQ(render[1]["type"], "image");
    EXPECT_EQ(render[1]["source"]["media_type"], "image/png");
}

}  // namespace
