#include "stores/local/sessions.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

#include "core/json/utf8.hpp"
#include "stores/local/event.hpp"
#include "stores/local/time.hpp"

namespace local::sessions {

namespace {

using core::store::Order;
using core::store::Page;
using core::store::SessionInfo;

constexpr std::size_t most_per_page = 1000;

std::string path_text(const std::filesystem::path& path) {
    return core::json::utf8::lossy(path.native());
}

std::string join(const std::vector<std::string_view>& parts, std::string_view separator) {
    std::string joined;
    for (auto part : parts) {
        if (!joined.empty()) joined += separator;
        joined += part;
    }
    return joined;
}

core::store::PromptModel model_of(const core::session::Event::Prompt& prompt) {
    return {prompt.provider, prompt.model.name, prompt.model.variant};
}

// The prompts' facts from the texts of the first and the last prompt event, when there are
// such events.
std::expected<SessionInfo::Prompts, std::string> prompts(std::optional<std::string_view> first,
                                                         std::optional<std::string_view> last) {
    using Prompt = core::session::Event::Prompt;
    SessionInfo::Prompts found;
    for (auto [text, is_first] : {std::pair{first, true}, std::pair{last, false}}) {
        if (!text) continue;
        auto event = local::event::decode(*text);
        if (!event) return std::unexpected(event.error().render());
        auto* prompt = std::get_if<Prompt>(&event->kind);
        if (!prompt) continue;
        if (is_first)
            found.first_text = prompt->text;
        else
            found.last_model = model_of(*prompt);
    }
    return found;
}

// The row of a listing: rowid, id, created_at, title, directory, first prompt, last prompt.
Result<SessionInfo> read_info(const sqlite::Statement& row) {
    auto id = TRY(row.text(1));
    auto created = TRY(row.integer(2));
    auto title = TRY(row.optional_text(3));
    auto directory = TRY(row.optional_text(4));
    // A prompt event of another type is one that does not read, as a text that is not JSON.
    auto first = row.optional_text(5);
    auto last = row.optional_text(6);
    std::expected<SessionInfo::Prompts, std::string> facts =
        !first  ? std::unexpected(first.error().text())
        : !last ? std::unexpected(last.error().text())
                : prompts(*first, *last);
    std::optional<std::filesystem::path> folder;
    if (directory) folder = std::filesystem::path(*directory);
    return SessionInfo{std::move(id), local::time::decode(created), std::move(title),
                       std::move(folder), std::move(facts)};
}

}  // namespace

std::optional<PageToken> parse_token(std::string_view token) {
    auto colon = token.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto number = token.substr(0, colon);
    bool negative = false;
    if (!number.empty() && (number[0] == '+' || number[0] == '-')) {
        negative = number[0] == '-';
        number.remove_prefix(1);
    }
    if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    // Read as a magnitude first so that the most negative value is reachable.
    std::uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), magnitude);
    if (error != std::errc{} || end != number.data() + number.size()) return std::nullopt;
    constexpr std::uint64_t most = std::uint64_t(INT64_MAX);
    if (magnitude > most + (negative ? 1 : 0)) return std::nullopt;
    std::int64_t value =
        negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return PageToken{value, std::string(token.substr(colon + 1))};
}

Result<core::session::Session> create(sqlite::Connection& db) {
    auto now = std::chrono::system_clock::now();
    auto id = TRY(db.read_text(
        "INSERT INTO sessions (id, created_at) VALUES (lower(hex(randomblob(16))), ?1) RETURNING "
        "id",
        {local::time::encode(now)}));
    return core::session::Session{std::move(id), {}, now};
}

