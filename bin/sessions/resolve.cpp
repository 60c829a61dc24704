/*
 * Turns what a user typed into one session identifier, then loads, claims or warns about that
 * session. `named` asks the store for candidates and `id` picks among them; `load` and `claimed`
 * both start from `named`, so they share its messages for blank, unknown and ambiguous text.
 * `latest` takes a directory instead and walks the store's pages until a session loads. Nothing is
 * kept between calls.
 */
#include "bin/sessions/resolve.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "bin/console/output.hpp"
#include "bin/store/shared.hpp"
#include "core/text.hpp"

namespace korvel::sessions::resolve {

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F)
                    out += fmt::format("\\u{{{:x}}}", byte);
                else
                    out += c;
        }
    }
    return out + "\"";
}

std::string unreadable(std::string_view id, const core::session::Unreadable& damaged) {
    return fmt::format("session `{}`: event {} cannot be read and is left out: {}", id,
                       damaged.position, core::text::escape_controls(damaged.reason));
}

std::vector<std::string> unreadable(const core::session::Session& session) {
    std::vector<std::string> texts;
    if (session.created_unreadable)
        texts.push_back(fmt::format(
            "session `{}`: its creation time cannot be read, and the time of its first event "
            "stands for it: {}",
            session.id, core::text::escape_controls(*session.created_unreadable)));
    for (const auto& damaged : session.unreadable)
        texts.push_back(unreadable(session.id, damaged));
    return texts;
}

void warn_unreadable(const core::session::Session& session) {
    for (const auto& text : unreadable(session))
        console::print_error(fmt::format("Warning: {}\n", text));
}

core::Result<std::string> id(const std::vector<std::string>& ids, std::string_view text) {
    // Every identifier starts with the empty text, so without this check an empty argument would
    // select the only saved session.
    if (core::text::is_blank(text))
        return core::fail(
            "session ID cannot be empty (use a full ID or unique prefix from `korvel session`)");
    std::vector<std::string> matches;
    for (const auto& candidate : ids) {
        // An exact match returns at once, even when longer identifiers begin with it: with abc1
        // and abc12, `abc1` gives abc1, while `abc` collects both and fails as ambiguous.
        if (candidate == text) return candidate;
        if (candidate.starts_with(text)) matches.push_back(candidate);
    }
    if (matches.empty())
        return core::fail(
            fmt::format("no saved session matches {} (see `korvel session`)", quoted(text)));
    if (matches.size() > 1)
        return core::fail(fmt::format(
            "session ID prefix {} is ambiguous (matches: {}); use a longer prefix or full ID",
            quoted(text), fmt::join(matches, ", ")));
    return matches.front();
}

core::Result<std::string> named(core::store::Store& store, std::string_view text) {
    auto ids = store::matching_sessions(store, text);
    if (!ids) return core::fail(std::move(ids).error());
    return id(*ids, text);
}

core::Result<core::session::Session> load(core::store::Store& store, std::string_view text) {
    auto chosen = TRY(named(store, text));
    auto loaded = store.load_readable(chosen);
    if (!loaded)
        return core::fail(
            fmt::format("cannot load session `{}`: {}", chosen, loaded.error().message));
    // Success without a value means the session went away after `named` found it, which is told
    // apart from a failed load.
    if (!*loaded)
        return core::fail(
            fmt::format("session `{}` no longer exists (see `korvel session`)", chosen));
    return std::move((*loaded)->session);
}

core::Result<Claimed> claimed(core::store::Store& store, std::string_view text) {
    auto chosen = TRY(named(store, text));
    auto claim = korvel::store::writer::claim(chosen);
    if (!claim) return core::fail(std::move(claim).error());
    // `chosen` is a full identifier, so the lookup that `load` repeats matches it exactly and
    // cannot turn ambiguous.
    return Claimed{std::move(*claim), TRY(load(store, chosen))};
}

core::Result<core::session::Session> latest(core::store::Store& store,
                                            const std::filesystem::path& directory,
                                            std::vector<Skipped>* skipped) {
    core::store::SessionQuery query{.directory = directory, .limit = 100};
    while (true) {
        auto page = store.sessions(query);
        if (!page) return core::fail(std::move(page).error().message);
        for (const auto& info : page->items) {
            // A damaged event leaves the rest of the session to continue.
            auto loaded = store.load_readable(info.id);
            if (loaded && *loaded) return std::move((*loaded)->session);
            // A session that vanished between the listing and the load gives success without a
            // value; it is passed over without an entry in `skipped`.
            if (!loaded && skipped) skipped->push_back({info.id, loaded.error().message});
        }
        if (!page->next) break;
        // The cursor moves the same query on to the next page; a page without one is the last.
        query.page = std::move(page->next);
    }
    return core::fail(fmt::format("no saved session continues in `{}` (see `korvel session`)",
                                  directory.string()));
}

}  // namespace korvel::sessions::resolve
