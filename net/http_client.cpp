#include "net/http_client.hpp"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "platform/libcrypto.hpp"
#include "platform/libcurl.hpp"
#include "platform/os.hpp"

using platform::libcurl::api;

namespace net::http {

namespace {

using Clock = std::chrono::steady_clock;

// Body bytes kept ahead of the reader before the transfer is paused.
constexpr std::size_t pause_threshold = 64 * 1024;
// How often a waiting transfer asks the interruption check.
constexpr auto poll_interval = std::chrono::milliseconds(20);

FailureKind kind_of(CURLcode code) {
    switch (code) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
        case CURLE_USE_SSL_FAILED:
            return FailureKind::Tls;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_FAILED_INIT:
        case CURLE_URL_MALFORMAT:
        case CURLE_NOT_BUILT_IN:
        case CURLE_BAD_FUNCTION_ARGUMENT:
        case CURLE_UNKNOWN_OPTION:
            return FailureKind::Build;
        case CURLE_TOO_MANY_REDIRECTS:
            return FailureKind::Redirect;
        case CURLE_OPERATION_TIMEDOUT:
            return FailureKind::Timeout;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_PROXY:
            return FailureKind::Connect;
        case CURLE_WEIRD_SERVER_REPLY:
            return FailureKind::Malformed;
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
            return FailureKind::Incomplete;
        case CURLE_ABORTED_BY_CALLBACK:
            return FailureKind::Cancelled;
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_BAD_CONTENT_ENCODING:
            return FailureKind::Protocol;
        default:
            return FailureKind::Other;
    }
}

FailureKind kind_of_errno(long error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return FailureKind::PermissionDenied;
        case EINVAL:
            return FailureKind::InvalidInput;
        case ECONNREFUSED:
            return FailureKind::ConnectionRefused;
        case ECONNRESET:
            return FailureKind::ConnectionReset;
        case EHOSTUNREACH:
            return FailureKind::HostUnreachable;
        case ENETUNREACH:
            return FailureKind::NetworkUnreachable;
        case ECONNABORTED:
            return FailureKind::ConnectionAborted;
        case ENOTCONN:
            return FailureKind::NotConnected;
        case EADDRNOTAVAIL:
            return FailureKind::AddressNotAvailable;
        case ENETDOWN:
            return FailureKind::NetworkDown;
        case EPIPE:
            return FailureKind::BrokenPipe;
        case ETIMEDOUT:
            return FailureKind::TimedOut;
        case EMFILE:
        case ENFILE:
            return FailureKind::TooManyOpenFiles;
        default:
            return FailureKind::Io;
    }
}

Failure too_many_open_files() {
    return {FailureKind::TooManyOpenFiles, "too many open files", nullptr};
}

bool has_line_break_or_nul(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Once for the process, from whichever thread comes first.
CURLcode set_up_globally() {
    static const CURLcode result = [] {
        (void)platform::libcrypto::api();  // OpenSSL's own set-up first, without exit clean-up
        return api().global_init(CURL_GLOBAL_DEFAULT);
    }();
    return result;
}

}  // namespace

struct Response::Transfer {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    bool added = false;
    char error_buffer[CURL_ERROR_SIZE] = {};

    std::string request_body;
    Options options;
    std::function<bool()> interrupted;
    std::optional<std::chrono::milliseconds> timeout;
    std::function<bool(std::uint16_t, std::string_view)> sink;
    bool sink_ended = false;           // the sink asked to end the transfer
    std::uint64_t decoded = 0;         // body bytes taken, as decoded
    std::optional<Failure> overgrown;  // the body decoded past its bounds

    std::uint16_t status = 0;
    Headers headers;
    bool headers_done = false;

    std::string pending;  // body bytes not yet read; those before `offset` are taken
    std::size_t offset = 0;
    bool paused = false;
    bool finished = false;
    std::optional<Failure> failure;

    Clock::time_point start = Clock::now();
    Clock::time_point last_activity = start;
    std::shared_ptr<Progress> progress;  // once a reader took it

    ~Transfer() { release(); }

    // Frees the handles, which closes the connection.
    void release() {
        if (added) api().multi_remove_handle(multi, easy);
        if (easy != nullptr) api().easy_cleanup(easy);
        if (multi != nullptr) api().multi_cleanup(multi);
        api().slist_free_all(header_list);
        added = false;
        easy = nullptr;
        multi = nullptr;
        header_list = nullptr;
    }

    std::size_t buffered() const { return pending.size() - offset; }