Result<Page<SessionInfo>> list(sqlite::Connection& db, const core::store::SessionQuery& query) {
    if (query.limit == 0) return Page<SessionInfo>{};
    bool newest_first = query.order == Order::NewestFirst;
    std::vector<std::string_view> conditions;
    std::vector<sqlite::Value> values;
    if (query.id_prefix) {
        conditions.push_back("substr(id, 1, length(?)) = ?");
        values.emplace_back(*query.id_prefix);
        values.emplace_back(*query.id_prefix);
    }
    if (query.created_after) {
        conditions.push_back("created_at >= ?");
        values.emplace_back(local::time::encode(*query.created_after));
    }
    if (query.created_before) {
        conditions.push_back("created_at < ?");
        values.emplace_back(local::time::encode(*query.created_before));
    }
    if (query.directory) {
        conditions.push_back("directory = ?");
        values.emplace_back(path_text(*query.directory));
    }
    if (query.page) {
        auto token = parse_token(*query.page);
        if (!token) return fail(fmt::format("invalid page token `{}`", *query.page));
        conditions.push_back(newest_first ? "(created_at, id) < (?, ?)"
                                          : "(created_at, id) > (?, ?)");
        values.emplace_back(token->created_at);
        values.emplace_back(std::move(token->id));
    }
    std::string where = conditions.empty() ? "" : "WHERE " + join(conditions, " AND ");
    std::size_t size = std::min(query.limit, most_per_page);
    values.emplace_back(static_cast<std::int64_t>(size + 1));
    std::string_view direction = newest_first ? "DESC" : "ASC";
    // The page's rows are chosen first, and then the two prompt events of each are found
    // through the session's kept positions: the cost of a page follows its rows, not their
    // events.
    auto sql = fmt::format(
        "SELECT place, id, created_at, title, directory, first.event, last.event FROM "
        "(SELECT rowid AS place, id, created_at, title, directory, first_prompt, last_prompt FROM "
        "sessions {0} ORDER BY created_at {1}, id {1} LIMIT ?) AS page LEFT JOIN events AS first "
        "ON first.session = id AND first.position = first_prompt LEFT JOIN events AS last ON "
        "last.session = id AND last.position = last_prompt ORDER BY created_at {1}, id {1}",
        where, direction);

    auto statement = TRY(db.prepare(sql));
    TRY_VOID(statement.bind(values));
    Page<SessionInfo> page;
    std::optional<PageToken> last;
    for (std::size_t rows = 0; TRY(statement.step()); ++rows) {
        if (rows == size) {
            if (last) page.next = fmt::format("{}:{}", last->created_at, last->id);
            break;
        }
        auto id = statement.text(1);
        auto created = statement.integer(2);
        if (id && created) last = PageToken{*created, *id};
        auto info = read_info(statement);
        if (!info) {
            auto name = id ? *id : fmt::format("row {}", TRY(statement.integer(0)));
            page.unreadable.push_back(
                {id ? std::optional(*id) : std::nullopt, std::move(name), info.error().text()});
            continue;
        }
        page.items.push_back(std::move(*info));
    }
    return page;
}

Result<std::optional<Stored>> read(sqlite::Connection& db, const std::string& id) {
    auto reading = TRY(sqlite::Transaction::begin(db, "BEGIN DEFERRED"));
    Stored stored{id, 0, std::nullopt, {}};
    {
        auto session = TRY(db.prepare("SELECT created_at FROM sessions WHERE id = ?1"));
        TRY_VOID(session.bind(std::vector<sqlite::Value>{id}));
        if (!TRY(session.step())) return std::nullopt;
        // A value of another type is only a reading fault: the caller is told, and the first
        // event's time stands in for it below.
        if (auto created = session.integer(0))
            stored.created = *created;
        else
            stored.created_fault = created.error().text();
        while (TRY(session.step())) {
        }
    }
    auto statement = TRY(db.prepare(
        "SELECT position, time, event FROM events WHERE session = ?1 ORDER BY position"));
    TRY_VOID(statement.bind(std::vector<sqlite::Value>{id}));
    bool dated = !stored.created_fault;
    while (TRY(statement.step())) {
        Stored::Row row{TRY(statement.integer(0)), 0, {}, std::nullopt};
        // A column of another type makes the row an event that cannot be read, as a text that
        // is not JSON does, instead of a session that cannot be read.
        auto time = statement.integer(1);
        auto event = statement.view(2);
        if (time) row.time = *time;
        if (event) row.event = std::string(*event);
        if (!time || !event) row.fault = (time ? event.error() : time.error()).text();
        if (time && !dated) {
            stored.created = *time;
            dated = true;
        }
        stored.rows.push_back(std::move(row));
    }
    return stored;
}

