#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/session.hpp"
#include "core/span.hpp"
#include "core/tool.hpp"
#include "extensions/common/view.hpp"
#include "extensions/fs/src/context.hpp"
#include "extensions/fs/src/patch/operation.hpp"
#include "extensions/fs/src/seen.hpp"

// The tool `fs_patch`: several places or files changed at once with a unified diff, which
// applies completely or not at all.
namespace fs::tools::patch {

struct Parameters {
    std::string patch_text;
};

// What the call shows of one file operation before it runs.
struct FileDiff {
    core::Spans spans;  // the path, or the change of path for a move
    std::vector<extension_common::view::Row> rows;
    std::string label;  // "Create", "Delete", "Update" or "Move"
    std::string tag;    // "new", "deleted" or empty
    std::size_t added = 0;
    std::size_t removed = 0;
};

class Patch : public core::extension::tool::Tool {
  public:
    explicit Patch(context::Context context) : context_(std::move(context)) {}

    core::extension::tool::ToolInfo info() const override;
    // Titles the call and previews every file's diff from the patch as it parses now; the work
    // reads the disk and parses again when the task first advances.
    std::unique_ptr<core::extension::tool::ToolTask> invoke(
        const nlohmann::json& arguments, const core::session::Session& session) override;

    // The call's work: the transaction's result object as one JSON content, or the failure.
    static std::expected<std::vector<core::session::Content>, std::string> run(
        const context::Context& context, const nlohmann::json& arguments, const seen::Seen& seen);

    // The preview of one operation; a path that does not resolve is shown as the model wrote it.
    static FileDiff file(const context::Context& context, const fs::patch::Operation& operation);

  private:
    context::Context context_;
};

}  // namespace fs::tools::patch
