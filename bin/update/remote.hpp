#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "bin/update/checksum.hpp"
#include "core/result.hpp"
#include "net/http_client.hpp"
#include "platform/new_file.hpp"

// The client of the download endpoint, which serves the published executable under the base
// URL and its information file beside it (the URL with ".info" appended).
namespace korvel::update::remote {

// The built-in endpoint; no build is published there yet.
inline constexpr std::string_view builtin_base = "https://korvel.invalid/download";

// The largest information file and executable that are read.
inline constexpr std::size_t max_info = std::size_t{1} << 20;
inline constexpr std::size_t max_download = std::size_t{512} << 20;

// The published build's information.
struct Info {
    std::string version;
    std::string sha256;
};

// The text of an information file, read and checked (a valid SHA-256 checksum); `address`
// names the file in the failures.
core::Result<Info> read_info(std::string_view text, std::string_view address);

// `KORVEL_DOWNLOAD_URL` when it is set and not empty, else the built-in endpoint.
std::string base();

class Remote {
  public:
    // The client for a base without its trailing "/"s. A base that is not https (unless its
    // host is this machine) fails with "the download endpoint `{}` must be an https URL".
    static core::Result<Remote> at(std::string_view base);
    // `at` of `base()`.
    static core::Result<Remote> create();

    const std::string& base() const { return base_; }
    // "{base}/{asset}".
    std::string url(std::string_view asset) const;

    // A GET of the URL within `seconds` for the whole request, following redirects to https
    // (and, from a base on this machine, to http on this machine); a status of 200 to 299.
    // Fails with "cannot reach {}: {}" or "{} answered with HTTP {}".
    core::Result<net::http::Response> get(const std::string& url, std::uint32_t seconds) const;

    core::Result<Info> info(std::string_view asset) const;

    // Streams the executable into the file, hashing what was written; the hex digest.
    core::Result<std::string> download(std::string_view asset,
                                       platform::new_file::NewFile& file) const;

  private:
    Remote(std::string base, bool local, net::http::Client client)
        : base_(std::move(base)), local_(local), client_(std::move(client)) {}

    std::string base_;
    bool local_;  // the base names this machine
    net::http::Client client_;
};

}  // namespace korvel::update::remote
