// Fuzzes the WebSocket frame reader of the DevTools connection: the input is the byte stream
// after the handshake. Read in pieces (byte by byte, and at places the input's own hash picks),
// it gives the messages and the failure that it gives read whole; a text message is valid UTF-8
// and within the message limit, a ping within the control-frame limit; nothing follows a close
// or a failure; and no allocation while reading is larger than a small multiple of the input
// (a frame's announced length takes memory only as its bytes arrive).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/fuzz/cuts.hpp"
#include "core/json/utf8.hpp"
#include "extensions/browser/src/websocket.hpp"

// The sanitizer runtime's allocation hooks (g++ ships no header that declares them).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void*));

namespace {

namespace ws = browser::websocket;

// The largest block allocated while `counting`.
bool counting = false;
std::size_t largest = 0;

void on_malloc(const volatile void*, std::size_t size) {
    if (counting && size > largest) largest = size;
}
void on_free(const volatile void*) {}

struct Outcome {
    std::vector<std::string> messages;  // "text:…", "ping:…", "close"
    std::string failure;
    bool operator==(const Outcome&) const = default;
};

// Reads the stream handed out in the pieces that end at `cuts` (ascending), then the rest.
Outcome read(std::string_view bytes, const std::vector<std::size_t>& cuts) {
    std::size_t at = 0, next_cut = 0;
    ws::Input input(
        ws::Source([&](std::span<char> buffer) -> std::expected<std::size_t, std::error_code> {
            while (next_cut < cuts.size() && cuts[next_cut] <= at)
                ++next_cut;
            std::size_t end = next_cut < cuts.size() ? cuts[next_cut] : bytes.size();
            std::size_t n = std::min(buffer.size(), end - at);
            std::copy_n(bytes.data() + at, n, buffer.data());
            at += n;
            return n;
        }));
    ws::Reader reader(std::move(input));
    Outcome outcome;
    for (;;) {
        auto message = reader.read();
        if (!message) {
            outcome.failure = message.error().render();
            if (outcome.failure.empty()) std::abort();
            break;
        }
        if (auto* text = std::get_if<ws::Message::Text>(&*message)) {
            if (!core::json::utf8::valid(text->text) || text->text.size() > ws::message_limit)
                std::abort();
            outcome.messages.push_back("text:" + text->text);
        } else if (auto* ping = std::get_if<ws::Message::Ping>(&*message)) {
            if (ping->payload.size() > ws::control_limit) std::abort();
            outcome.messages.push_back("ping:" + ping->payload);
        } else {
            outcome.messages.push_back("close");
            break;
        }
        // Every frame takes at least two bytes.
        if (outcome.messages.size() > bytes.size()) std::abort();
    }
    return outcome;
}

[[noreturn]] void broken(const char* what, const Outcome& first, const Outcome& second) {
    std::fprintf(stderr, "%s\n", what);
    for (const auto* outcome : {&first, &second})
        std::fprintf(stderr, "  %zu messages, then \"%s\"\n", outcome->messages.size(),
                     outcome->failure.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool hooked = (__sanitizer_install_malloc_and_free_hooks(on_malloc, on_free), true);
    (void)hooked;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto each = fuzz::every_byte(bytes.size());
    auto hashed = fuzz::hashed_cuts(bytes);

    largest = 0;
    counting = true;
    Outcome whole = read(bytes, {});
    counting = false;
    // Four times the input, and the first piece of room a frame gets before its bytes arrive.
    if (largest > 4 * size + (std::size_t{1} << 18)) {
        std::fprintf(stderr, "a block of %zu bytes allocated for %zu bytes of input\n", largest,
                     size);
        std::abort();
    }
    Outcome one_by_one = read(bytes, each);
    Outcome pieces = read(bytes, hashed);
    if (!(one_by_one == whole)) broken("read byte by byte differs from whole", whole, one_by_one);
    if (!(pieces == whole)) broken("read in pieces differs from whole", whole, pieces);
    return 0;
}
