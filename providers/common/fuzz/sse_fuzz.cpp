// Fuzzes the event-stream parser: a stream fed in pieces gives the events and the failure that
// it gives fed whole, whatever the pieces (byte by byte, and at places the input's own hash
// picks), with the normal limit on a line and with a small one.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fuzz/cuts.hpp"
#include "providers/common/sse_parser.hpp"

namespace {

namespace sse = provider_common::http::sse;

struct Outcome {
    std::vector<sse::Event> events;
    std::optional<sse::ParseFailure::Kind> failure;
    std::string description;
    std::optional<std::uint64_t> retry;

    bool operator==(const Outcome& other) const {
        if (events.size() != other.events.size()) return false;
        for (std::size_t i = 0; i < events.size(); ++i) {
            const auto& a = events[i];
            const auto& b = other.events[i];
            if (a.type != b.type || a.data != b.data || a.id != b.id) return false;
        }
        return failure == other.failure && description == other.description && retry == other.retry;
    }
};

void drain(sse::Parser& parser, Outcome& outcome) {
    while (auto item = parser.next()) {
        if (outcome.failure) std::abort();  // nothing comes after a failure
        if (*item) {
            outcome.events.push_back(**item);
        } else {
            outcome.failure = item->error().kind;
            outcome.description = item->error().description;
            if (outcome.description.empty()) std::abort();
        }
    }
}

// Feeds the pieces that end at `cuts` (ascending), then the rest.
Outcome feed(std::string_view text, const std::vector<std::size_t>& cuts, std::size_t limit) {
    sse::Parser parser(limit);
    Outcome outcome;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        parser.feed(text.substr(from, cut - from));
        drain(parser, outcome);
        from = cut;
    }
    parser.feed(text.substr(from));
    parser.finish();
    drain(parser, outcome);
    if (!parser.ended()) std::abort();
    outcome.retry = parser.reconnection_time();
    return outcome;
}

void show(const char* name, const Outcome& outcome) {
    std::fprintf(stderr, "%s: %zu events", name, outcome.events.size());
    if (outcome.failure)
        std::fprintf(stderr, ", then failure %d (%s)", static_cast<int>(*outcome.failure),
                     outcome.description.c_str());
    std::fprintf(stderr, "\n");
}

[[noreturn]] void broken(const char* what, std::size_t limit, const Outcome& whole,
                         const Outcome& pieces) {
    std::fprintf(stderr, "%s, with a limit of %zu bytes\n", what, limit);
    show("whole", whole);
    show("in pieces", pieces);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto bytes = fuzz::every_byte(text.size());
    auto hashed = fuzz::hashed_cuts(text);
    for (std::size_t limit : {sse::event_limit, std::size_t{64}}) {
        Outcome whole = feed(text, {}, limit);
        Outcome each = feed(text, bytes, limit);
        Outcome pieces = feed(text, hashed, limit);
        if (!(pieces == each))
            broken("fed in pieces differs from byte by byte", limit, each, pieces);
        if (!(each == whole)) broken("fed in pieces differs from whole", limit, whole, each);
    }
    return 0;
}
