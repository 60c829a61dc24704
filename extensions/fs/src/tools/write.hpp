#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/session.hpp"
#include "core/tool.hpp"
#include "extensions/fs/src/context.hpp"
#include "extensions/fs/src/seen.hpp"
#include "extensions/fs/src/tools/change.hpp"

// The tool `fs_write`: creates a file or replaces its whole content, creating missing parent
// folders; a file changed on disk since the session read it is refused.
namespace fs::tools::write {

struct Parameters {
    std::string path;
    std::string content;
};

class Write : public core::extension::tool::Tool {
  public:
    explicit Write(context::Context context) : context_(std::move(context)) {}

    core::extension::tool::ToolInfo info() const override;
    // Builds the read-before-write record from the session as it stands now.
    std::unique_ptr<core::extension::tool::ToolTask> invoke(
        const nlohmann::json& arguments, const core::session::Session& session) override;

    // The call's work, whether the file exists being decided here and not at invoke.
    static std::expected<Change, std::string> run(const context::Context& context,
                                                  const nlohmann::json& arguments,
                                                  const seen::Seen& seen);

  private:
    context::Context context_;
};

// "{lines} ({bytes})" of the content: its line feeds, plus one for a last line without one.
std::string counts(std::string_view content);

}  // namespace fs::tools::write
