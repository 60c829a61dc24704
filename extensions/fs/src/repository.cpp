#include "extensions/fs/src/repository.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "core/json/utf8.hpp"
#include "extensions/fs/src/text.hpp"
#include "platform/env.hpp"
#include "platform/file_io.hpp"
#include "platform/process.hpp"

namespace fs::repository {

namespace {

namespace stdfs = std::filesystem;
namespace process = platform::process;
using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

// git's name of the tree without entries: the base before the first commit.
constexpr std::string_view empty_tree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
// How often a run looks at `stopped`: dropping the widget, as a one-shot run does as it ends,
// waits no longer than this for a git run in progress.
constexpr std::chrono::milliseconds poll{10};
// More output than this is not git answering these commands.
constexpr std::size_t max_output = 64 * 1024 * 1024;

bool is_stopped(const Stopped& stopped) {
    return stopped && stopped();
}

std::optional<std::uint64_t> number(std::string_view field) {
    if (field.starts_with('+')) field.remove_prefix(1);
    if (field.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Settings that switch off every clean and smudge filter the repository's configuration names:
// comparing the work tree with the last commit would otherwise run their commands.
Environment without_filters(const stdfs::path& top, const Stopped& stopped) {
    auto listed = git(top, {"config", "-z", "--get-regexp", "^filter\\."}, {}, stopped);
    std::vector<std::string> drivers;
    for (std::string_view rest = listed ? std::string_view(*listed) : std::string_view();
         !rest.empty();) {
        auto end = rest.find('\0');
        auto item = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        auto key = item.substr(0, item.find('\n'));
        auto dot = key.rfind('.');
        if (!key.starts_with("filter.") || dot <= 7) continue;
        std::string driver(key.substr(7, dot - 7));
        if (std::find(drivers.begin(), drivers.end(), driver) == drivers.end()) {
            drivers.push_back(std::move(driver));
        }
    }
    Environment environment;
    std::size_t count = 0;
    auto set = [&](const std::string& key, std::string_view value) {
        environment.emplace_back("GIT_CONFIG_KEY_" + std::to_string(count), key);
        environment.emplace_back("GIT_CONFIG_VALUE_" + std::to_string(count), std::string(value));
        ++count;
    };
    for (const auto& driver : drivers) {
        set("filter." + driver + ".clean", "");
        set("filter." + driver + ".smudge", "");
        set("filter." + driver + ".process", "");
        set("filter." + driver + ".required", "false");
    }
    environment.emplace_back("GIT_CONFIG_COUNT", std::to_string(count));
    return environment;
}

// Whether git could find a work tree for `root`: it looks for a `.git` entry in the folder and
// each one above it (after resolving links), unless the environment names the repository.
// Without one, no git is started: it would only fail.
bool may_be_in_work_tree(const stdfs::path& root) {
    if (platform::env::get("GIT_DIR") || platform::env::get("GIT_WORK_TREE")) return true;
    std::error_code code;
    auto folder = stdfs::canonical(root, code);
    if (code) return true;  // git's to judge
    while (true) {
        auto entry = platform::file_io::metadata(folder / ".git", false);
        if (entry) return true;
        if (entry.error() != std::errc::no_such_file_or_directory &&
            entry.error() != std::errc::not_a_directory)
            return true;
        if (!folder.has_relative_path()) return false;
        folder = folder.parent_path();
    }
}

}  // namespace

std::optional<stdfs::path> find_git() {
    auto path = platform::env::get("PATH");
    if (!path) return std::nullopt;
    std::string_view rest = *path;
    while (true) {
        auto end = rest.find(':');
        stdfs::path directory(std::string(rest.substr(0, end)));
        if (directory.is_absolute()) {
            auto candidate = directory / "git";
            std::error_code code;
            auto status = stdfs::status(candidate, code);
            auto executable =
                stdfs::perms::owner_exec | stdfs::perms::group_exec | stdfs::perms::others_exec;
            if (!code && stdfs::is_regular_file(status) &&
                (status.permissions() & executable) != stdfs::perms::none) {
                return candidate;
            }
        }
        if (end == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(end + 1);
    }
}

std::optional<std::string> git(const stdfs::path& directory,
                               const std::vector<std::string>& arguments,
                               const Environment& environment, const Stopped& stopped) {
    auto program = find_git();
    if (!program) return std::nullopt;
    process::Command command;
    command.program = *program;
    // The work tree's own fsmonitor hook would be started by any of these commands.
    command.arguments = {"-c", "core.fsmonitor=false", "-C", directory.native()};
    command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
    command.environment = environment;
    command.environment.emplace_back("GIT_OPTIONAL_LOCKS", "0");
    command.input = process::Stdio::Null;
    command.output = process::Stdio::Pipe;
    command.error = process::Stdio::Null;
    auto child = process::Child::spawn(command);
    if (!child) return std::nullopt;

    std::string output;
    char buffer[64 * 1024];
    while (true) {
        if (is_stopped(stopped)) return std::nullopt;  // the child's group is killed with it
        auto got = child->output->read(buffer, process::Clock::now() + poll);
        if (!got) {
            if (got.error() == std::errc::timed_out) continue;
            return std::nullopt;
        }
        if (*got == 0) break;
        output.append(buffer, *got);
        if (output.size() > max_output) return std::nullopt;
    }
    while (true) {
        auto status = child->wait(process::Clock::now() + poll);
        if (status) {
            if (!status->success()) return std::nullopt;
            break;
        }
        if (status.error() != std::errc::timed_out || is_stopped(stopped)) return std::nullopt;
    }
    return core::json::utf8::lossy(output);
}

std::uint64_t untracked_lines(const stdfs::path& path) {
    auto metadata = platform::file_io::metadata(path, false);
    if (!metadata || metadata->kind != platform::file_io::Kind::File ||
        metadata->size > max_untracked_bytes) {
        return 0;
    }
    // Opened without following a link and without blocking, so that neither a link swapped in
    // since nor a FIFO leads anywhere; read no further than the limit, in case it grew.
    auto reader = platform::file_io::Reader::open_entry(path);
    if (!reader || !*reader) return 0;
    auto content = (*reader)->read_up_to(max_untracked_bytes + 1);
    if (!content || content->size() > max_untracked_bytes) return 0;
    if (content->find('\0') != std::string::npos) return 0;
    auto feeds = static_cast<std::uint64_t>(std::count(content->begin(), content->end(), '\n'));
    return feeds + (!content->empty() && content->back() != '\n' ? 1 : 0);
}

std::optional<Edits> edits(const stdfs::path& root, const Stopped& stopped) {
    if (!may_be_in_work_tree(root)) return std::nullopt;
    auto top_text = git(root, {"rev-parse", "--show-toplevel"}, {}, stopped);
    if (!top_text) return std::nullopt;
    while (!top_text->empty() && (top_text->back() == '\n' || top_text->back() == '\r')) {
        top_text->pop_back();
    }
    stdfs::path top(*top_text);
    std::string base = git(top, {"rev-parse", "--verify", "--quiet", "HEAD"}, {}, stopped)
                           ? "HEAD"
                           : std::string(empty_tree);
    // Drivers of diffs and conversions that the repository names are programs too; so are the
    // checks inside submodules' work trees.
    auto diff = git(
        top,
        {"diff", base, "--numstat", "--no-ext-diff", "--no-textconv", "--ignore-submodules=dirty"},
        without_filters(top, stopped), stopped);
    if (!diff) return std::nullopt;
    Edits edits;
    for (std::string_view rest = *diff; !rest.empty();) {
        auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        auto tab = line.find('\t');
        if (tab == std::string_view::npos) continue;
        auto second = line.substr(tab + 1);
        auto added = number(line.substr(0, tab));
        auto deleted = number(second.substr(0, second.find('\t')));
        if (!added || !deleted) continue;
        edits.added += *added;
        edits.deleted += *deleted;
    }
    auto untracked = git(top, {"ls-files", "--others", "--exclude-standard", "-z"}, {}, stopped);
    if (!untracked) return std::nullopt;
    for (std::string_view rest = *untracked; !rest.empty();) {
        if (is_stopped(stopped)) return std::nullopt;
        auto end = rest.find('\0');
        auto name = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (!name.empty()) edits.added += untracked_lines(top / std::string(name));
    }
    return edits;
}

}  // namespace fs::repository
