#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/result.hpp"

namespace korvel::update::checksum {

// The pieces in which files and downloads are read and hashed.
inline constexpr std::size_t piece = 8192;

// A SHA-256 computed piece by piece.
class Sha256 {
  public:
    Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    ~Sha256();

    void update(std::string_view bytes);
    // The digest as 64 lower-case hexadecimal digits; the context is used up.
    std::string finish();

  private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// Whether the text is exactly 64 hexadecimal digits, in either case.
bool valid(std::string_view text);

// The SHA-256 of the file's bytes; fails with "cannot read {}: {}".
core::Result<std::string> file(const std::filesystem::path& path);

// A writer that passes its bytes on to `W` and hashes exactly those that `W` took. `W::write`
// takes some bytes and answers how many it wrote, or an error.
template <class W>
class Hashing {
  public:
    explicit Hashing(W writer) : writer_(std::move(writer)) {}

    std::expected<std::size_t, std::error_code> write(std::string_view bytes) {
        auto written = writer_.write(bytes);
        if (written) digest_.update(bytes.substr(0, *written));
        return written;
    }

    W& inner() { return writer_; }
    std::string finish() { return digest_.finish(); }

  private:
    W writer_;
    Sha256 digest_;
};

}  // namespace korvel::update::checksum