    void fail(Failure reason) {
        finished = true;
        failure = std::move(reason);
    }

    // The time-out of a body that has gone without progress for the limit, if it has.
    std::optional<Failure> stalled() const {
        if (!progress || !options.progress_timeout || !headers_done) return std::nullopt;
        if (Clock::now() - progress->last() < *options.progress_timeout) return std::nullopt;
        return Failure{FailureKind::Timeout,
                       fmt::format("operation timed out: no progress for {} ms",
                                   options.progress_timeout->count()),
                       nullptr};
    }

    Failure failure_of(CURLcode code) const {
        // libcurl decodes all that it has read at once, and holds at most 64 MiB of it while
        // the transfer is paused; past that it reports running out of memory.
        if (code == CURLE_OUT_OF_MEMORY && paused)
            return {FailureKind::Other,
                    "the decoded body grew by more than the 64 MiB that libcurl holds for a "
                    "paused transfer (a compressed body that expands far)",
                    nullptr};
        long os_error = 0;
        api().easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_error);
        // libcurl reports a socket that it could not open as a connection that failed, without
        // the reason; a full descriptor table is a limit of this process, which no retry or
        // other server helps with.
        bool unopened = code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
                        code == CURLE_COULDNT_RESOLVE_PROXY;
        if (kind_of_errno(os_error) == FailureKind::TooManyOpenFiles ||
            (unopened && os_error == 0 && platform::os::descriptors_exhausted()))
            return too_many_open_files();
        Failure top{kind_of(code),
                    error_buffer[0] != '\0' ? std::string(error_buffer)
                                            : std::string(api().easy_strerror(code)),
                    nullptr};
        if (os_error != 0) {
            top.cause = std::make_shared<const Failure>(Failure{
                kind_of_errno(os_error),
                fmt::format("{} (os error {})",
                            std::system_category().message(static_cast<int>(os_error)), os_error),
                nullptr});
        }
        return top;
    }

    void on_header_line(std::string_view line) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);
        if (headers_done) return;  // trailers
        if (line.starts_with("HTTP/")) {
            // A new response begins (after an interim 1xx one): only the last one counts.
            headers = {};
            status = 0;
            auto space = line.find(' ');
            if (space != std::string_view::npos) {
                for (char c : line.substr(space + 1, 3)) {
                    if (c < '0' || c > '9') break;
                    status = static_cast<std::uint16_t>(status * 10 + (c - '0'));
                }
            }
        } else if (line.empty()) {
            if (status >= 200) {
                headers_done = true;
                last_activity = Clock::now();
            }
        } else if (line.front() == ' ' || line.front() == '\t') {
            headers.continue_last(trim_blanks(line));  // an obsolete folded line
        } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            headers.add(std::string(line.substr(0, colon)),
                        std::string(trim_blanks(line.substr(colon + 1))));
        }
    }

    // The failure of a body that `size` more decoded bytes would take past its bounds, if any.
    std::optional<Failure> outgrows(std::size_t size) const {
        std::uint64_t total = decoded + size;
        if (total > options.max_decoded)
            return Failure{
                FailureKind::InvalidData,
                fmt::format("the response body decodes to more than {} bytes", options.max_decoded),
                nullptr};
        if (total <= options.expansion_floor) return std::nullopt;
        // The body's bytes as they came, before decoding (chunk framing left out).
        curl_off_t wire = 0;
        api().easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &wire);
        auto packed = static_cast<std::uint64_t>(std::max<curl_off_t>(wire, 1));
        // More than `max_expansion` times `packed`, without the product overflowing.
        auto times = total / packed;
        if (times < options.max_expansion ||
            (times == options.max_expansion && total % packed == 0))
            return std::nullopt;
        return Failure{FailureKind::InvalidData,
                       fmt::format("the response body decodes to more than {} times its {} bytes "
                                   "on the wire (a compressed body that expands far)",
                                   options.max_expansion, packed),
                       nullptr};
    }

    std::size_t on_body(const char* data, std::size_t size) {
        // Any other count than `size` (or a pause) ends the transfer.
        if (!overgrown) overgrown = outgrows(size);
        if (overgrown) return 0;
        if (sink) {
            last_activity = Clock::now();
            if (sink_ended || !sink(status, std::string_view(data, size))) {
                sink_ended = true;
                return 0;
            }
            decoded += size;
            return size;
        }
        if (buffered() >= pause_threshold) {
            paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        if (offset == pending.size()) {
            pending.clear();
            offset = 0;
        }
        pending.append(data, size);
        decoded += size;
        last_activity = Clock::now();
        return size;
    }

    void resume() {
        paused = false;
        last_activity = Clock::now();
        api().easy_pause(easy, CURLPAUSE_CONT);  // may deliver held-back bytes at once
        // A refusal there does not end the transfer by itself.
        if (overgrown) fail(*overgrown);
    }

    // Drives the transfer until `ready()` holds or it has finished.
    template <class Ready>
    void pump(Ready ready) {
        while (!ready() && !finished) {
            int running = 0;
            CURLMcode result = api().multi_perform(multi, &running);
            if (result != CURLM_OK) {
                fail({FailureKind::Other, api().multi_strerror(result), nullptr});
                return;
            }
            int queued = 0;
            while (CURLMsg* message = api().multi_info_read(multi, &queued)) {
                if (message->msg != CURLMSG_DONE) continue;
                finished = true;
                CURLcode code = message->data.result;
                if (overgrown)
                    failure = overgrown;
                else if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && sink_ended))
                    failure = failure_of(code);
            }
            if (ready() || finished) return;
            if (auto stall = stalled()) {
                fail(std::move(*stall));
                return;
            }

            auto now = Clock::now();
            auto deadline = headers_done ? last_activity + options.idle_timeout
                                         : start + options.header_timeout;
            // Compared as spans, so that a limit of centuries cannot overflow the clock.
            if (timeout && *timeout < deadline - start) {
                deadline = start + *timeout;
                if (now >= deadline) {
                    fail({FailureKind::Timeout,
                          fmt::format("operation timed out: the request took longer than {} ms",
                                      timeout->count()),
                          nullptr});
                    return;
                }
            }
            if (now >= deadline) {
                fail({FailureKind::Timeout,
                      headers_done ? fmt::format("operation timed out: no data for {} ms",
                                                 options.idle_timeout.count())
                                   : fmt::format("operation timed out: no response within {} ms",
                                                 options.header_timeout.count()),
                      nullptr});
                return;
            }
            if (interrupted && interrupted()) {
                fail({FailureKind::Cancelled, "the request was interrupted", nullptr});
                return;
            }
            auto wait = std::min<Clock::duration>(deadline - now, poll_interval);
            auto millis = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
            api().multi_poll(multi, nullptr, 0, static_cast<int>(millis), nullptr);
        }
    }
};

