#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/read.hpp"
#include "core/tool.hpp"
#include "extensions/browser/src/browsers.hpp"
#include "extensions/browser/src/tools/call.hpp"
#include "extensions/browser/src/tools/tools.hpp"
#include "extensions/common/tool.hpp"

// browser_snapshot: reads a tab's page as its outline of elements with refs, its text or its
// HTML, paged by line.
namespace browser::tools::snapshot {

enum class Format { Outline, Text, Html };

struct Parameters {
    Format format = Format::Outline;
    std::optional<std::string> scope;
    std::optional<std::string> query;
    bool interactive = false;
    std::optional<TabNumber> tab;
    std::uint64_t offset = 1;
    std::uint64_t limit = 1000;
};

// "Snapshot" with what the raw arguments ask for: the tab, the query or scope, the format.
extension_common::tool::Title title(const nlohmann::json& arguments);

// The lines of what the page script returned for the text or HTML format.
std::vector<std::string> lines(const nlohmann::json& value);

// The call's work: the JSON of what was read, then its text.
Result run(const Browsers& browsers, const Parameters& parameters, const browser::Control& control,
           std::vector<std::string>& notes);

class Snapshot : public core::extension::tool::Tool {
  public:
    explicit Snapshot(Browsers browsers) : browsers_(std::move(browsers)) {}

    core::extension::tool::ToolInfo info() const override;
    std::unique_ptr<core::extension::tool::ToolTask> invoke(
        const nlohmann::json& arguments, const core::session::Session& session) override;

  private:
    Browsers browsers_;
};

}  // namespace browser::tools::snapshot
