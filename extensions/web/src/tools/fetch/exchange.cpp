#include "extensions/web/src/tools/fetch/exchange.hpp"

#include <fmt/format.h>
#include <limits>

#include "extensions/web/src/encoding/decode.hpp"
#include "net/http_client.hpp"

namespace web::tools::fetch {

namespace http = net::http;
using Clock = std::chrono::steady_clock;

namespace {

// The body of one response as the transfer hands it over.
struct Collected {
    std::function<bool(std::string_view)> keep;
    std::string bytes;
    std::size_t offset = 0;  // what was read

    bool take(std::uint16_t status, std::string_view piece) {
        if (keep && status >= 200 && status <= 299) return keep(piece);
        std::size_t room = body_cap + 1 - bytes.size();
        bytes.append(piece.substr(0, std::min(room, piece.size())));
        return bytes.size() <= body_cap;
    }
};

// "request timed out after {} s", or "request failed: {}" with each cause.
std::string describe(const http::Failure& failure, std::chrono::seconds timeout) {
    if (failure.kind == http::FailureKind::Cancelled) return "the call was cancelled";
    for (const http::Failure* at = &failure; at; at = at->cause.get())
        if (at->kind == http::FailureKind::Timeout || at->kind == http::FailureKind::TimedOut)
            return fmt::format("request timed out after {} s", timeout.count());
    return fmt::format("request failed: {}", failure.chain());
}

}  // namespace

struct Response::State {
    http::Response response;
    std::shared_ptr<Collected> collected;
    std::chrono::seconds timeout;  // the exchange's one limit, for its message
    bool ended = false;
};

Response::Response(std::unique_ptr<State> state) : state_(std::move(state)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

std::expected<std::size_t, std::string> Response::read(std::span<char> buffer) {
    for (;;) {
        Collected& collected = *state_->collected;
        if (collected.offset < collected.bytes.size()) {
            std::size_t n = std::min(buffer.size(), collected.bytes.size() - collected.offset);
            std::copy_n(collected.bytes.data() + collected.offset, n, buffer.data());
            collected.offset += n;
            return n;
        }
        if (state_->ended) return 0;
        // The body goes to `collected` from inside the transfer: this drives it to its end.
        char none[1];
        auto n = state_->response.read(none);
        state_->ended = true;
        if (!n) {
            std::string why = describe(n.error(), state_->timeout);
            if (why.starts_with("request failed: "))
                why = fmt::format("failed to read the response: {}", n.error().chain());
            return std::unexpected(std::move(why));
        }
    }
}

namespace {

bool redirect(std::uint16_t status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Header names compare without ASCII case.
bool named(std::string_view name, std::string_view wanted) {
    if (name.size() != wanted.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char a = name[i], b = wanted[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

std::optional<std::string> visible_ascii(std::optional<std::string_view> value) {
    if (!value) return std::nullopt;
    for (char c : *value) {
        auto b = static_cast<unsigned char>(c);
        if (b != 0x09 && (b < 0x20 || b > 0x7E)) return std::nullopt;
    }
    return std::string(*value);
}

// The hop after a redirect: RFC 9110's method rewriting.
struct Hop {
    Address url;
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
};

void rewrite(Hop& hop, std::uint16_t status) {
    bool to_get = status == 303 || ((status == 301 || status == 302) && hop.method == "POST");
    if (!to_get) return;
    if (hop.method != "HEAD") hop.method = "GET";
    hop.body.reset();
    std::erase_if(hop.headers, [](const auto& header) {
        return named(header.first, "content-type") || named(header.first, "content-length");
    });
}

// What crosses to another origin: what the response may be in, and what the body is.
void strip_for_origin(Hop& hop) {
    std::erase_if(hop.headers, [&](const auto& header) {
        const std::string& name = header.first;
        if (named(name, "accept") || named(name, "accept-language")) return false;
        return !(hop.body && named(name, "content-type"));
    });
}

}  // namespace

core::Result<Sent> send(const Request& request, std::string_view accept,
                        std::chrono::seconds timeout, const std::optional<std::string>& body,
                        std::function<bool()> interrupted,
                        std::function<bool(std::string_view)> keep) {
    Hop hop{request.url, request.method, request.headers, body};
    bool has_accept = std::any_of(hop.headers.begin(), hop.headers.end(),
                                  [](const auto& header) { return named(header.first, "accept"); });
    if (!has_accept) hop.headers.emplace_back("Accept", std::string(accept));
    const auto deadline = Clock::now() + timeout;
    for (int redirects = 0;; ++redirects) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return core::fail(fmt::format("request timed out after {} s", timeout.count()));
        http::Options options;
        options.user_agent = std::string(user_agent);
        options.connect_timeout = left;
        // What the body may become is bounded by its own caps (in memory, or saved), which a
        // body that expands far reaches as any other.
        options.max_expansion = std::numeric_limits<std::uint64_t>::max();
        auto client = http::Client::create(options);
        if (!client)
            return core::fail(
                fmt::format("failed to create the HTTP client: {}", client.error().render()));
        http::Request wire;
        wire.method = hop.method;
        wire.url = hop.url.text();
        for (const auto& [name, value] : hop.headers)
            wire.headers.add(name, value);
        if (hop.body) wire.body = *hop.body;
        // What is left of the one limit of the whole exchange, its body included.
        wire.timeout = left;
        wire.interrupted = interrupted;
        auto collected = std::make_shared<Collected>(Collected{keep, {}, 0});
        wire.sink = [collected](std::uint16_t status, std::string_view piece) {
            return collected->take(status, piece);
        };
        auto response = client->send(std::move(wire));
        if (!response) return core::fail(describe(response.error(), timeout));
        std::uint16_t status = response->status();
        auto location = response->headers().find("location");
        if (!redirect(status) || !location) {
            Head head{hop.url.text(), visible_ascii(response->headers().find("content-type")),
                      status};
            return Sent{std::move(head),
                        Response(std::make_unique<Response::State>(
                            Response::State{std::move(*response), std::move(collected), timeout}))};
        }
        if (redirects == max_redirects)
            return core::fail(
                fmt::format("request failed: stopped after {} redirects", max_redirects));
        auto next = hop.url.join(*location);
        if (!next)
            return core::fail(
                fmt::format("request failed: invalid redirect location: {}", next.error()));
        if (next->scheme() != "http" && next->scheme() != "https")
            return core::fail(fmt::format(
                "request failed: refused to follow a redirect to a `{}` URL (only http and https "
                "are followed)",
                next->scheme()));
        bool crossing = next->origin() != hop.url.origin();
        hop.url = std::move(*next);
        rewrite(hop, status);
        if (crossing) strip_for_origin(hop);
    }
}

core::Result<Body> read(Response& response) {
    Body body;
    std::string& bytes = body.bytes;
    std::vector<char> buffer(64 * 1024);
    while (bytes.size() <= body_cap) {
        std::size_t room = std::min(buffer.size(), body_cap + 1 - bytes.size());
        auto n = response.read(std::span<char>(buffer.data(), room));
        if (!n) return core::fail(n.error());
        if (*n == 0) break;
        bytes.append(buffer.data(), *n);
    }
    if (bytes.size() <= body_cap) return body;
    body.truncated = true;
    bytes.resize(body_cap);
    // Back to the start of a character cut at the end, when the rest is valid UTF-8.
    for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        std::string_view tail = std::string_view(bytes).substr(bytes.size() - back);
        if (!encoding::incomplete_utf8(tail)) continue;
        if (encoding::valid_utf8(std::string_view(bytes).substr(0, bytes.size() - back)))
            bytes.resize(bytes.size() - back);
        break;
    }
    return body;
}

}  // namespace web::tools::fetch
