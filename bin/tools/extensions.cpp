#include "bin/tools/extensions.hpp"

#include <system_error>

#include <fmt/format.h>

#include "bin/agent/store.hpp"
#include "bin/agent/system.hpp"
#include "bin/console/output.hpp"
#include "bin/mcp/saved.hpp"
#include "bin/tasks/tools/tools.hpp"
#include "bin/tools/approvals.hpp"
#include "core/text.hpp"
#include "core/variant.hpp"
#include "extensions/exec/helper.hpp"
#include "extensions/goals/src/goals.hpp"
#include "extensions/pdf/src/pdf.hpp"
#include "extensions/status/src/status.hpp"
#include "extensions/web/src/web.hpp"
#include "instructions/instructions.hpp"

namespace korvel::tools {

namespace {

namespace stdfs = std::filesystem;
using core::extension::Extension;
using core::extension::ExtensionType;

constexpr std::string_view task_instructions =
    "Delegate independent or context-heavy work to tasks with `task`, in the background to run "
    "several in parallel, and `readOnly` for exploration that must not change anything. A task "
    "has your tools without the ones in `disabledTools`, and can start tasks of its own a few "
    "levels deep. Continue a finished or stopped task with `task_send` instead of repeating its "
    "context. List the models and variants that `task` can use, and the model of this "
    "conversation, with `models`. A task uses the `account`, `provider`, `model`, and `variant` "
    "of this conversation that its call does not give.";

// Task tools exist down to this depth of nested task conversations.
constexpr std::uint64_t deepest_with_tasks = 2;

core::Result<void> merge_file(::mcp::config::Config& config, const stdfs::path& file) {
    auto loaded = ::mcp::config::Config::load(file);
    if (!loaded) return core::fail(loaded.error().display());
    config.extend(*loaded);
    return {};
}

// Evaluations run in the sandbox program installed beside korvel, else in korvel itself.
::exec::Exec script_limits() {
    ::exec::Exec limits;
    limits.helper = ::exec::sandbox_beside_program();
    return limits;
}

struct Gathered {
    ::mcp::config::Config config;
    std::vector<::mcp::Mcp::Skipped> skipped;
};

// Saved records, then the approved servers of `.mcp.json`, then the given files: a later
// source's server replaces a same-named one of an earlier source.
core::Result<Gathered> gather(const stdfs::path& directory, const Sources& sources,
                              const ::mcp::approvals::Asker& asker,
                              std::vector<std::string>& warnings) {
    Gathered result;
    const std::vector<stdfs::path>* files = nullptr;
    if (const auto* all = std::get_if<Sources::All>(&sources.kind)) {
        result.config = TRY(korvel::mcp::saved(warnings));
        std::error_code error;
        if (stdfs::is_regular_file(directory / ".mcp.json", error)) {
            auto workspace = ::mcp::config::Config::load(directory / ".mcp.json");
            if (!workspace) return core::fail(workspace.error().display());
            auto gated = approvals::gate(directory, *workspace, asker, warnings);
            result.config.extend(gated.approved);
            result.skipped = std::move(gated.skipped);
        }
        files = &all->files;
    } else if (const auto* given = std::get_if<Sources::Files>(&sources.kind)) {
        files = &given->files;
    }
    ::mcp::config::Config from_files;
    if (files)
        for (const auto& file : *files)
            TRY_VOID(merge_file(from_files, file));
    result.config.extend(from_files);
    // A given file's server stands in for an unapproved one of its name.
    std::erase_if(result.skipped, [&](const ::mcp::Mcp::Skipped& skipped) {
        return from_files.get(skipped.server.name) != nullptr;
    });
    return result;
}

}  // namespace

core::Result<Extensions::Loaded> Extensions::load(const stdfs::path& directory,
                                                  std::optional<std::string> instructions,
                                                  const Sources& sources,
                                                  std::vector<std::string>& warnings,
                                                  const ::mcp::approvals::Asker& asker) {
    auto mcp = TRY(gather(directory, sources, asker, warnings));
    auto files = ::fs::FileSystem::create(directory);
    if (!files)
        return core::fail(
            fmt::format("failed to initialize file system tools: {}", files.error().message()));
    auto pdf = ::pdf::context::Context::create(directory);
    if (!pdf)
        return core::fail(fmt::format("failed to initialize PDF tools: {}", pdf.error().message()));
    auto skills = ::skill::Skills::discover(directory);
    for (const auto& warning : skills.warnings())
        warnings.push_back(warning.display());
    return Loaded{Extensions{{},
                             std::move(instructions),
                             std::move(*files),
                             script_limits(),
                             std::move(skills),
                             ::mcp::Mcp::connect(::mcp::config::Config{}).state,
                             {},
                             {},
                             std::move(*pdf),
                             ::browser::Browsers::create()},
                  std::move(mcp.config), std::move(mcp.skipped)};
}

std::vector<Extension> Extensions::bundled() const {
    std::vector<Extension> extensions;
    extensions.push_back(files.extension());
    extensions.push_back(terminal.extension());
    extensions.push_back(termemu.extension());
    extensions.push_back(::exec::Exec::extension(script));
    extensions.push_back(::web::Web::extension());
    extensions.push_back(::pdf::Pdf(*pdf).extension());
    extensions.push_back(browser.extension());
    extensions.push_back(::skill::Skills::extension(skills));
    extensions.push_back(::goals::Goals::extension());
    return extensions;
}

std::vector<Extension> Extensions::all(const tasks::Tasks* tasks) const {
    std::vector<Extension> extensions;
    extensions.push_back(::instructions::Instructions{instructions}.extension());
    for (auto& extension : bundled())
        extensions.push_back(std::move(extension));
    if (tasks) extensions.push_back(core_extension(*tasks, korvel::tasks::tools::all(*tasks)));
    extensions.push_back(::mcp::Mcp::extension(mcp));
    extensions.push_back(::status::Status::extension());
    return extensions;
}

Extension core_extension(const tasks::Tasks& tasks,
                         std::vector<std::shared_ptr<core::extension::tool::Tool>> tools) {
    Extension extension{
        "core",
        "Core tools, which delegate work to tasks that run in the foreground or in the "
        "background.",
        {}};
    // Without task tools the instructions would name tools that the model cannot call.
    if (!tasks.runner() || tasks.depth() > deepest_with_tasks || tools.empty()) return extension;
    extension.items.emplace_back(ExtensionType::Instructions{std::string(task_instructions)});
    for (auto& tool : tools)
        extension.items.emplace_back(std::move(tool));
    return extension;
}

Contributions Contributions::collect(const std::vector<Extension>& extensions) {
    Contributions contributions;
    for (const auto& extension : extensions) {
        for (const auto& item : extension.items) {
            if (const auto* tool =
                    std::get_if<std::shared_ptr<core::extension::tool::Tool>>(&item.kind))
                contributions.tools.push_back({*tool, extension.name});
            else if (const auto* widget =
                         std::get_if<std::shared_ptr<core::extension::widget::Widget>>(&item.kind))
                contributions.widgets.push_back(*widget);
            else if (const auto* command =
                         std::get_if<std::shared_ptr<core::extension::command::Command>>(
                             &item.kind))
                contributions.commands.push_back(*command);
        }
    }
    return contributions;
}

core::Result<Bundled> bundled(const stdfs::path& workspace) {
    std::vector<std::string> warnings;
    auto loaded = Extensions::load(workspace, std::nullopt, Sources::Files{}, warnings);
    for (const auto& warning : warnings)
        console::print_error(fmt::format("Warning: {}\n", core::text::escape_controls(warning)));
    if (!loaded) return std::unexpected(std::move(loaded).error());
    auto extensions = loaded->extensions.bundled();
    Bundled result{{}, agent::system::resolve(extensions)};
    for (auto& offered : Contributions::collect(extensions).tools)
        result.tools.push_back(std::move(offered.tool));
    return result;
}

}  // namespace korvel::tools