namespace {

// The row's event, or why it cannot be read.
core::Result<core::session::Event> event_of(const Stored::Row& row) {
    if (row.fault) return core::fail(*row.fault);
    return local::event::decode(row.event);
}

}  // namespace

Result<core::session::Session> decode(Stored stored) {
    core::session::Session session{stored.id, {}, local::time::decode(stored.created)};
    session.created_unreadable = std::move(stored.created_fault);
    session.events.reserve(stored.rows.size());
    session.positions.reserve(stored.rows.size());
    for (const auto& row : stored.rows) {
        auto event = event_of(row);
        if (!event) {
            return fail(fmt::format("invalid event {} of session {}: {}", row.position, stored.id,
                                    event.error().render()));
        }
        session.events.emplace_back(local::time::decode(row.time), std::move(*event));
        session.positions.push_back(static_cast<std::size_t>(row.position));
    }
    return session;
}

namespace {

using core::session::Event;

template <class... Kinds>
bool is(const Event& event) {
    return (std::holds_alternative<Kinds>(event.kind) || ...);
}

// Whether the event belongs to the turn of the prompt before it.
bool in_turn(const Event& event) {
    using E = Event;
    return is<E::ToolStart, E::ToolResult, E::Interrupt, E::Invocation, E::Response, E::Completion>(
        event);
}

// The kind that a damaged event's text still names: the stored form writes "type" first, so a
// text cut short or damaged further on still tells it.
std::optional<std::string_view> named_kind(std::string_view text) {
    auto skip = [&] {
        while (!text.empty() &&
               (text[0] == ' ' || text[0] == '\t' || text[0] == '\n' || text[0] == '\r'))
            text.remove_prefix(1);
    };
    auto take = [&](std::string_view token) {
        skip();
        if (!text.starts_with(token)) return false;
        text.remove_prefix(token.size());
        return true;
    };
    if (!take("{") || !take("\"type\"") || !take(":") || !take("\"")) return std::nullopt;
    auto end = text.find('"');
    if (end == std::string_view::npos) return std::nullopt;
    return text.substr(0, end);
}

// Whether a damaged row was a turn's prompt, so that the rest of its turn would answer a prompt
// the model never sees. Decided from the row itself and the events before it, never from those
// after it: events appended later (a turn continued without a prompt) must not change it.
bool was_prompt(const Stored::Row& row, const Event* before) {
    using E = Event;
    if (row.fault || named_kind(row.event) != "prompt") return false;
    return !before || is<E::Completion, E::Interrupt, E::Compaction>(*before);
}

}  // namespace

core::store::ReadableSession decode_readable(Stored stored) {
    core::store::ReadableSession readable{{stored.id, {}, local::time::decode(stored.created)}};
    auto& session = readable.session;
    session.created_unreadable = std::move(stored.created_fault);
    // Reserved whole: `before` below points into it.
    session.events.reserve(stored.rows.size());
    // The last event kept of a turn, and whether the events of a turn kept now would answer a
    // prompt the model never sees: one that is lost, or none at all.
    const Event* before = nullptr;
    bool prompt_lost = false;
    for (const auto& row : stored.rows) {
        auto event = event_of(row);
        if (!event) {
            session.unreadable.push_back(
                {static_cast<std::size_t>(row.position), event.error().render()});
            prompt_lost = prompt_lost || !before || was_prompt(row, before);
            continue;
        }
        bool turn = in_turn(*event) || is<Event::Prompt, Event::Compaction>(*event);
        if (prompt_lost && in_turn(*event)) continue;
        if (turn) prompt_lost = false;
        // A rollback's target is a store position; the events kept are counted instead.
        if (auto* rollback = std::get_if<Event::Rollback>(&event->kind)) {
            auto kept = std::ranges::lower_bound(session.positions, rollback->to, {},
                                                 [](const auto& position) { return *position; });
            rollback->to = static_cast<std::size_t>(kept - session.positions.begin());
        }
        session.events.emplace_back(local::time::decode(row.time), std::move(*event));
        session.positions.push_back(static_cast<std::size_t>(row.position));
        if (turn) before = &session.events.back().second;
    }
    return readable;
}

