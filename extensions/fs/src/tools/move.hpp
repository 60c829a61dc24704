#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/session.hpp"
#include "core/tool.hpp"
#include "extensions/fs/src/context.hpp"
#include "extensions/fs/src/io.hpp"
#include "extensions/fs/src/tools/change.hpp"
#include "platform/file_io.hpp"

// The tool `fs_move`: moves or renames one file, directory or link inside the workspace; a
// link is moved as a link and its target is never touched.
namespace fs::tools::move {

struct Parameters {
    std::string source;
    std::string destination;
    bool overwrite = false;
};

class Move : public core::extension::tool::Tool {
  public:
    explicit Move(context::Context context) : context_(std::move(context)) {}

    core::extension::tool::ToolInfo info() const override;
    std::unique_ptr<core::extension::tool::ToolTask> invoke(
        const nlohmann::json& arguments, const core::session::Session& session) override;

    static std::expected<Change, std::string> run(const context::Context& context,
                                                  const nlohmann::json& arguments);

    // Where the entry goes: an existing entry (a link included, also one whose target is
    // missing) is named itself; a missing one is resolved for writing.
    static io::Result<std::filesystem::path> destination(const context::Context& context,
                                                         const std::filesystem::path& text);

  private:
    context::Context context_;
};

// Renames the entry; a file (no directory, no link) that cannot be renamed across file systems
// is copied there and then removed.
io::Result<void> rename(const std::filesystem::path& source,
                        const std::filesystem::path& destination,
                        const platform::file_io::Metadata& metadata);

// The final name of the path as text; empty when it has none.
std::string file_name(const std::filesystem::path& path);

}  // namespace fs::tools::move
