#include "extensions/web/src/save.hpp"

#include <array>
#include <vector>

#include <fmt/format.h>

#include "core/text.hpp"
#include "platform/file_io.hpp"
#include "platform/file_replace.hpp"

namespace web::save {

namespace fs = std::filesystem;

namespace {

std::string os(const std::error_code& code) {
    return fmt::format("{} (os error {})", code.message(), code.value());
}

// Whether `path` is `root` or lies below it, part by part.
bool within(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

}  // namespace

fs::path normalize(const fs::path& path) {
    fs::path out = path.root_path();
    std::vector<fs::path> parts;
    for (const auto& part : path.relative_path()) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!path.has_root_path())
                parts.push_back(part);
            continue;
        }
        parts.push_back(part);
    }
    for (const auto& part : parts)
        out /= part;
    return out;
}

std::expected<fs::path, std::error_code> real(const fs::path& path) {
    std::vector<fs::path> names;
    fs::path at = path;
    while (!platform::file_io::metadata(at, false)) {
        if (!at.has_parent_path() || !at.has_filename() || at.parent_path() == at) return path;
        names.push_back(at.filename());
        at = at.parent_path();
    }
    std::error_code code;
    fs::path out = fs::canonical(at, code);
    if (code) return std::unexpected(code);
    for (auto name = names.rbegin(); name != names.rend(); ++name)
        out /= *name;
    return out;
}

core::Result<Target> Target::resolve(const std::optional<fs::path>& root,
                                     std::string_view save_to) {
    if (auto refused = core::text::refuse_nul("path", save_to)) return core::fail(*refused);
    fs::path base;
    if (root) {
        base = *root;
    } else {
        std::error_code code;
        base = fs::current_path(code);
        if (code)
            return core::fail(fmt::format("failed to get the current directory: {}", os(code)));
    }
    fs::path normal_root = normalize(base);
    fs::path path = normalize(normal_root / fs::path(save_to));
    if (!within(path, normal_root))
        return core::fail(fmt::format("`{}` is outside the workspace", save_to));
    if (path == normal_root) return core::fail(fmt::format("`{}` is not a file path", save_to));
    std::string display = path.lexically_relative(normal_root).generic_string();
    auto real_root = real(normal_root);
    if (!real_root)
        return core::fail(
            fmt::format("failed to resolve `{}`: {}", save_to, os(real_root.error())));
    auto real_path = real(path);
    if (!real_path)
        return core::fail(
            fmt::format("failed to resolve `{}`: {}", save_to, os(real_path.error())));
    if (!within(*real_path, *real_root) || *real_path == *real_root)
        return core::fail(fmt::format("`{}` is outside the workspace", save_to));
    return Target{std::move(*real_path), std::move(display), std::move(*real_root)};
}

namespace {

// The failure of a write into the file itself says so, and whether the file is as it was.
std::string replace_failure(const platform::file_io::ReplaceFailure& failure,
                            std::string_view display) {
    if (failure.interrupted) return platform::file_io::describe(*failure.interrupted, display);
    if (failure.not_a_file && failure.error != std::errc::is_a_directory)
        return fmt::format("`{}` is not a file", display);
    if (!failure.in_place) return os(failure.error);
    return fmt::format(
        "it was written in place, as {}, and the write failed, so {}: {}",
        platform::file_io::describe(*failure.in_place),
        failure.restored ? "its old content was put back" : "the file may be incomplete",
        os(failure.error));
}

}  // namespace

struct Writer::State {
    Target target;
    std::uint64_t limit;
    std::optional<platform::file_io::Replacement> file;
    std::uint64_t copied = 0;
    std::optional<std::string> failure;

    void fail(const std::string& why) {
        failure = fmt::format("failed to save the response to `{}`: {}", target.display, why);
        file.reset();
    }

    bool open() {
        if (file || failure) return !failure;
        auto metadata = platform::file_io::metadata(target.path, true);
        if (metadata && metadata->kind == platform::file_io::Kind::Directory) {
            failure = fmt::format("`{}` is a directory", target.display);
            return false;
        }
        // A FIFO or device is not replaced by a file.
        if (metadata && metadata->kind != platform::file_io::Kind::File) {
            failure = fmt::format("`{}` is not a file", target.display);
            return false;
        }
        std::error_code code;
        fs::create_directories(target.path.parent_path(), code);
        if (code) {
            fail(os(code));
            return false;
        }
        auto folder = platform::file_io::Folder::open(target.path.parent_path());
        if (!folder) {
            fail(os(folder.error()));
            return false;
        }
        // The body goes into a new file of its own beside the target, created exclusively, so
        // that parallel saves never share one and a planted link is never written through.
        auto made = platform::file_io::Replacement::begin(*folder, target.path.filename(),
                                                          std::nullopt, true);
        if (!made) {
            fail(replace_failure(made.error(), target.display));
            return false;
        }
        file.emplace(std::move(*made));
        return true;
    }
};

Writer::Writer(Target target, std::uint64_t limit)
    : state_(std::make_unique<State>(State{std::move(target), limit})) {}
Writer::Writer(Writer&&) noexcept = default;
Writer::~Writer() = default;

const Target& Writer::target() const {
    return state_->target;
}

bool Writer::write(std::string_view piece) {
    State& s = *state_;
    if (s.copied > s.limit || !s.open()) return false;
    std::uint64_t keep = std::min<std::uint64_t>(piece.size(), s.limit - s.copied);
    if (keep > 0) {
        if (auto written = s.file->write(piece.substr(0, keep)); !written) {
            s.fail(replace_failure(written.error(), s.target.display));
            return false;
        }
    }
    s.copied += piece.size();
    return s.copied <= s.limit;
}

core::Result<Saved> Writer::finish() {
    State& s = *state_;
    if (s.copied <= s.limit) s.open();
    if (s.failure) return core::fail(*s.failure);
    // The new content goes when the body was too long.
    if (s.copied > s.limit) {
        s.file.reset();
        return Saved{s.limit, false};
    }
    // A link put into the path since it was resolved must not carry the file outside.
    auto parent = real(s.target.path.parent_path());
    if (!parent || !within(*parent, s.target.real_root))
        return core::fail(fmt::format("`{}` is outside the workspace", s.target.display));
    if (auto committed = s.file->commit(); !committed) {
        s.fail(replace_failure(committed.error(), s.target.display));
        return core::fail(*s.failure);
    }
    s.file.reset();
    return Saved{s.copied, true};
}

core::Result<Saved> Target::save(const Source& source, std::uint64_t limit) const {
    Writer writer(*this, limit);
    std::vector<char> buffer(256 * 1024);
    std::uint64_t asked = 0;
    while (asked <= limit) {
        // At most one byte past the limit is asked for.
        std::uint64_t room = limit + 1 - asked;
        std::span<char> chunk(
            buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), room)));
        auto n = source(chunk);
        if (!n)
            return core::fail(
                fmt::format("failed to save the response to `{}`: {}", display, n.error()));
        if (*n == 0) break;
        asked += *n;
        if (!writer.write(std::string_view(chunk.data(), *n))) break;
    }
    return writer.finish();
}

}  // namespace web::save
