#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/tool.hpp"
#include "extensions/pdf/src/context.hpp"
#include "extensions/pdf/src/tools/common.hpp"
#include "extensions/pdf/src/tools/parameters.hpp"

// The tool `pdf_search`: the matches of a pattern in the pages' text, with where they are.
namespace pdf::tools::search {

class Search : public core::extension::tool::Tool {
  public:
    explicit Search(context::Context context) : context_(std::move(context)) {}

    core::extension::tool::ToolInfo info() const override;
    std::unique_ptr<core::extension::tool::ToolTask> invoke(
        const nlohmann::json& arguments, const core::session::Session& session) override;

    // The call's work on the worker thread.
    static Value run(const context::Context& context, const nlohmann::json& arguments,
                     const limit::Deadline& deadline);

  private:
    context::Context context_;
};

// The text on one line: runs of white space as one blank, none at the ends.
std::string single_line(std::string_view text);
// More than 200 characters become the first 200 and "…".
std::string shorten(std::string_view text);
// What the message says when nothing matched.
std::string no_matches(const Parameters& parameters, std::string_view path);

}  // namespace pdf::tools::search
