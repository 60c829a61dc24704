#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/session.hpp"
#include "core/span.hpp"
#include "core/tool.hpp"
#include "extensions/fs/src/context.hpp"
#include "extensions/fs/src/io.hpp"

// The tool `fs_glob`: the files and directories whose paths match globs, with their modes
// and sizes.
namespace fs::tools::glob {

enum class Sort { Name, Modified };

struct Parameters {
    std::vector<std::string> pattern;
    std::optional<std::string> path;
    std::vector<std::string> exclude;
    std::vector<std::string> type;
    bool include_ignored = false;
    Sort sort = Sort::Name;
    std::uint64_t offset = 1;
    std::uint64_t limit = 100;
};

class Glob : public core::extension::tool::Tool {
  public:
    explicit Glob(context::Context context) : context_(std::move(context)) {}

    core::extension::tool::ToolInfo info() const override;
    std::unique_ptr<core::extension::tool::ToolTask> invoke(
        const nlohmann::json& arguments, const core::session::Session& session) override;

    // What a successful call shows: the page for the model and the call's detail spans.
    struct Output {
        nlohmann::json page;
        core::Spans spans;
    };
    static std::expected<Output, std::string> run(const context::Context& context,
                                                  const nlohmann::json& arguments);
    // The listing line of one entry: mode, size and display path.
    static io::Result<std::string> describe(const context::Context& context,
                                            const std::filesystem::path& path);

  private:
    context::Context context_;
};

// The summary sentence of a call that found `total` entries.
std::string message(const Parameters& parameters, std::uint64_t total);

// " Skipped {} that could not be read.", or nothing when none was skipped.
std::string skipped_note(std::uint64_t skipped);

// The mode text: the type character ("-", "d" or "l") and nine permission characters.
std::string mode_text(char type, bool read_only);

}  // namespace fs::tools::glob
