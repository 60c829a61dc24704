#include "bin/interactive/commands/directory.hpp"

#include <algorithm>
#include <system_error>

#include "bin/interactive/worker/directory.hpp"
#include "core/json/utf8.hpp"

namespace korvel::interactive::commands::directory {

namespace fs = std::filesystem;

constexpr std::size_t most = 50;

bool is_directory_link(const fs::path& path) {
    std::error_code error;
    return fs::is_symlink(fs::symlink_status(path, error)) && fs::is_directory(path, error);
}

std::vector<core::extension::command::Completion> completions(
    const core::session::Workspace& workspace, std::string_view argument) {
    auto slash = argument.rfind('/');
    auto prefix =
        slash == std::string_view::npos ? std::string_view() : argument.substr(0, slash + 1);
    auto partial = argument.substr(prefix.size());
    auto folder = worker::directory::resolve(prefix.empty() ? "." : prefix, workspace.directory,
                                             workspace.home);
    if (!folder) return {};
    std::error_code error;
    fs::directory_iterator entries(*folder, fs::directory_options::skip_permission_denied, error);
    if (error) return {};
    bool hidden = partial.starts_with('.');
    // The first names in byte order, kept as a max-heap of at most `most`: a large directory is
    // never held whole.
    std::vector<std::string> names;
    for (auto end = fs::directory_iterator(); entries != end; entries.increment(error)) {
        if (error) break;
        const auto& full = entries->path().native();
        auto name = std::string_view(full).substr(full.rfind('/') + 1);
        if (!name.starts_with(partial) || (name.starts_with('.') && !hidden)) continue;
        if (names.size() == most && name >= names.front()) continue;
        if (!core::json::utf8::valid(name)) continue;
        std::error_code kind;
        bool directory = entries->is_symlink(kind) ? is_directory_link(entries->path())
                                                   : entries->is_directory(kind);
        if (kind || !directory) continue;
        if (names.size() == most) {
            std::pop_heap(names.begin(), names.end());
            names.back() = name;
        } else {
            names.emplace_back(name);
        }
        std::push_heap(names.begin(), names.end());
    }
    std::sort_heap(names.begin(), names.end());
    std::vector<core::extension::command::Completion> offered;
    offered.reserve(names.size());
    for (const auto& name : names)
        offered.push_back({std::string(prefix) + name + "/", ""});
    return offered;
}

void Cd::run(const std::string& argument, tui::command::Context& context) {
    context.reply([worker = worker_, text = argument](tui::reply::Reply reply) {
        worker.change_directory(text, std::move(reply));
    });
}

std::vector<core::extension::command::Completion> Cd::complete(const std::string& argument) {
    auto shared = worker_.shared();
    if (!shared.workspace) return {};
    return completions(*shared.workspace, argument);
}

void Pwd::run(const std::string& argument, tui::command::Context& context) {
    if (!argument.empty()) return refuse(context, "Usage: /pwd");
    auto shared = worker_.shared();
    if (!shared.workspace) return refuse(context, "The working directory is unknown");
    context.show({core::Span::text(core::json::utf8::lossy(shared.workspace->directory.native()))});
}

}  // namespace korvel::interactive::commands::directory