namespace {

std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* self) {
    static_cast<Response::Transfer*>(self)->on_header_line(std::string_view(data, size * count));
    return size * count;
}

std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* self) {
    return static_cast<Response::Transfer*>(self)->on_body(data, size * count);
}

Failure build_failure(std::string message) {
    return {FailureKind::Build, std::move(message), nullptr};
}

}  // namespace

Response::Response(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

std::uint16_t Response::status() const {
    return transfer_->status;
}
const Headers& Response::headers() const {
    return transfer_->headers;
}

std::expected<std::size_t, Failure> Response::read(std::span<char> buffer) {
    Transfer& t = *transfer_;
    for (;;) {
        // Bytes that keep arriving without progress end the body as silence would.
        if (!t.finished) {
            if (auto stall = t.stalled()) {
                close();
                t.fail(std::move(*stall));
            }
        }
        if (t.buffered() > 0) {
            std::size_t n = std::min(buffer.size(), t.buffered());
            std::copy_n(t.pending.data() + t.offset, n, buffer.data());
            t.offset += n;
            if (t.paused && t.buffered() < pause_threshold) t.resume();
            return n;
        }
        if (t.finished) {
            if (t.failure) return std::unexpected(*t.failure);
            return 0;
        }
        if (t.paused) t.resume();
        t.pump([&] { return t.buffered() > 0; });
    }
}

std::shared_ptr<Progress> Response::progress() {
    Transfer& t = *transfer_;
    if (!t.progress) t.progress = std::make_shared<Progress>();
    return t.progress;
}

void Response::close() {
    Transfer& t = *transfer_;
    t.release();
    t.pending.clear();
    t.offset = 0;
    t.paused = false;
    t.finished = true;
    t.failure.reset();
}

std::expected<std::string, Failure> Response::read_to_end(std::size_t limit) {
    std::string body;
    char buffer[16 * 1024];
    for (;;) {
        auto n = read(buffer);
        if (!n) return std::unexpected(std::move(n).error());
        if (*n == 0) return body;
        if (body.size() + *n > limit)
            return std::unexpected(Failure{FailureKind::Other,
                                           fmt::format("the response body exceeds {} bytes", limit),
                                           nullptr});
        body.append(buffer, *n);
    }
}

core::Result<Client> Client::create(Options options) {
    if (CURLcode code = set_up_globally(); code != CURLE_OK)
        return core::fail(api().easy_strerror(code));
    return Client(std::move(options));
}

namespace {

// Never destroyed: joined by `join_preparation`, not by the exit-time destructors, which run
// after libraries' own exit handlers.
struct Preparation {
    std::mutex lock;
    std::thread thread;
};

Preparation& preparation() {
    static auto* state = new Preparation;
    return *state;
}

}  // namespace

void prepare() {
    auto& state = preparation();
    std::lock_guard lock(state.lock);
    if (state.thread.joinable()) return;
    try {
        state.thread = std::thread([] { set_up_globally(); });
    } catch (const std::system_error&) {
        // The first request sets it up instead.
    }
}

void join_preparation() {
    auto& state = preparation();
    std::lock_guard lock(state.lock);
    if (state.thread.joinable()) state.thread.join();
}

std::expected<Response, Failure> Client::send(Request request) const {
    // Outside input reaches header values (keys, tokens): a line break would forge headers.
    if (has_line_break_or_nul(request.url))
        return std::unexpected(build_failure("the request URL holds a line break or NUL"));
    bool has_content_type = false, has_expect = false;
    for (const auto& [name, value] : request.headers.fields()) {
        if (name.empty() || has_line_break_or_nul(name) || name.find(':') != std::string::npos)
            return std::unexpected(build_failure("invalid request header name"));
        if (has_line_break_or_nul(value))
            return std::unexpected(build_failure(fmt::format(
                "the value of the request header `{}` holds a line break or NUL", name)));
        has_content_type = has_content_type || same_name(name, "content-type");
        has_expect = has_expect || same_name(name, "expect");
    }

    auto transfer = std::make_unique<Response::Transfer>();
    Response::Transfer& t = *transfer;
    t.options = options_;
    t.interrupted = std::move(request.interrupted);
    t.timeout = request.timeout;
    t.sink = std::move(request.sink);
    t.request_body = std::move(request.body);
    t.easy = api().easy_init();
    t.multi = api().multi_init();
    if (t.easy == nullptr || t.multi == nullptr)
        return std::unexpected(platform::os::descriptors_exhausted()
                                   ? too_many_open_files()
                                   : build_failure("cannot start an HTTP transfer"));

    for (const auto& [name, value] : request.headers.fields()) {
        // "Name:" would remove the header; "Name;" sends it empty.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        t.header_list = api().slist_append(t.header_list, line.c_str());
    }
    // libcurl's own additions: no 100-continue round trip, no form content type.
    if (!has_expect) t.header_list = api().slist_append(t.header_list, "Expect:");
    if (!has_content_type) t.header_list = api().slist_append(t.header_list, "Content-Type:");

    CURL* easy = t.easy;
    api().easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    api().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    api().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    api().easy_setopt(easy, CURLOPT_ERRORBUFFER, t.error_buffer);
    api().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    api().easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    api().easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    api().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                      static_cast<long>(options_.connect_timeout.count()));
    if (!options_.user_agent.empty())
        api().easy_setopt(easy, CURLOPT_USERAGENT, options_.user_agent.c_str());
    api().easy_setopt(easy, CURLOPT_HTTPHEADER, t.header_list);
    api().easy_setopt(easy, CURLOPT_HEADERFUNCTION, header_callback);
    api().easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    api().easy_setopt(easy, CURLOPT_WRITEFUNCTION, write_callback);
    api().easy_setopt(easy, CURLOPT_WRITEDATA, &t);

    if (request.method == "HEAD") {
        api().easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (request.method == "GET" && t.request_body.empty()) {
        api().easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
        if (request.method != "POST")
            api().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (request.method == "POST" || !t.request_body.empty()) {
            api().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                              static_cast<curl_off_t>(t.request_body.size()));
            api().easy_setopt(easy, CURLOPT_POSTFIELDS, t.request_body.data());
        }
    }

    if (api().multi_add_handle(t.multi, easy) != CURLM_OK)
        return std::unexpected(build_failure("cannot start an HTTP transfer"));
    t.added = true;

    t.pump([&] { return t.headers_done; });
    if (!t.headers_done) {
        if (t.failure) return std::unexpected(*t.failure);
        return std::unexpected(Failure{
            FailureKind::Incomplete, "the connection closed before the response arrived", nullptr});
    }
    return Response(std::move(transfer));
}

}  // namespace net::http
