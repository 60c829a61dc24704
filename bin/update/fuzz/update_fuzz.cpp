// Fuzzes what the updater reads from the download endpoint and how it decides: the information
// file ("i", its text), two version texts ("v", one a line) and the SHA-256 of a download
// ("h", the bytes). The input's first byte picks the reader.
//
// Invariants: no reader fails but as a value, and no message holds a raw control character;
// an information file that is taken has a valid checksum; forcing always installs, and the same
// checksum (in any case) is always identical otherwise; of two versions with other checksums,
// one is newer exactly when the other is older, and a version is the same as itself; a digest
// fed in pieces (through a writer that takes part of each piece) is the digest of the whole.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bin/update/checksum.hpp"
#include "bin/update/plan.hpp"
#include "bin/update/remote.hpp"

namespace {

namespace plan = korvel::update::plan;
namespace remote = korvel::update::remote;
namespace checksum = korvel::update::checksum;

constexpr std::string_view address = "https://h/download/korvel-linux-x86_64.info";
constexpr std::string_view installed_sum =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

[[noreturn]] void broken(std::string_view what, std::string_view text) {
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(what.size()), what.data(),
                 static_cast<int>(text.size()), text.data());
    std::abort();
}

void check_message(const core::Error& error) {
    auto message = error.render();
    if (message.empty()) broken("a failure without a message", "");
    for (unsigned char c : message)
        if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f)
            broken("a message with a raw control character", message);
}

std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

void check_info(std::string_view text) {
    auto info = remote::read_info(text, address);
    if (!info) {
        check_message(info.error());
        return;
    }
    if (!checksum::valid(info->sha256)) broken("a checksum that is not valid", info->sha256);
    for (const auto& installed : {plan::Installed{"0.0.87", std::string(installed_sum)},
                                  plan::Installed{info->version, upper(info->sha256)}}) {
        for (auto mode : {plan::Mode::Normal, plan::Mode::SkipVersionCheck, plan::Mode::Force}) {
            auto outcome = plan::decide(installed, *info, mode);
            if (!outcome) {
                check_message(outcome.error());
                continue;
            }
            if (mode == plan::Mode::Force && *outcome != plan::Outcome::Install)
                broken("forcing did not install", info->version);
            if (mode != plan::Mode::Force && plan::same_checksum(installed.sha256, info->sha256) !=
                                                 (*outcome == plan::Outcome::Identical))
                broken("the same checksum is not identical, or another one is", info->sha256);
        }
    }
}

void check_versions(std::string_view text) {
    auto line = text.find('\n');
    std::string a(text.substr(0, line));
    std::string b(line == std::string_view::npos ? a : std::string(text.substr(line + 1)));
    remote::Info published{a, std::string(64, 'a')};
    plan::Installed installed{b, std::string(64, 'b')};
    auto forward = plan::decide(installed, published, plan::Mode::Normal);
    auto backward =
        plan::decide({a, std::string(64, 'a')}, {b, std::string(64, 'b')}, plan::Mode::Normal);
    if (forward.has_value() != backward.has_value()) broken("a decision one way only", text);
    if (!forward) {
        check_message(forward.error());
        check_message(backward.error());
        return;
    }
    using O = plan::Outcome;
    bool mirrored = (*forward == O::Install && *backward == O::Older) ||
                    (*forward == O::Older && *backward == O::Install) ||
                    (*forward == O::SameVersion && *backward == O::SameVersion);
    if (!mirrored) broken("versions compared one way differ the other way", text);
    auto self = plan::decide({a, std::string(64, 'b')}, published, plan::Mode::Normal);
    if (!self || *self != O::SameVersion) broken("a version that is not the same as itself", a);
}

// Takes at most `most` bytes of each write.
struct Partial {
    std::string* taken;
    std::size_t most;
    std::expected<std::size_t, std::error_code> write(std::string_view bytes) {
        auto n = std::min(bytes.size(), most);
        taken->append(bytes.substr(0, n));
        return n;
    }
};

void check_digest(std::string_view bytes) {
    checksum::Sha256 whole;
    whole.update(bytes);
    auto expected = whole.finish();
    if (!checksum::valid(expected)) broken("a digest that is not valid", expected);

    std::string taken;
    checksum::Hashing<Partial> hashing(Partial{&taken, 1 + bytes.size() % 7});
    std::uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : bytes)
        hash = (hash ^ c) * 1099511628211ull;
    std::string_view rest = bytes;
    while (!rest.empty()) {
        hash = hash * 6364136223846793005ull + 1442695040888963407ull;
        auto piece = rest.substr(0, 1 + (hash >> 33) % 64);
        while (!piece.empty()) {
            auto written = hashing.write(piece);
            if (!written) broken("a write that failed", "");
            piece.remove_prefix(*written);
            rest.remove_prefix(*written);
        }
    }
    if (taken != bytes) broken("the writer was not given the bytes", "");
    if (hashing.finish() != expected) broken("a digest in pieces differs", expected);
    if (!plan::same_checksum(expected, upper(expected))) broken("a checksum differs by case", "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (text.empty()) return 0;
    char kind = text.front();
    text.remove_prefix(1);
    if (kind == 'i')
        check_info(text);
    else if (kind == 'v')
        check_versions(text);
    else if (kind == 'h')
        check_digest(text);
    return 0;
}
