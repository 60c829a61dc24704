// Fuzzes the terminal-input decoder: bytes fed in pieces (byte by byte, and at places the input's
// own hash picks) give the events they give fed whole; a scan never claims more bytes than it
// was given, nor none. What follows a paste's end marker in the same read is text by design, so
// every way of feeding ends a read after each end marker.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/fuzz/cuts.hpp"
#include "tui/src/event/decoder.hpp"

namespace {

namespace decoder = tui::event::decoder;

[[noreturn]] void broken(const char* what, std::string_view text) {
    std::fprintf(stderr, "%s; the bytes: %.*s\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
}

std::vector<tui::event::Event> feed(std::string_view bytes, const std::vector<std::size_t>& cuts) {
    decoder::Decoder decoder;
    std::vector<tui::event::Event> events;
    std::size_t from = 0;
    auto add = [&](std::vector<tui::event::Event> more) {
        for (auto& event : more)
            events.push_back(std::move(event));
    };
    for (std::size_t cut : cuts) {
        add(decoder.feed(bytes.substr(from, cut - from)));
        from = cut;
    }
    add(decoder.feed(bytes.substr(from)));
    if (decoder.has_pending_escape()) add(decoder.flush_escape());
    return events;
}

// `cuts` with a cut after each paste end marker of `bytes`, in order and without repeats.
std::vector<std::size_t> after_paste_ends(std::string_view bytes, std::vector<std::size_t> cuts) {
    constexpr std::string_view end = "\x1b[201~";
    for (auto at = bytes.find(end); at != std::string_view::npos; at = bytes.find(end, at + 1))
        if (at + end.size() < bytes.size()) cuts.push_back(at + end.size());
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    return cuts;
}

void check_scan(std::string_view bytes) {
    if (bytes.empty()) return;
    std::vector<decoder::Scan> scans{decoder::token(bytes)};
    if (bytes[0] == '\x1b') scans.push_back(decoder::escape(bytes));
    for (const auto& scan : scans) {
        std::size_t length = std::visit(
            [](const auto& kind) -> std::size_t {
                if constexpr (requires { kind.length; })
                    return kind.length;
                else
                    return 1;  // incomplete: no length
            },
            scan);
        if (length == 0 || length > bytes.size()) broken("a scan of no bytes or too many", bytes);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check_scan(bytes);
    auto each = after_paste_ends(bytes, fuzz::every_byte(bytes.size()));
    auto hashed = after_paste_ends(bytes, fuzz::hashed_cuts(bytes, 12));
    auto whole = feed(bytes, after_paste_ends(bytes, {}));
    if (feed(bytes, each) != whole) broken("byte by byte differs from whole", bytes);
    if (feed(bytes, hashed) != whole) broken("in pieces differs from whole", bytes);
    return 0;
}