Result<std::optional<core::session::Session>> load(sqlite::Connection& db, const std::string& id) {
    auto stored = TRY(read(db, id));
    if (!stored) return std::nullopt;
    return TRY(decode(std::move(*stored)));
}

Result<std::optional<std::size_t>> last_position(sqlite::Connection& db, const std::string& id) {
    auto last = TRY(
        db.read_integer("SELECT coalesce(max(position), -1) FROM events WHERE session = ?1", {id}));
    if (last < 0) return std::nullopt;
    return static_cast<std::size_t>(last);
}

Result<std::size_t> append(sqlite::Connection& db, const std::string& id, core::Time time,
                           const core::session::Event& event) {
    auto text = local::event::encode(event);
    if (!text) {
        return fail(
            fmt::format("cannot encode an event of session {}: {}", id, text.error().render()));
    }
    auto writing = TRY(sqlite::Transaction::begin(db, "BEGIN DEFERRED"));
    // The next position is the highest plus one, which equals the number of events (positions
    // have no gaps) but is read with one seek instead of a count over the whole session.
    auto inserted = db.read_integer(
        "INSERT INTO events (session, position, time, event)\n     SELECT id, (SELECT "
        "coalesce(max(position) + 1, 0) "
        "FROM events WHERE session = ?1), ?2, ?3 FROM sessions WHERE id = ?1 "
        "RETURNING position",
        {id, local::time::encode(time), std::move(*text)});
    if (!inserted && inserted.error().no_rows())
        return fail(fmt::format("there is no session {}", id));
    if (!inserted) return std::unexpected(std::move(inserted).error());
    auto position = static_cast<std::size_t>(*inserted);
    using Event = core::session::Event;
    if (std::holds_alternative<Event::Prompt>(event.kind)) {
        TRY(
            db.run("UPDATE sessions SET last_prompt = (SELECT max(position) FROM events WHERE "
                   "session = ?1), first_prompt = coalesce(first_prompt, (SELECT max(position) "
                   "FROM events WHERE session = ?1)) WHERE id = ?1",
                   {id}));
    } else if (auto* rollback = std::get_if<Event::Rollback>(&event.kind)) {
        // The conversation's first prompt is gone when the rollback goes back past it; the next
        // prompt becomes the first.
        auto to = static_cast<std::int64_t>(
            std::min<std::uint64_t>(rollback->to, std::uint64_t(INT64_MAX)));
        TRY(db.run("UPDATE sessions SET first_prompt = NULL WHERE id = ?1 AND first_prompt >= ?2",
                   {id, to}));
    } else if (auto* changed = std::get_if<Event::WorkspaceChanged>(&event.kind)) {
        TRY(db.run("UPDATE sessions SET directory = ?2 WHERE id = ?1",
                   {id, path_text(changed->workspace.directory)}));
    } else if (auto* title = std::get_if<Event::Title>(&event.kind)) {
        TRY(db.run("UPDATE sessions SET title = ?2 WHERE id = ?1", {id, title->title}));
    }
    TRY_VOID(writing.commit());
    return position;
}

Result<bool> remove(sqlite::Connection& db, const std::string& id) {
    auto deleted = TRY(db.run("DELETE FROM sessions WHERE id = ?1", {id}));
    return deleted > 0;
}

}  // namespace local::sessions
