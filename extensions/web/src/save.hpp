#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "core/result.hpp"

// Saving a response body to a file of the workspace, through a temporary file beside it that
// replaces the target only when the whole body arrived within the limit. A replaced file stays
// the user's (`platform::file_io::Replacement`); a new one gets the usual bits less the umask.
namespace web::save {

// The path with "." dropped and ".." taken back where it can be; a relative path keeps leading
// "..", and ".." at the root stays at the root.
std::filesystem::path normalize(const std::filesystem::path& path);

// The path with the links of its existing part resolved; the rest as written.
std::expected<std::filesystem::path, std::error_code> real(const std::filesystem::path& path);

struct Saved {
    std::uint64_t size = 0;  // bytes written; the limit when the body was longer
    bool complete = false;   // the whole body was written and the file is in place
};

// Up to buffer.size() bytes of the body, 0 at its end, or the reason the read failed.
using Source = std::function<std::expected<std::size_t, std::string>(std::span<char>)>;

struct Target {
    std::filesystem::path path;  // real: the links of its existing part resolved
    std::string display;         // relative to the workspace, parts joined with "/"
    std::filesystem::path real_root;

    // The destination of `save_to` in the workspace (the current directory without one),
    // refused when it leaves the workspace, also through a link.
    static core::Result<Target> resolve(const std::optional<std::filesystem::path>& root,
                                        std::string_view save_to);

    // Copies the body from `source` into the file; a body longer than `limit` leaves no file.
    core::Result<Saved> save(const Source& source, std::uint64_t limit) const;
};

// A body written into a target piece by piece as it arrives, as `Target::save` writes it: the
// temporary file is made with the first piece (or by `finish`), and replaces the target only
// when the whole body came within the limit. Dropped unfinished, it leaves no file.
class Writer {
  public:
    Writer(Target target, std::uint64_t limit);
    Writer(Writer&&) noexcept;
    ~Writer();

    // Takes the next piece; false once the body is longer than the limit or writing failed, and
    // from then on it takes no more.
    bool write(std::string_view piece);
    // After the last piece: the file is in place, or the body was longer than the limit and
    // there is none, or the reason it could not be written.
    core::Result<Saved> finish();

    const Target& target() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace web::save
