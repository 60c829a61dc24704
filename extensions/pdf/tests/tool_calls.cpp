/*
 * Runs a tool's work through `tools::finished` and lets tests look at what came out. `call` packs
 * the outcome and the details into a `Called`, whose readers pick the expected alternative out of
 * the outcome's variant. A reader that meets another alternative records a test failure and
 * returns an empty value, so the test goes on.
 */
#include "extensions/pdf/tests/tool_calls.hpp"

#include <gtest/gtest.h>

#include "extensions/common/view.hpp"

namespace pdf::testing {

std::string Called::failure() const {
    auto* failure = std::get_if<core::session::ToolOutcome::Failure>(&outcome.kind);
    return failure ? failure->message : "";
}

namespace {

// The pointer refers into `outcome` and is valid only as long as that lives.
const core::session::Content* only(const core::session::ToolOutcome& outcome) {
    auto* output = std::get_if<core::session::ToolOutcome::Output>(&outcome.kind);
    EXPECT_TRUE(output) << "the call failed";
    if (!output || output->contents.empty()) return nullptr;
    return &output->contents.front();
}

}  // namespace

std::string Called::text() const {
    auto* content = only(outcome);
    if (!content) return "";
    auto* text = std::get_if<core::session::Content::Text>(&content->kind);
    EXPECT_TRUE(text) << "the output is no text";
    return text ? text->text : "";
}

nlohmann::json Called::json() const {
    auto* content = only(outcome);
    if (!content) return nullptr;
    auto* json = std::get_if<core::session::Content::Json>(&content->kind);
    EXPECT_TRUE(json) << "the output is no JSON";
    return json ? json->value : nullptr;
}

std::string Called::meta() const {
    return extension_common::view::text(details.spans);
}

Called call(Run run, const context::Context& context, const nlohmann::json& arguments) {
    // The closure holds copies, so the work does not depend on the caller's references.
    auto [outcome, details] =
        tools::finished(context, [run, context, arguments](const limit::Deadline& deadline) {
            return run(context, arguments, deadline);
        });
    // Structured bindings are not moved from implicitly, hence the explicit moves.
    return {std::move(outcome), std::move(details)};
}

}  // namespace pdf::testing
