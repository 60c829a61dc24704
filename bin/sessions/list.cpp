/*
 * Prints saved sessions as a table, of one directory or of all. It gathers pages from the store
 * until the limit is reached or no page is left, turns each session into a row of cells, measures
 * the columns over all rows and only then writes the lines. A session whose prompts do not read
 * still gets a row, made from what can be loaded of it, and rows that the store could not read at
 * all are named in a closing note.
 */
#include "bin/sessions/list.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <set>
#include <span>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "bin/agent/recording.hpp"
#include "bin/sessions/date.hpp"
#include "bin/sessions/text.hpp"
#include "core/text.hpp"

namespace korvel::sessions::list {

namespace {

// Characters (Unicode scalar values) of UTF-8 text; fmt's widths estimate display columns.
std::size_t characters(std::string_view text) {
    // Counts the bytes that do not continue a character (10xxxxxx): "é" is C3 A9, of which only C3
    // counts, so 1.
    return std::ranges::count_if(
        text, [](char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; });
}

std::string title_cell(const core::store::SessionInfo& info,
                       const core::store::SessionInfo::Prompts& prompts) {
    // A stored title wins over the first prompt, even when no prompt exists.
    if (info.title) return text::single_line(*info.title, 80);
    if (!prompts.first_text) return "(no prompt)";
    auto cell = text::single_line(*prompts.first_text, 80);
    // A prompt that shortens to nothing still gets a visible cell, distinct from having no prompt.
    return cell.empty() ? "(empty prompt)" : cell;
}

std::string model_cell(const core::store::SessionInfo::Prompts& prompts) {
    if (!prompts.last_model) return "(no saved model)";
    const auto& model = *prompts.last_model;
    return text::single_line(fmt::format("{}/{}:{}", model.provider, model.name, model.variant),
                             std::nullopt);
}

// The prompts' facts, and the title's note, of a session whose prompt events do not read, from
// the events of it that do; none when nothing of it reads.
struct Readable {
    core::store::SessionInfo::Prompts prompts;
    std::string note;
};
// An error here is text for the row's title cell, not a failure of the listing: one broken session
// must not hide the others.
std::expected<Readable, std::string> readable(core::store::Store& store, const std::string& id) {
    auto loaded = store.load_readable(id);
    if (!loaded)
        return std::unexpected(
            fmt::format("[unreadable session; use `korvel session {} --delete` to remove]", id));
    // The listing holds no claim, so the session may have been deleted since its page was read.
    if (!*loaded) return std::unexpected("[session no longer exists]");
    const auto& session = (*loaded)->session;
    Readable found;
    using Prompt = core::session::Event::Prompt;
    // Only the first prompt that still reads is wanted; damage before it can make this a later one
    // than the session began with.
    for (const auto& entry : agent::conversation(session)) {
        if (const auto* prompt = std::get_if<Prompt>(&entry.event->kind)) {
            found.prompts.first_text = prompt->text;
            break;
        }
    }
    if (auto model = agent::model(session))
        found.prompts.last_model =
            core::store::PromptModel{model->first, model->second.name, model->second.variant};
    auto damaged = session.unreadable.size();
    found.note = fmt::format("({} damaged {})", damaged, damaged == 1 ? "event" : "events");
    return found;
}

// "1 session could not be read: {name}: {reason}", each row named once.
std::string unreadable_note(const std::vector<core::store::Unreadable>& rows) {
    std::vector<std::string> named;
    // Only filters repeats; the vector keeps the order. Names a, b, a count as 2 sessions, and a
    // keeps its first reason.
    std::set<std::string> seen;
    for (const auto& row : rows)
        if (seen.insert(row.name).second)
            named.push_back(fmt::format("{}: {}", text::plain(row.name), text::plain(row.reason)));
    return fmt::format("{} {} could not be read: {}\n", named.size(),
                       named.size() == 1 ? "session" : "sessions", fmt::join(named, "; "));
}

}  // namespace

// The cells must match the header in `list` in number and order: five with the directory, four
// without.
std::vector<std::string> row(core::store::Store& store, const core::store::SessionInfo& info,
                             bool with_directory) {
    auto id = text::plain(info.id);
    std::vector<std::string> cells = {id, date::utc(info.created)};
    std::string model, title;
    if (info.prompts) {
        model = model_cell(*info.prompts);
        title = title_cell(info, *info.prompts);
    } else if (auto found = readable(store, info.id); !found) {
        title = text::plain(found.error());
    } else {
        // Some of it reads: it can be continued, so the row says how much is damaged instead.
        model = model_cell(found->prompts);
        title = title_cell(info, found->prompts);
        // "Fix build" with two damaged events becomes "Fix build (2 damaged events)". Only a
        // stored title can come out empty here, since `title_cell` replaces a missing or empty
        // prompt.
        title = title.empty() ? found->note : title + " " + found->note;
    }
    cells.push_back(std::move(model));
    if (with_directory)
        cells.push_back(info.directory ? text::single_line(info.directory->string(), std::nullopt)
                                       : "(unknown)");
    cells.push_back(std::move(title));
    return cells;
}

core::Result<void> list(const Output& out, core::store::Store& store,
                        const std::optional<std::filesystem::path>& directory,
                        std::uint64_t limit) {
    std::vector<core::store::SessionInfo> sessions;
    std::vector<core::store::Unreadable> unreadable;
    std::optional<std::string> next;
    do {
        // Cannot wrap below zero: the first pass subtracts 0, and the loop repeats only while
        // fewer than `limit` are gathered. With a limit of 20 and 15 found, the next page asks for
        // 5.
        auto wanted = limit - sessions.size();
        core::store::SessionQuery query{
            .directory = directory,
            .page = next,
            .limit = static_cast<std::size_t>(
                std::min<std::uint64_t>(wanted, std::numeric_limits<std::size_t>::max())),
        };
        auto page = store.sessions(query);
        if (!page) return core::fail(std::move(page).error().message);
        std::ranges::move(page->items, std::back_inserter(sessions));
        std::ranges::move(page->unreadable, std::back_inserter(unreadable));
        // A page may bring fewer sessions than asked for and still have a successor, so the loop
        // goes by this and not by the page's size.
        next = std::move(page->next);
    } while (next && sessions.size() < limit);

    bool all = !directory;
    // No sessions with a page still to come can only mean a limit of 0; that case goes on to the
    // table and the note on older sessions.
    if (sessions.empty() && !next) {
        TRY_VOID(out(all ? "No saved sessions.\n"
                         : fmt::format("No saved sessions in {} (use --all to list the sessions "
                                       "of every directory).\n",
                                       text::plain(directory->string()))));
        if (!unreadable.empty()) TRY_VOID(out(unreadable_note(unreadable)));
        return {};
    }

    std::vector<std::vector<std::string>> lines;
    if (all)
        lines.push_back({"ID", "CREATED (UTC)", "MODEL", "DIRECTORY", "TITLE"});
    else
        lines.push_back({"ID", "CREATED (UTC)", "MODEL", "TITLE"});
    // Holds the limit even if a page brought more than asked; the surplus then counts as not shown
    // below.
    auto shown = static_cast<std::size_t>(std::min<std::uint64_t>(sessions.size(), limit));
    for (const auto& info : std::span(sessions).first(shown))
        lines.push_back(row(store, info, all));

    // The last column gets no width, as nothing follows it. The header is among the lines, so a
    // column is never narrower than its name.
    std::vector<std::size_t> widths(lines.front().size() - 1, 0);
    for (const auto& cells : lines)
        for (std::size_t column = 0; column < widths.size(); ++column)
            widths[column] = std::max(widths[column], characters(cells[column]));

    for (const auto& cells : lines) {
        std::string line;
        for (std::size_t column = 0; column < cells.size(); ++column) {
            if (column > 0) line += "  ";
            line += cells[column];
            // The width is the maximum over these same cells, so the difference is never negative:
            // an id of 6 characters in a column of 8 gets 2 spaces.
            if (column < widths.size())
                line.append(widths[column] - characters(cells[column]), ' ');
        }
        // An empty title would otherwise leave the line ending in the padding and gap before it.
        line.resize(core::text::trim_end(line).size());
        line += '\n';
        TRY_VOID(out(line));
    }
    if (next || sessions.size() > limit)
        TRY_VOID(out("… older sessions not shown (use --limit to show more)\n"));
    if (!unreadable.empty()) TRY_VOID(out(unreadable_note(unreadable)));
    return {};
}

}  // namespace korvel::sessions::list
