/*
 * Fetches the information file and the executable from a download endpoint over HTTP. Remote::at
 * settles which schemes are acceptable and builds the client; info and download then both go
 * through get, which follows redirects under the same scheme rule and hands back a response whose
 * body is still to be read. info parses that body as JSON and checks the form of its checksum,
 * while download streams it to a file and returns the digest. Comparing that digest with the
 * published one is left to the caller.
 */
#include "bin/update/remote.hpp"

#include <chrono>

#include <fmt/format.h>

#include "core/json/read.hpp"
#include "net/url.hpp"
#include "platform/env.hpp"

namespace korvel::update::remote {

namespace http = net::http;

namespace {

using Clock = std::chrono::steady_clock;

// Ten redirects are followed, which makes at most eleven requests; a redirect in the eleventh
// answer fails.
constexpr int max_redirects = 10;
constexpr std::uint32_t info_seconds = 10;
constexpr std::uint32_t download_seconds = 30;

constexpr auto info_form = core::json::record<Info>(
    "struct Info", core::json::required("version", &Info::version, core::json::text),
    core::json::required("sha256", &Info::sha256, core::json::text));

bool loopback(const net::url::Url& url) {
    const auto& host = url.host();
    return host == "localhost" || host.starts_with("127.") || host == "[::1]";
}

bool is_redirect(std::uint16_t status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::string base() {
    auto value = platform::env::get("KORVEL_DOWNLOAD_URL");
    if (value && !value->empty()) return *value;
    return std::string(builtin_base);
}

core::Result<Remote> Remote::at(std::string_view base) {
    std::string trimmed(base);
    while (!trimmed.empty() && trimmed.back() == '/')
        trimmed.pop_back();
    // Only TLS keeps a planted build out; plain http serves tests on this machine.
    auto parsed = net::url::Url::parse(trimmed);
    if (!parsed)
        return core::fail(
            fmt::format("the download endpoint `{}` is not a URL", net::url::hide_password(base)));
    // Set only for a plain http base on this machine. An https base leaves it false even when its
    // host is localhost, so get then refuses every redirect to http.
    bool local = parsed->scheme() == "http" && loopback(*parsed);
    if (parsed->scheme() != "https" && !local)
        return core::fail(fmt::format("the download endpoint `{}` must be an https URL",
                                      net::url::hide_password(base)));
    http::Options options;
    options.connect_timeout = std::chrono::seconds(10);
    auto client = http::Client::create(options);
    if (!client)
        return core::fail(fmt::format("cannot build the HTTP client: {}", client.error().render()));
    return Remote(std::move(trimmed), local, std::move(*client));
}

core::Result<Remote> Remote::create() {
    return at(remote::base());
}

std::string Remote::url(std::string_view asset) const {
    return fmt::format("{}/{}", base_, asset);
}

// Failures name the URL first asked for, with its password hidden, even when a later hop caused
// them; only a refused redirect also shows its target.
core::Result<http::Response> Remote::get(const std::string& url, std::uint32_t seconds) const {
    // A password in the endpoint's URL is no text for the screen.
    auto shown = net::url::hide_password(url);
    auto unreachable = [&](std::string_view why) {
        return core::fail(fmt::format("cannot reach {}: {}", shown, why));
    };
    // Taken once before the loop, so all hops share one limit instead of each starting a new one.
    // The callback below copies it, because the callers read the body after this function has
    // returned.
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    std::string current = url;
    for (int redirects = 0;; ++redirects) {
        http::Request request;
        request.url = current;
        // The time limit is for the whole request, the body included.
        request.interrupted = [deadline] { return Clock::now() >= deadline; };
        auto response = client_.send(std::move(request));
        if (!response) {
            // The deadline callback is what cancels a request here, so a cancellation is reported
            // as a timeout.
            if (response.error().kind == http::FailureKind::Cancelled)
                return unreachable(fmt::format("operation timed out after {} seconds", seconds));
            return unreachable(response.error().chain());
        }
        auto status = response->status();
        auto location = response->headers().find("location");
        // A redirect status without a Location header cannot be followed and lands here too, where
        // it fails as any other status outside 200 to 299, for example "answered with HTTP 302".
        if (!is_redirect(status) || !location) {
            if (status < 200 || status > 299)
                return core::fail(fmt::format("{} answered with HTTP {}", shown, status));
            return std::move(*response);
        }
        if (redirects == max_redirects) return unreachable("too many redirects");
        // Resolved against the current hop, not the first URL, so a relative Location such as
        // "/b/x" stays on the host that sent it.
        auto next = net::url::resolve(current, *location);
        if (!next) return unreachable(fmt::format("the redirect is no URL: {}", next.error()));
        auto target = net::url::Url::parse(*next);
        // Checked for each hop before anything is sent to it, so an https chain cannot drop to
        // http halfway.
        bool allowed = target && (target->scheme() == "https" ||
                                  (local_ && target->scheme() == "http" && loopback(*target)));
        if (!allowed)
            return unreachable(fmt::format("the redirect to {} is refused, since it is not https",
                                           net::url::hide_password(*next)));
        current = *next;
    }
}

core::Result<Info> Remote::info(std::string_view asset) const {
    auto address = url(asset) + ".info";
    auto response = TRY(get(address, info_seconds));
    // The request needed the full URL; from here on the text serves only messages, so the password
    // is hidden now and not earlier.
    address = net::url::hide_password(address);
    auto body = response.read_to_end(max_info);
    if (!body) return core::fail(fmt::format("cannot read {}: {}", address, body.error().chain()));
    return read_info(*body, address);
}

core::Result<Info> read_info(std::string_view text, std::string_view address) {
    auto info = core::json::read_text(info_form, text);
    if (!info)
        return core::fail(fmt::format("{} is not valid: {}", address, info.error().render()));
    // A well-formed checksum is a condition for every Info returned from here, so a malformed one
    // fails before any download starts.
    if (!checksum::valid(info->sha256))
        return core::fail(fmt::format("{} has no valid SHA-256 checksum", address));
    return std::move(*info);
}

// The file is neither synced nor closed here, and a failure can leave it partly written; install
// does the syncing and closing and removes the temporary file.
core::Result<std::string> Remote::download(std::string_view asset,
                                           platform::new_file::NewFile& file) const {
    auto address = url(asset);
    auto response = TRY(get(address, download_seconds));
    address = net::url::hide_password(address);
    auto failed = [&](std::string_view why) {
        return core::fail(fmt::format("cannot download {}: {}", address, why));
    };
    struct Writer {
        platform::new_file::NewFile* file;
        std::expected<std::size_t, std::error_code> write(std::string_view bytes) {
            return file->write(bytes);
        }
    };
    checksum::Hashing<Writer> hashing(Writer{&file});
    char buffer[checksum::piece];
    std::size_t total = 0;
    for (;;) {
        auto got = response.read(buffer);
        if (!got) {
            if (got.error().kind == http::FailureKind::Cancelled)
                return failed(
                    fmt::format("operation timed out after {} seconds", download_seconds));
            return failed(got.error().chain());
        }
        // A read of zero bytes is the end of the body, the one place where the digest is
        // completed.
        if (*got == 0) return hashing.finish();
        total += *got;
        // Tested before the write, so the piece that crosses the limit never reaches the file. A
        // body of exactly 536870912 bytes still passes.
        if (total > max_download)
            return failed(fmt::format("the file is larger than {} bytes", max_download));
        std::string_view rest(buffer, *got);
        // The file may take less than it is offered: if 60 of 100 bytes are written, the other 40
        // are offered again, and each byte enters the digest once, when it is taken.
        while (!rest.empty()) {
            auto written = hashing.write(rest);
            if (!written) return failed(written.error().message());
            rest.remove_prefix(*written);
        }
    }
}

}  // namespace korvel::update::remote
