#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.hpp"
#include "core/duration.hpp"
#include "core/session.hpp"
#include "core/span.hpp"
#include "extensions/common/view/tree.hpp"
#include "extensions/status/src/responses.hpp"

// The command `usage`: the session's context use, token totals, cost in all and per turn, one
// line per model and a tree of its task conversations.
namespace status::commands::report {

// The totals of a group of responses.
struct Column {
    core::session::Usage usage;  // the cost absent while no response had one
    std::string label;
    core::Duration elapsed;
    std::uint64_t count = 0;
    bool incomplete = false;  // some response had tokens but no cost

    void push_response(const responses::Response& response);
};

// The main conversation or a task's.
struct Conversation {
    Column column;  // without a label
    std::optional<responses::ContextUse> context;
    responses::Path path;
    std::vector<std::string> models;  // distinct labels, first seen first
};

// The label dim and padded to 13 characters, the first spans, two spaces when both lists have
// spans, the second spans.
core::Spans row(std::string_view label, const core::Spans& first, const core::Spans& second);

// Responses, time, output speed and price, joined by dim " · ".
core::Spans column_details(const Column& column);

// The column's label in cyan, then its details.
core::Spans model_row(const Column& column);

// The conversation's models, details and context; "no responses" when it has none.
core::Spans conversation_spans(const Conversation& conversation);

// The conversations one level below `path`, in creation order, each above its own children.
std::vector<extension_common::view::tree::Node> children(
    const std::vector<Conversation>& conversations, const responses::Path& path);

// The whole report of a session.
core::Spans report(const core::session::Session& session);

class Report final : public core::extension::command::Command {
  public:
    core::extension::command::CommandInfo info() const override;
    std::vector<core::extension::command::Completion> complete(const std::string&) override {
        return {};
    }
    // Builds the report at once; the task hands it over at its first advance.
    std::unique_ptr<core::extension::command::CommandTask> execute(
        const nlohmann::json& arguments, const core::session::Session& session) override;
};

}  // namespace status::commands::report
