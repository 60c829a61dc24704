#include "stores/local/sessions.hpp"

#include <fmt/core.h>

#include <charconv>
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
    auto sql = fmt::format(
        "SELECT id, created_at, title, directory FROM sessions {} ORDER BY created_at {}, id {} "
        "LIMIT ?",
        where, direction, direction);

    auto statement = TRY(db.prepare(sql));
    TRY_VOID(statement.bind(values));
    Page<SessionInfo> page;
    std::optional<PageToken> last;
    while (TRY(statement.step())) {
        auto id = TRY(statement.text(0));
        auto created = TRY(statement.integer(1));
        auto title = TRY(statement.optional_text(2));
        auto directory = TRY(statement.optional_text(3));
        if (page.items.size() == size) {
            page.next = fmt::format("{}:{}", last->created_at, last->id);
            break;
        }
        last = PageToken{created, id};
        std::optional<std::filesystem::path> folder;
        if (directory) folder = std::filesystem::path(*directory);
        page.items.push_back(SessionInfo{std::move(id), local::time::decode(created),
                                         std::move(title), std::move(folder)});
    }
    return page;
}

Result<std::optional<Stored>> read(sqlite::Connection& db, const std::string& id) {
    auto reading = TRY(sqlite::Transaction::begin(db, "BEGIN DEFERRED"));
    auto created = db.read_integer("SELECT created_at FROM sessions WHERE id = ?1", {id});
    if (!created) {
        if (created.error().no_rows()) return std::nullopt;
        return std::unexpected(std::move(created).error());
    }
    Stored stored{id, *created, {}};
    auto statement = TRY(db.prepare(
        "SELECT position, time, event FROM events WHERE session = ?1 ORDER BY position"));
    TRY_VOID(statement.bind(std::vector<sqlite::Value>{id}));
    while (TRY(statement.step())) {
        auto position = TRY(statement.integer(0));
        auto time = TRY(statement.integer(1));
        stored.rows.push_back({position, time, std::string(TRY(statement.view(2)))});
    }
    return stored;
}

Result<core::session::Session> decode(Stored stored) {
    core::session::Session session{stored.id, {}, local::time::decode(stored.created)};
    session.events.reserve(stored.rows.size());
    for (const auto& row : stored.rows) {
        auto event = local::event::decode(row.event);
        if (!event) {
            return fail(fmt::format("invalid event {} of session {}: {}", row.position, stored.id,
                                    event.error().render()));
        }
        session.events.emplace_back(local::time::decode(row.time), std::move(*event));
    }
    return session;
}

Result<std::optional<core::session::Session>> load(sqlite::Connection& db, const std::string& id) {
    auto stored = TRY(read(db, id));
    if (!stored) return std::nullopt;
    return TRY(decode(std::move(*stored)));
}

Result<void> append(sqlite::Connection& db, const std::string& id, core::Time time,
                    const core::session::Event& event) {
    auto text = local::event::encode(event);
    if (!text) {
        return fail(
            fmt::format("cannot encode an event of session {}: {}", id, text.error().render()));
    }
    auto writing = TRY(sqlite::Transaction::begin(db, "BEGIN DEFERRED"));
    // The next position is the highest plus one, which equals the number of events (positions
    // have no gaps) but is read with one seek instead of a count over the whole session.
    auto inserted =
        TRY(db.run("INSERT INTO events (session, position, time, event)\n     SELECT id, (SELECT "
                   "coalesce(max(position) + 1, 0) "
                   "FROM events WHERE session = ?1), ?2, ?3 FROM sessions WHERE id = ?1",
                   {id, local::time::encode(time), std::move(*text)}));
    if (inserted == 0) return fail(fmt::format("there is no session {}", id));
    using Event = core::session::Event;
    if (auto* changed = std::get_if<Event::WorkspaceChanged>(&event.kind)) {
        TRY(db.run("UPDATE sessions SET directory = ?2 WHERE id = ?1",
                   {id, path_text(changed->workspace.directory)}));
    } else if (auto* title = std::get_if<Event::Title>(&event.kind)) {
        TRY(db.run("UPDATE sessions SET title = ?2 WHERE id = ?1", {id, title->title}));
    }
    return writing.commit();
}

Result<bool> remove(sqlite::Connection& db, const std::string& id) {
    auto deleted = TRY(db.run("DELETE FROM sessions WHERE id = ?1", {id}));
    return deleted > 0;
}

}  // namespace local::sessions
