/*
 * Downloads a release tarball, verifies it and puts the one executable inside it at its
 * destination. download writes to a temporary file next to the destination while hashing and
 * counting the bytes, and unpacks only after size and SHA-512 match. The executable goes to a
 * second temporary file and is renamed into place last, so a failure before that leaves the
 * destination as it was. Both files share a name prefix, by which remove_abandoned finds what an
 * interrupted process left behind.
 */
#include "providers/claude/src/install/download.hpp"

#include <array>
#include <charconv>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"
#include "platform/files.hpp"
#include "platform/libcrypto.hpp"
#include "platform/new_file.hpp"
#include "providers/claude/src/install/extract.hpp"
#include "providers/claude/src/scratch.hpp"

namespace claude::install::download {

namespace fs = std::filesystem;

namespace {

// Shared by temporary_name and remove_abandoned; if the two differed, leftovers would never be
// found.
constexpr std::string_view temporary_prefix = ".download-";
constexpr std::string_view executable_entry = "package/claude";
constexpr std::size_t sha512_size = 64;

// A temporary file deleted when it goes out of scope, unless it was moved into place.
struct Temporary {
    // Empty means that there is nothing to delete.
    fs::path path;
    Temporary() = default;
    // A copy would delete the same file a second time, perhaps while it is still in use.
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    ~Temporary() {
        if (path.empty()) return;
        std::error_code ignored;
        fs::remove(path, ignored);
    }
};

fs::path temporary_name(const fs::path& folder) {
    return folder / (std::string(temporary_prefix) + scratch::random_name(6));
}

// Only https; plain http only to this machine, where the tests serve their releases.
bool allowed(std::string_view url) {
    auto parsed = net::url::Url::parse(url);
    if (!parsed) return false;
    if (parsed->scheme() == "https") return true;
    const auto& host = parsed->host();
    return parsed->scheme() == "http" &&
           (host == "127.0.0.1" || host == "[::1]" || host == "localhost");
}

// Takes "sha512-" followed by base64 that must decode to exactly 64 bytes. Another algorithm or a
// shortened digest gives nothing, which download reports as an error.
std::optional<std::vector<std::uint8_t>> sha512_of(std::string_view integrity) {
    constexpr std::string_view prefix = "sha512-";
    if (!integrity.starts_with(prefix)) return std::nullopt;
    auto bytes = core::base64::decode(integrity.substr(prefix.size()));
    if (!bytes || bytes->size() != sha512_size) return std::nullopt;
    return std::move(*bytes);
}

// Two digits per byte, so 10 becomes "0a" and a SHA-512 digest has 128 characters.
std::string hex(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (auto byte : bytes)
        text += fmt::format("{:02x}", byte);
    return text;
}

class Sha512 {
  public:
    Sha512() : context_(api().md_ctx_new()) {
        api().digest_init(context_, api().sha512(), nullptr);
    }
    // The object owns its context, and a copy would free it twice.
    Sha512(const Sha512&) = delete;
    Sha512& operator=(const Sha512&) = delete;
    ~Sha512() { api().md_ctx_free(context_); }

    void update(std::string_view bytes) {
        api().digest_update(context_, bytes.data(), bytes.size());
    }
    // Ends the computation: call it once, after the last update.
    std::array<std::uint8_t, sha512_size> finish() {
        std::array<std::uint8_t, sha512_size> digest{};
        unsigned int length = 0;
        api().digest_final(context_, digest.data(), &length);
        return digest;
    }

