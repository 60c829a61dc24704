#include "bin/serve/http/request.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "core/text.hpp"

namespace korvel::serve::http::request {

namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool same_name(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

bool token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool token(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, token_char);
}

std::string_view trim_blanks(std::string_view text) {
    auto start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) return {};
    return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

// A field value may hold tabs and visible bytes (any byte from 0x80 on), nothing else.
bool field_value(std::string_view text) {
    return std::ranges::all_of(text, [](char c) {
        auto u = static_cast<unsigned char>(c);
        return c == '\t' || (u >= 0x20 && u != 0x7f);
    });
}

// A list header's items, each trimmed; empty items are skipped.
std::vector<std::string_view> items(std::string_view value) {
    std::vector<std::string_view> out;
    while (true) {
        auto comma = value.find(',');
        auto item = trim_blanks(value.substr(0, comma));
        if (!item.empty()) out.push_back(item);
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return out;
}

std::optional<std::uint64_t> decimal(std::string_view text) {
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

Refusal invalid(std::string why) {
    return Refusal{400, fmt::format("invalid request: {}", why)};
}

// An absolute-form target split into its authority and its path with the query; nothing for a
// target of another form.
std::optional<std::pair<std::string_view, std::string>> absolute_form(std::string_view target) {
    for (std::string_view scheme : {"http://", "https://"}) {
        if (target.size() < scheme.size() || !same_name(target.substr(0, scheme.size()), scheme))
            continue;
        auto rest = target.substr(scheme.size());
        auto end = rest.find_first_of("/?#");
        auto authority = rest.substr(0, end);
        std::string path(end == std::string_view::npos ? std::string_view() : rest.substr(end));
        if (!path.starts_with('/')) path.insert(0, "/");
        return std::pair{authority, std::move(path)};
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> Request::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (same_name(key, name)) return value;
    return std::nullopt;
}

std::size_t blank_prefix(std::string_view bytes) {
    std::size_t at = 0;
    for (;;) {
        if (bytes.substr(at).starts_with("\r\n"))
            at += 2;
        else if (bytes.substr(at).starts_with("\n"))
            at += 1;
        else
            return at;
    }
}

std::optional<std::size_t> head_end(std::string_view bytes, std::size_t from) {
    // A blank line that began before `from` may end after it.
    from = from > 2 ? from - 2 : 0;
    for (auto at = bytes.find('\n', from); at != std::string_view::npos;
         at = bytes.find('\n', at + 1)) {
        if (at + 1 < bytes.size() && bytes[at + 1] == '\n') return at + 2;
        if (at + 2 < bytes.size() && bytes[at + 1] == '\r' && bytes[at + 2] == '\n') return at + 3;
    }
    return std::nullopt;
}

std::expected<Request, Refusal> parse(std::string_view head) {
    std::vector<std::string_view> lines;
    while (!head.empty()) {
        auto end = head.find('\n');
        auto line = head.substr(0, end);
        head = end == std::string_view::npos ? std::string_view() : head.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty()) break;
        lines.push_back(line);
    }
    if (lines.empty()) return std::unexpected(invalid("no request line"));

    Request request;
    auto first = lines.front();
    auto space = first.find(' ');
    auto last = first.rfind(' ');
    if (space == std::string_view::npos || last == space)
        return std::unexpected(invalid("the request line is not `METHOD target HTTP/1.1`"));
    request.method = first.substr(0, space);
    auto target = first.substr(space + 1, last - space - 1);
    auto version = first.substr(last + 1);
    if (!token(request.method)) return std::unexpected(invalid("the method is not a token"));
    if (target.empty() || !std::ranges::all_of(target, [](char c) {
            auto u = static_cast<unsigned char>(c);
            return u > 0x20 && u != 0x7f;
        }))
        return std::unexpected(invalid("the target holds a space or a control character"));
    request.target = target;
    if (auto absolute = absolute_form(target)) {
        if (absolute->first.empty()) return std::unexpected(invalid("the target names no host"));
        request.authority = absolute->first;
        request.target = std::move(absolute->second);
    }
    if (version == "HTTP/1.1")
        request.keep_alive = true;
    else if (version == "HTTP/1.0") {
        request.keep_alive = false;
        request.minor = 0;
    } else if (version.starts_with("HTTP/"))
        return std::unexpected(
            Refusal{505, "invalid request: only HTTP/1.0 and HTTP/1.1 are served"});
    else
        return std::unexpected(invalid("the request line is not `METHOD target HTTP/1.1`"));

    bool close = false, keep = false, has_coding = false, has_host = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto line = lines[i];
        if (line.front() == ' ' || line.front() == '\t')
            return std::unexpected(invalid("a header line is folded"));
        auto colon = line.find(':');
        if (colon == std::string_view::npos) return std::unexpected(invalid("a header has no `:`"));
        auto name = line.substr(0, colon);
        if (!token(name)) return std::unexpected(invalid("a header name is not a token"));
        auto value = trim_blanks(line.substr(colon + 1));
        if (!field_value(value))
            return std::unexpected(invalid("a header value holds a control character"));
        if (same_name(name, "Content-Length")) {
            auto length = decimal(value);
            if (!length) return std::unexpected(invalid("`Content-Length` is not a number"));
            if (request.length && *request.length != *length)
                return std::unexpected(invalid("`Content-Length` is given twice"));
            request.length = length;
        } else if (same_name(name, "Transfer-Encoding")) {
            for (auto coding : items(value)) {
                if (request.chunked || !same_name(coding, "chunked"))
                    return std::unexpected(Refusal{
                        501, "invalid request: only the chunked transfer coding is served"});
                request.chunked = true;
            }
            has_coding = true;
        } else if (same_name(name, "Connection")) {
            for (auto option : items(value)) {
                if (same_name(option, "close")) close = true;
                if (same_name(option, "keep-alive")) keep = true;
            }
        } else if (same_name(name, "Host")) {
            if (has_host) return std::unexpected(invalid("`Host` is given twice"));
            has_host = true;
        } else if (same_name(name, "Expect")) {
            if (same_name(value, "100-continue")) request.expects_continue = true;
        }
        request.headers.emplace_back(name, value);
    }
    if (has_coding && !request.chunked)
        return std::unexpected(
            Refusal{501, "invalid request: only the chunked transfer coding is served"});
    if (request.chunked && request.length)
        return std::unexpected(invalid("both `Content-Length` and `Transfer-Encoding` are given"));
    if (close) request.keep_alive = false;
    if (keep && !close) request.keep_alive = true;
    // Chunks are not HTTP/1.0's framing: what follows the body cannot be trusted.
    if (request.chunked && request.minor == 0) request.keep_alive = false;
    return request;
}

std::expected<std::uint64_t, std::string> event_index(std::string_view value) {
    auto text = core::text::trim(value);
    if (auto index = core::text::unsigned_number(text)) return *index;
    return std::unexpected(fmt::format("`Last-Event-ID` must be an event index, not `{}`", text));
}

Chunked::Step Chunked::feed(std::string_view input, std::string& body, std::size_t limit) {
    Step step;
    auto fail = [&](Status status) {
        step.status = status;
        return step;
    };
    while (step.used < input.size() && state_ != State::Done) {
        auto rest = input.substr(step.used);
        switch (state_) {
            case State::Size:
            case State::Trailer: {
                auto end = rest.find('\n');
                auto piece = rest.substr(0, end);
                std::size_t bound = state_ == State::Size ? line_limit : trailer_limit - trailer_;
                if (line_.size() + piece.size() > bound) return fail(Status::Invalid);
                line_.append(piece);
                step.used += piece.size();
                if (end == std::string_view::npos) break;
                step.used += 1;
                std::string_view line = line_;
                if (line.ends_with('\r')) line.remove_suffix(1);
                if (state_ == State::Trailer) {
                    trailer_ += line_.size() + 1;
                    if (line.empty())
                        state_ = State::Done;
                    else if (!field_value(line) || line.find(':') == std::string_view::npos ||
                             line.front() == ' ' || line.front() == '\t')
                        return fail(Status::Invalid);
                    line_.clear();
                    break;
                }
                // The size in hex digits, then extensions after `;`, which are skipped.
                auto digits = line.substr(0, line.find(';'));
                digits = trim_blanks(digits);
                if (digits.empty() || digits.size() > 15 ||
                    !std::ranges::all_of(digits,
                                         [](char c) {
                                             return (c >= '0' && c <= '9') ||
                                                    (lower(c) >= 'a' && lower(c) <= 'f');
                                         }) ||
                    !field_value(line))
                    return fail(Status::Invalid);
                std::uint64_t size = 0;
                for (char c : digits)
                    size = size * 16 +
                           static_cast<std::uint64_t>(c <= '9' ? c - '0' : lower(c) - 'a' + 10);
                line_.clear();
                if (size == 0) {
                    state_ = State::Trailer;
                } else {
                    if (size > limit - body.size()) return fail(Status::TooLarge);
                    left_ = size;
                    state_ = State::Data;
                }
                break;
            }
            case State::Data: {
                auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, rest.size()));
                body.append(rest.substr(0, n));
                left_ -= n;
                step.used += n;
                if (left_ == 0) state_ = State::DataEnd;
                break;
            }
            case State::DataEnd: {
                // CRLF, or a lone LF, after each chunk's data.
                if (line_.empty() && rest.front() == '\r') {
                    line_ = "\r";
                    step.used += 1;
                } else if (rest.front() == '\n') {
                    line_.clear();
                    step.used += 1;
                    state_ = State::Size;
                } else {
                    return fail(Status::Invalid);
                }
                break;
            }
            case State::Done:
                break;
        }
    }
    if (state_ == State::Done) step.status = Status::Done;
    return step;
}

}  // namespace korvel::serve::http::request
