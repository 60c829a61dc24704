#include "bin/serve/http/guard.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace korvel::serve::http::guard {

namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

bool listed(const std::vector<std::string>& list, std::string_view text) {
    return std::ranges::any_of(list, [&](const std::string& entry) { return same(entry, text); });
}

// Equal texts, in a time that depends on their lengths only.
bool constant_time_equal(std::string_view a, std::string_view b) {
    unsigned char differ = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
        auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
        differ |= static_cast<unsigned char>(x ^ y);
    }
    return differ == 0;
}

}  // namespace

bool loopback(std::string_view address) {
    if (address == "::1") return true;
    int parts = 0;
    int first = -1;
    for (std::string_view rest = address;; ++parts) {
        auto dot = rest.find('.');
        std::string_view octet = rest.substr(0, dot);
        int value = 0;
        auto [end, error] = std::from_chars(octet.data(), octet.data() + octet.size(), value);
        if (octet.empty() || error != std::errc() || end != octet.data() + octet.size() ||
            value > 255)
            return false;
        if (first < 0) first = value;
        if (dot == std::string_view::npos) break;
        rest = rest.substr(dot + 1);
    }
    return parts == 3 && first == 127;
}

Guard::Guard(std::string_view address, std::uint16_t port, const std::vector<std::string>& allowed,
             std::optional<std::string> token)
    : token_(std::move(token)) {
    std::vector<std::string> hosts;
    for (const char* name : {"localhost", "127.0.0.1", "[::1]"})
        hosts.push_back(fmt::format("{}:{}", name, port));
    if (port == 80)
        for (const char* name : {"localhost", "127.0.0.1", "[::1]"})
            hosts.emplace_back(name);
    for (const auto& host : hosts)
        origins_.push_back("http://" + host);
    for (std::string origin : allowed) {
        while (origin.ends_with('/'))
            origin.pop_back();
        origins_.push_back(std::move(origin));
    }
    if (loopback(address)) hosts_ = std::move(hosts);
}

std::optional<std::string> Guard::refuse(const std::optional<std::string>& host,
                                         const std::optional<std::string>& origin) const {
    if (hosts_) {
        std::string_view named = host ? std::string_view(*host) : std::string_view();
        if (!listed(*hosts_, named)) return fmt::format("the host `{}` is not served", named);
    }
    if (!origin || listed(origins_, *origin)) return std::nullopt;
    return fmt::format("the origin `{}` is not allowed (allow it with `--allow-origin {}`)",
                       *origin, *origin);
}

bool Guard::admits(const std::optional<std::string>& authorization) const {
    if (!token_) return true;
    constexpr std::string_view scheme = "Bearer ";
    if (!authorization || authorization->size() < scheme.size() ||
        !same(std::string_view(*authorization).substr(0, scheme.size()), scheme))
        return false;
    return constant_time_equal(std::string_view(*authorization).substr(scheme.size()), *token_);
}

}  // namespace korvel::serve::http::guard
