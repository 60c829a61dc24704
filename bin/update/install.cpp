#include "bin/update/install.hpp"

#include <array>
#include <thread>

#include <fmt/format.h>

#include "bin/update/checksum.hpp"
#include "bin/update/plan.hpp"
#include "core/json/utf8.hpp"
#include "core/text.hpp"
#include "platform/new_file.hpp"
#include "platform/os.hpp"
#include "platform/process.hpp"

namespace korvel::update::install {

namespace fs = std::filesystem;
namespace process = ::platform::process;

namespace {

constexpr std::string_view does_not_run = "the downloaded binary does not run";
// More than any version text; the rest is not read.
constexpr std::size_t max_version_output = 64 * 1024;

// Starting a file that another thread's child still holds open for writing fails with "text
// file busy" until that child has reached exec.
core::Result<process::Child> start(const fs::path& file) {
    process::Command command{file, {"--version"}};
    command.input = process::Stdio::Null;
    command.output = process::Stdio::Pipe;
    command.error = process::Stdio::Null;
    for (int attempt = 0;; ++attempt) {
        auto child = process::Child::spawn(command);
        if (child) return std::move(*child);
        if (child.error() != std::errc::text_file_busy || attempt == 5)
            return core::fail(std::string(does_not_run));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The version that the file prints, trimmed; fails when it does not end with status 0 within
// the time limit.
core::Result<std::string> version_of(const fs::path& file) {
    auto child = TRY(start(file));
    auto deadline = process::Clock::now() + version_time_limit;
    std::string output;
    std::array<char, 4096> buffer{};
    for (;;) {
        auto got = child.output->read(buffer, deadline);
        if (!got) {
            child.kill();
            return core::fail(std::string(does_not_run));
        }
        if (*got == 0) break;
        if (output.size() < max_version_output) output.append(buffer.data(), *got);
    }
    auto status = child.wait(deadline);
    if (!status) {
        child.kill();
        return core::fail(std::string(does_not_run));
    }
    if (!status->success()) return core::fail(std::string(does_not_run));
    return std::string(core::text::trim(core::json::utf8::lossy(output)));
}

// The start of what a download printed, to quote in a message: whole characters, and "…" when
// there was more; on one line.
std::string excerpt(std::string_view text) {
    constexpr std::size_t most = 200;
    std::size_t end = std::min(text.size(), most);
    while (end < text.size() && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    auto shown = core::text::escape_line(text.substr(0, end));
    return end < text.size() ? shown + "\u2026" : shown;
}

// Whether the version text is korvel's own, a version alone, and the published one.
bool reports(std::string_view version, std::string_view published) {
    auto theirs = plan::numbers(published);
    auto ours = plan::numbers(version);
    return theirs && ours && *theirs == *ours;
}

}  // namespace

Temporary::~Temporary() {
    std::error_code ignored;
    fs::remove(path_, ignored);
}

fs::path old(const fs::path& exe) {
    fs::path backup = exe;
    backup += ".old";
    return backup;
}

core::Result<void> replace(const fs::path& file, const fs::path& exe) {
    std::error_code ignored;
    fs::remove(old(exe), ignored);
    std::error_code error;
    fs::rename(file, exe, error);
    if (error)
        return core::fail(fmt::format("cannot replace {}: {}", exe.string(), error.message()));
    return {};
}

core::Result<std::string> install(const remote::Remote& remote, std::string_view asset,
                                  const remote::Info& published, const fs::path& exe) {
    fs::path folder = exe.parent_path();
    if (folder.empty()) return core::fail(fmt::format("{} has no directory", exe.string()));
    Temporary temporary(folder /
                        fmt::format("{}{}", temporary_prefix, ::platform::os::process_id()));

    // A stale file of an earlier run of this process id goes first; the new one is created
    // exclusively, so that a link planted under the name cannot redirect the download.
    std::error_code ignored;
    fs::remove(temporary.path(), ignored);
    auto file = platform::new_file::NewFile::create(temporary.path(), fs::perms::owner_all);
    if (!file)
        return core::fail(
            fmt::format("cannot write to {}: {}", folder.string(), file.error().message()));

    auto downloaded = TRY(remote.download(asset, *file));

    auto cannot_write = [&](const std::error_code& error) {
        return core::fail(
            fmt::format("cannot write {}: {}", temporary.path().string(), error.message()));
    };
    if (auto made = file->set_permissions(fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
        !made)
        return cannot_write(made.error());
    if (auto synced = file->sync(); !synced) return cannot_write(synced.error());
    if (auto closed = file->close(); !closed) return cannot_write(closed.error());

    if (!plan::same_checksum(downloaded, published.sha256))
        return core::fail(
            fmt::format("the checksum of the downloaded {} is {}, but {} was published", asset,
                        downloaded, published.sha256));
    auto version = TRY(version_of(temporary.path()));
    // A file that runs but is not the published korvel (another program, another version)
    // would leave no korvel behind, or one that updates itself again and again.
    if (!reports(version, published.version))
        return core::fail(
            fmt::format("the downloaded binary reports the version `{}`, but {} was published",
                        excerpt(version), excerpt(published.version)));
    TRY_VOID(replace(temporary.path(), exe));
    return version;
}

void remove_leftovers(const fs::path& folder, std::chrono::seconds age) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return;
    auto now = fs::file_time_type::clock::now();
    for (const auto& entry : entries) {
        auto name = entry.path().filename().native();
        if (!name.starts_with(temporary_prefix) || !core::json::utf8::valid(name)) continue;
        auto written = entry.last_write_time(error);
        if (error) continue;
        // A time in the future never qualifies.
        if (written > now || now - written < age) continue;
        fs::remove(entry.path(), error);
    }
}

}  // namespace korvel::update::install
