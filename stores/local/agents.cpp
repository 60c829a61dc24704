#include "stores/local/agents.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <optional>

#include "core/json/utf8.hpp"
#include "core/text.hpp"
#include "platform/file_io.hpp"
#include "platform/own_folder.hpp"
#include "stores/local/blocker.hpp"
#include "stores/local/config.hpp"
#include "stores/local/config_read.hpp"

namespace local::config::agents {

namespace {

std::string display(const std::filesystem::path& path) {
    return core::json::utf8::lossy(path.native());
}

std::string mode_name(const std::filesystem::path& path) {
    return std::string(core::text::trim(display(path.stem())));
}

// The file as UTF-8 text, or the reason it cannot be had.
core::Result<std::string> read(const std::filesystem::path& path) {
    auto reader = platform::file_io::Reader::open(path);
    if (!reader) return core::fail(reader.error().message());
    if (!*reader) return core::fail("not a regular file");
    auto text = (*reader)->read_all();
    if (!text) return core::fail(text.error().message());
    if (!core::json::utf8::valid(*text)) return core::fail("stream did not contain valid UTF-8");
    return std::move(*text);
}

bool is_fence(std::string_view line) {
    return core::text::trim_end(line) == "---";
}

}  // namespace

std::filesystem::path directory(const std::filesystem::path& config_folder) {
    return config_folder / "agents";
}

bool is_agent_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    auto extension = path.extension().native();
    if (extension.size() != 3 || (extension[1] != 'm' && extension[1] != 'M') ||
        (extension[2] != 'd' && extension[2] != 'D')) {
        return false;
    }
    return !mode_name(path).empty();
}

std::vector<Entry> load(const std::filesystem::path& folder) {
    // Another user who may change the folder, a folder on its way or an agent file could make
    // korvel run their programs through it: it is left out.
    auto refused = [](const std::filesystem::path& path) -> std::optional<std::string> {
        auto trusted = platform::own_folder::trusted(path);
        if (trusted || trusted.error().fault != platform::own_folder::Fault::Foreign)
            return std::nullopt;
        return platform::own_folder::describe(trusted.error(), "XDG_CONFIG_HOME");
    };
    if (auto why = refused(folder)) return {FolderFault{std::move(*why)}};
    std::vector<std::filesystem::path> paths;
    std::error_code ec;
    std::filesystem::directory_iterator entries(folder, ec);
    for (; !ec && entries != std::filesystem::directory_iterator(); entries.increment(ec)) {
        paths.push_back(entries->path());
    }
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory) return {};
        if (auto in_the_way = blocker(folder))
            return {FolderFault{fmt::format("`{}` is not a folder", display(*in_the_way))}};
        return {FolderFault{fmt::format("{}: {}", display(folder), ec.message())}};
    }
    std::erase_if(paths, [](const auto& path) { return !is_agent_file(path); });
    std::sort(paths.begin(), paths.end());
    std::vector<Entry> loaded;
    for (const auto& path : paths) {
        if (auto why = refused(path)) {
            loaded.emplace_back(std::move(*why));
            continue;
        }
        auto mode = [&]() -> core::Result<core::store::config::Mode> {
            auto text = TRY(read(path));
            return decode(text);
        }();
        if (!mode) {
            loaded.emplace_back(fmt::format("{}: {}", display(path), mode.error().render()));
        } else {
            loaded.emplace_back(NamedMode{mode_name(path), std::move(*mode)});
        }
    }
    return loaded;
}

core::Result<core::store::config::Mode> decode(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    auto line_end = [&](std::size_t from) {
        auto end = text.find('\n', from);
        return end == std::string_view::npos ? text.size() : end + 1;
    };
    core::store::config::Mode mode;
    std::size_t first = line_end(0);
    std::string_view body = text;
    if (is_fence(text.substr(0, first))) {
        std::size_t start = first;
        std::size_t closing = std::string_view::npos;
        for (std::size_t at = start; at < text.size();) {
            std::size_t next = line_end(at);
            if (is_fence(text.substr(at, next - at))) {
                closing = at;
                body = text.substr(next);
                break;
            }
            at = next;
        }
        if (closing == std::string_view::npos) {
            return core::fail("the front matter has no closing `---` line");
        }
        auto front = decode_front_matter(text.substr(start, closing - start));
        if (!front)
            return core::fail(fmt::format("invalid front matter: {}", front.error().render()));
        if (*front) mode = std::move(**front);
    }
    auto prompt = core::text::trim(body);
    if (!prompt.empty()) mode.prompt = std::string(prompt);
    return mode;
}

}  // namespace local::config::agents
