// Fuzzes the replay of the goals from a session: the input is a session in its stored form,
// one event a line (lines that are no event are skipped), replayed whole and fed to the tracker
// one event at a time.
//
// Invariants:
// - no crash, no hang; arguments that are not JSON or not what a goal tool takes are skipped;
// - the tracker fed event by event gives the goals that the whole session gives, built afresh
//   (`store`) and kept between calls (`current`, asked after every event);
// - the goals are bounded by the input: their JSON is at most 8 bytes per byte of input (and a
//   few kilobytes).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/session.hpp"
#include "extensions/goals/src/replay.hpp"
#include "stores/local/event.hpp"

namespace {

std::string state(const goals::store::Store& store) {
    return store.render_all().dump() + " next " + std::to_string(store.last_id() + 1);
}

[[noreturn]] void broken(const char* what, const std::string& expected, const std::string& got) {
    std::fprintf(stderr, "%s\nexpected: %s\ngot:      %s\n", what, expected.c_str(), got.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    core::session::Session session;
    for (std::size_t from = 0; from < text.size();) {
        auto end = text.find('\n', from);
        if (end == std::string_view::npos) end = text.size();
        auto event = local::event::decode(text.substr(from, end - from));
        if (event) session.events.emplace_back(core::Time{}, std::move(*event));
        from = end + 1;
    }
    // Arguments alone, as a recorded call holds them.
    (void)goals::replay::parse(text);

    auto whole = state(goals::replay::store(session));
    if (whole.size() > 8 * size + 4096)
        broken("the goals outgrow the input", "at most 8 bytes per byte", whole);
    goals::replay::Changes changes;
    std::string current;
    for (std::size_t i = 0; i < session.events.size(); ++i) {
        changes.feed(i, session.events[i].second);
        current = state(changes.current());
    }
    if (session.events.empty()) current = state(changes.current());
    auto fresh = state(changes.store());
    if (fresh != whole) broken("the tracker's goals differ from the whole session's", whole, fresh);
    if (current != whole)
        broken("the goals kept between calls differ from the whole session's", whole, current);
    return 0;
}
