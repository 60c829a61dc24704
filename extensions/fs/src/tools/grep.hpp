#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/session.hpp"
#include "core/span.hpp"
#include "core/tool.hpp"
#include "extensions/common/view.hpp"
#include "extensions/fs/src/context.hpp"
#include "extensions/fs/src/tools/grep_file.hpp"
#include "extensions/fs/src/tools/grep_lines.hpp"

// The tool `fs_grep`: the lines of workspace files that match a regular expression or a plain
// text, as `rg -n` lists them, or the matching files, or their counts.
namespace fs::tools::grep {

enum class Output { Lines, Files, Counts };

struct Parameters {
    std::string pattern;
    std::optional<std::string> path;
    std::vector<std::string> include;
    std::vector<std::string> exclude;
    std::vector<std::string> type;
    bool include_ignored = false;
    std::uint64_t context = 0;
    bool literal = false;
    bool ignore_case = false;
    bool multiline = false;
    Output output = Output::Lines;
    std::uint64_t offset = 1;
    std::uint64_t limit = 100;
};

// The tally of one call.
struct Found {
    std::vector<std::string> items;  // the entries of the requested page
    std::uint64_t matched_lines = 0;
    std::uint64_t matched_files = 0;
    std::uint64_t skipped = 0;  // walk errors and files that could not be read
    // The display paths of files left out: with a line longer than `Reading::max_line_bytes`,
    // or larger than `Reading::max_whole_bytes` in multi-line mode.
    std::vector<std::string> long_lines;
    std::vector<std::string> too_large;
};

// How a search spreads over threads and reads its files.
struct Tuning {
    std::size_t threads = 0;  // 0: as many as the process may run on, at most 12
    Reading reading;
};

// The largest `context`.
inline constexpr std::uint64_t max_context = 10;

class Grep : public core::extension::tool::Tool {
  public:
    explicit Grep(context::Context context) : context_(std::move(context)) {}

    core::extension::tool::ToolInfo info() const override;
    std::unique_ptr<core::extension::tool::ToolTask> invoke(
        const nlohmann::json& arguments, const core::session::Session& session) override;

    // What a successful call shows: the page for the model and the call's details.
    struct Result {
        nlohmann::json page;
        extension_common::view::Details details;
    };
    static std::expected<Result, std::string> run(const context::Context& context,
                                                  const nlohmann::json& arguments,
                                                  const Tuning& tuning = {});

  private:
    context::Context context_;
};

// The summary sentence, with its hints when nothing matched.
std::string message(const Parameters& parameters, const Found& found);

// "3 matches in 2 files", or "no matches".
extension_common::view::Details details(std::uint64_t matched_lines, std::uint64_t matched_files);

}  // namespace fs::tools::grep
