#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/session.hpp"
#include "core/tool.hpp"
#include "extensions/fs/src/context.hpp"
#include "extensions/fs/src/seen.hpp"
#include "extensions/fs/src/tools/change.hpp"

// The tool `fs_edit`: replaces exact text in an existing file, a line feed in the model's text
// also matching a carriage return and line feed in the file; text that is not found gets a
// hint to the closest place.
namespace fs::tools::edit {

struct Parameters {
    std::string path;
    std::string old_string;
    std::string new_string;
    bool replace_all = false;
};

class Edit : public core::extension::tool::Tool {
  public:
    explicit Edit(context::Context context) : context_(std::move(context)) {}

    core::extension::tool::ToolInfo info() const override;
    // Builds the read-before-write record from the session as it stands now.
    std::unique_ptr<core::extension::tool::ToolTask> invoke(
        const nlohmann::json& arguments, const core::session::Session& session) override;

    static std::expected<Change, std::string> run(const context::Context& context,
                                                  const nlohmann::json& arguments,
                                                  const seen::Seen& seen);

  private:
    context::Context context_;
};

// More carriage-return-line-feed pairs than line feeds without a carriage return.
bool mostly_crlf(std::string_view text);

// Every line break as a carriage return and line feed; a lone carriage return stays.
std::string crlf(std::string_view text);

// The numbers joined by ", ".
std::string list(const std::vector<std::size_t>& numbers);

}  // namespace fs::tools::edit