  private:
    static const platform::libcrypto::Functions& api() { return platform::libcrypto::api(); }
    EVP_MD_CTX* context_;
};

// Gives a length only when the whole field is one decimal number that fits 64 bits. "12a" or an
// overflowing value counts as not declared, and the byte count in download then decides alone.
std::optional<std::uint64_t> declared_length(const net::http::Response& response) {
    auto field = response.headers().find("Content-Length");
    if (!field) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(field->data(), field->data() + field->size(), value);
    if (error != std::errc() || end != field->data() + field->size()) return std::nullopt;
    return value;
}

}  // namespace

std::expected<void, std::string> download(std::string_view url, const fs::path& destination,
                                          std::string_view integrity, std::uint64_t size,
                                          const Progress& progress, const process::Cancel& cancel) {
    auto report = [&](std::uint64_t received) {
        // The callback is optional, and calling an empty one would throw.
        if (progress) progress(received, size);
    };
    auto folder = destination.parent_path();
    // A bare file name has no parent path, and the temporary files need a folder on the same file
    // system for the final rename.
    if (folder.empty())
        return std::unexpected(fmt::format("{} has no directory", destination.string()));
    if (auto failed = platform::files::create_directories(folder, fs::perms::owner_all))
        return std::unexpected(
            fmt::format("cannot create {}: {}", folder.string(), failed->error.message()));
    if (!allowed(url)) return std::unexpected(fmt::format("{} is not an https address", url));
    // Decoded before any request is sent, so a malformed value costs no download.
    auto expected_digest = sha512_of(integrity);
    if (!expected_digest)
        return std::unexpected(fmt::format("{} is not a SHA-512 integrity value", integrity));

    // Declared before the open file and so destroyed after it: the file is closed first, then
    // deleted.
    Temporary tarball;
    std::optional<platform::new_file::NewFile> file;
    // Only a name that already exists is tried again, with a new random one. Attempts 0 to 8 make
    // nine tries; any other error ends the loop at once.
    for (int attempt = 0; !file; ++attempt) {
        auto path = temporary_name(folder);
        auto created = platform::new_file::NewFile::create(
            path, fs::perms::owner_read | fs::perms::owner_write);
        if (created) {
            file = std::move(*created);
            // Set only after the file was created here, so the destructor cannot delete a file
            // that belongs to someone else.
            tarball.path = std::move(path);
        } else if (created.error() != std::errc::file_exists || attempt == 8) {
            return std::unexpected(
                fmt::format("cannot write to {}: {}", folder.string(), created.error().message()));
        }
    }

    auto client = net::http::Client::create({.user_agent = "",
                                             .connect_timeout = std::chrono::seconds(10),
                                             .header_timeout = std::chrono::seconds(60),
                                             .idle_timeout = std::chrono::seconds(60)});
    if (!client)
        return std::unexpected(
            fmt::format("cannot build the HTTP client: {}", client.error().render()));
    net::http::Request request;
    request.url = std::string(url);
    // Lets a cancellation break off a request that is waiting; the checks of cancel() after a
    // failure then report it as a cancellation, not as a network error.
    request.interrupted = cancel;
    auto response = client->send(std::move(request));
    if (!response) {
        if (cancel()) return std::unexpected(std::string("the download was cancelled"));
        return std::unexpected(fmt::format("cannot reach {}: {}", url, response.error().chain()));
    }
    if (response->status() < 200 || response->status() > 299)
        return std::unexpected(fmt::format("{} answered with HTTP {}", url, response->status()));
    // A wrong length is refused before the body is read. A missing one passes, and the bytes are
    // counted anyway.
    if (auto declared = declared_length(*response); declared && *declared != size)
        return std::unexpected(
            fmt::format("{} has {} bytes, but {} are expected", url, *declared, size));

    Sha512 digest;
    report(0);
    std::uint64_t total = 0;
    std::vector<char> buffer(65536);
    for (;;) {
        if (cancel()) return std::unexpected(std::string("the download was cancelled"));
        auto got = response->read(buffer);
        if (!got) {
            if (cancel()) return std::unexpected(std::string("the download was cancelled"));
            return std::unexpected(fmt::format("cannot download {}: {}", url, got.error().chain()));
        }
        if (*got == 0) break;
        total += *got;
        // Checked before writing, so the file never grows beyond the expected size. With a size of
        // 100000, reads of 65536 and 34464 bytes fit, and one more byte gives 100001 and fails.
        if (total > size)
            return std::unexpected(
                fmt::format("{} has more than the {} bytes that are expected", url, size));
        std::string_view bytes(buffer.data(), *got);
        digest.update(bytes);
        // A write may take only part of the bytes, so the rest is offered again until none is
        // left.
        while (!bytes.empty()) {
            auto put = file->write(bytes);
            if (!put)
                return std::unexpected(
                    fmt::format("cannot write the download: {}", put.error().message()));
            bytes.remove_prefix(*put);
        }
        report(total);
    }
    response->close();
    // Catches a body that ended early; one that is too long has already failed in the loop.
    if (total != size)
        return std::unexpected(
            fmt::format("{} has {} bytes, but {} are expected", url, total, size));
    auto computed = digest.finish();
    if (!std::equal(computed.begin(), computed.end(), expected_digest->begin(),
                    expected_digest->end()))
        return std::unexpected(fmt::format("the checksum of {} is {}, but {} is expected", url,
                                           hex(computed), hex(*expected_digest)));
    // Closed before unpacking, so that an error which shows up only on closing is reported and the
    // extraction reads a finished file.
    if (auto closed = file->close(); !closed)
        return std::unexpected(
            fmt::format("cannot write {}: {}", tarball.path.string(), closed.error().message()));

    Temporary unpacked;
    unpacked.path = temporary_name(folder);
    if (auto copied = extract::entry(tarball.path, executable_entry, unpacked.path); !copied)
        return std::unexpected(copied.error());
    std::error_code error;
    // Within one folder the rename puts the complete file in place in one step, so the destination
    // never holds a half-unpacked executable.
    fs::rename(unpacked.path, destination, error);
    if (error)
        return std::unexpected(fmt::format("cannot move the download to {}: {}",
                                           destination.string(), error.message()));
    // The file now belongs to the destination; the empty path leaves the destructor nothing to
    // delete.
    unpacked.path.clear();
    return {};
}

// Goes by the name alone and not by age, so it must not run while a download into the same folder
// is under way. Errors are ignored, and what cannot be deleted stays.
void remove_abandoned(const fs::path& version_folder) {
    std::error_code error;
    fs::directory_iterator entries(version_folder, error);
    if (error) return;
    for (auto end = fs::directory_iterator(); entries != end; entries.increment(error)) {
        if (error) return;
        if (!entries->path().filename().string().starts_with(temporary_prefix)) continue;
        std::error_code ignored;
        fs::remove(entries->path(), ignored);
    }
}

}  // namespace claude::install::download
