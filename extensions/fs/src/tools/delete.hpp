#pragma once

#include <cstdint>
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

// The tool `fs_delete`: deletes one file, link or directory inside the workspace; a link is
// deleted without its target, a directory that is not empty only when asked. (The namespace
// has a trailing underscore because `delete` is a keyword.)
namespace fs::tools::delete_ {

struct Parameters {
    std::string path;
    bool recursive = false;
};

class Delete : public core::extension::tool::Tool {
  public:
    explicit Delete(context::Context context) : context_(std::move(context)) {}

    core::extension::tool::ToolInfo info() const override;
    std::unique_ptr<core::extension::tool::ToolTask> invoke(
        const nlohmann::json& arguments, const core::session::Session& session) override;

    static std::expected<Change, std::string> run(const context::Context& context,
                                                  const nlohmann::json& arguments);

  private:
    context::Context context_;
};

// Every file, directory and link below the directory at any depth, the directory itself not
// included; links are counted once and not entered. The first error ends the count.
io::Result<std::uint64_t> count_entries(const std::filesystem::path& directory);

}  // namespace fs::tools::delete_
