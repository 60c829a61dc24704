#include "extensions/status/src/commands/report.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "extensions/common/command.hpp"
#include "extensions/common/view.hpp"
#include "extensions/common/view/meter.hpp"
#include "extensions/status/src/format.hpp"
#include "extensions/status/src/turn.hpp"

namespace status::commands::report {

namespace {

namespace view = extension_common::view;
using core::Color;
using core::Span;
using core::Spans;
using core::Style;

constexpr std::size_t label_width = 13;
constexpr std::size_t meter_width = 20;
constexpr std::size_t shown_turns = 60;

Span plain(std::string text) {
    return Span::text(std::move(text));
}
Span dim(std::string text) {
    return Span::text(std::move(text), Style{.dim = true});
}
Span bold(std::string text) {
    return Span::text(std::move(text), Style{.bold = true});
}
Span colored(std::string text, Color color) {
    return Span::text(std::move(text), Style{.color = color});
}

core::Duration plus(core::Duration a, core::Duration b) {
    std::uint32_t nanos = a.nanos + b.nanos;
    std::uint64_t carry = nanos >= 1'000'000'000 ? 1 : 0;
    std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    if (a.secs > max - b.secs || a.secs + b.secs > max - carry) return {max, 999'999'999};
    return {a.secs + b.secs + carry, static_cast<std::uint32_t>(nanos - carry * 1'000'000'000)};
}

double seconds(core::Duration duration) {
    return static_cast<double>(duration.secs) + duration.nanos / 1e9;
}

std::size_t characters(std::string_view text) {
    return static_cast<std::size_t>(
        std::ranges::count_if(text, [](char c) { return (c & 0xC0) != 0x80; }));
}

// Green below half of the window, yellow below four fifths, red from there on.
Color share_color(double share) {
    if (share < 0.5) return Color::Green;
    if (share < 0.8) return Color::Yellow;
    return Color::Red;
}

std::string percent(double share) {
    return std::to_string(format::whole(100 * share));
}

double share_of(const responses::ContextUse& use) {
    return static_cast<double>(use.tokens) / static_cast<double>(*use.window);
}

Spans context_row(const responses::Responses& responses) {
    auto use = responses.context({});
    Span tokens = plain(fmt::format("{}{} tokens", format::thousands(use ? use->tokens : 0),
                                    use && use->at_least ? "+" : ""));
    if (!use || !use->window) return row("Context", {}, {tokens});
    double share = share_of(*use);
    Color color = share_color(share);
    Span text =
        colored(fmt::format("{}% of {}", percent(share), format::compact(*use->window)), color);
    return row("Context", view::meter::gauge(share, meter_width, color),
               view::joined({{tokens}, {text}}));
}

std::vector<Spans> token_rows(const core::session::Usage& total) {
    struct Kind {
        const char* label;
        std::uint64_t total;
        Color color;
    };
    const Kind kinds[] = {
        {"Input", total.input, Color::Blue},
        {"Output", total.output, Color::Green},
        {"Cache read", total.cache_read, Color::Cyan},
        {"Cache write", total.cache_write, Color::Magenta},
        {"Reasoning", total.reasoning, Color::Yellow},
    };
    std::uint64_t most = 1;
    for (const auto& kind : kinds)
        most = std::max(most, kind.total);
    std::vector<Spans> rows;
    for (const auto& kind : kinds)
        rows.push_back(
            row(kind.label,
                view::meter::bar(static_cast<double>(kind.total) / static_cast<double>(most),
                                 meter_width, kind.color),
                {plain(format::thousands(kind.total))}));
    return rows;
}

std::optional<Spans> per_turn_row(const std::vector<double>& costs) {
    if (costs.empty()) return std::nullopt;
    std::size_t n = costs.size();
    std::size_t k = std::min(n, shown_turns);
    std::vector<double> shown(costs.end() - static_cast<std::ptrdiff_t>(k), costs.end());
    Spans count;
    if (n > shown_turns) count.push_back(dim(fmt::format("last {} of ", k)));
    count.push_back(plain(view::count(n, "turn", "turns")));
    double most = 0;
    for (double cost : shown)
        most = std::max(most, cost);
    return row("Per turn", {colored(view::meter::sparkline(shown), Color::Blue)},
               view::joined({count, {dim(fmt::format("max {}", format::dollars(most)))}}));
}

std::vector<Column> columns(const responses::Responses& responses) {
    std::vector<Column> out;
    std::unordered_map<std::string, std::size_t> by_label;
    for (const auto& response : responses.list()) {
        auto [found, added] = by_label.try_emplace(response.label, out.size());
        if (added) out.push_back(Column{{}, response.label, {}, 0, false});
        out[found->second].push_response(response);
    }
    return out;
}

std::vector<Conversation> conversations(const responses::Responses& responses) {
    std::vector<Conversation> out;
    // Keyed by the identifiers of the path's first `length` elements, each after its length.
    std::unordered_map<std::string, std::size_t> by_path;
    auto key = [](const responses::Path& path, std::size_t length) {
        std::string text;
        for (std::size_t i = 0; i < length; ++i)
            text += fmt::format("{}:{}", path[i].size(), path[i]);
        return text;
    };
    for (const auto& response : responses.list()) {
        auto whole = by_path.find(key(response.path, response.path.size()));
        if (whole == by_path.end()) {
            for (std::size_t length = 0; length <= response.path.size(); ++length) {
                auto [found, added] = by_path.try_emplace(key(response.path, length), out.size());
                if (!added) continue;
                responses::Path prefix(response.path.begin(),
                                       response.path.begin() + static_cast<std::ptrdiff_t>(length));
                auto context = responses.context(prefix);
                out.push_back(Conversation{{}, context, std::move(prefix), {}});
            }
            whole = by_path.find(key(response.path, response.path.size()));
        }
        Conversation& conversation = out[whole->second];
        if (std::ranges::find(conversation.models, response.label) == conversation.models.end())
            conversation.models.push_back(response.label);
        conversation.column.push_response(response);
    }
    return out;
}

std::vector<Spans> task_rows(const responses::Responses& responses) {
    auto all = conversations(responses);
    std::vector<Spans> rows;
    rows.push_back({});
    rows.push_back({bold("Tasks")});
    Spans main{bold("Main"), plain(" ")};
    auto spans = conversation_spans(all.front());
    main.insert(main.end(), spans.begin(), spans.end());
    rows.push_back(std::move(main));
    for (auto& tree_row : view::tree::rows(children(all, {})))
        rows.push_back(std::move(tree_row));
    return rows;
}

}  // namespace

void Column::push_response(const responses::Response& response) {
    ++count;
    responses::add(usage, response.usage);
    elapsed = plus(elapsed, response.elapsed());
    if (!response.usage.cost && responses::tokens(response.usage) > 0) incomplete = true;
}

Spans row(std::string_view label, const Spans& first, const Spans& second) {
    std::string padded(label);
    padded.append(label_width - std::min(label_width, characters(label)), ' ');
    Spans out{dim(std::move(padded))};
    out.insert(out.end(), first.begin(), first.end());
    if (!first.empty() && !second.empty()) out.push_back(plain("  "));
    out.insert(out.end(), second.begin(), second.end());
    return out;
}

Spans column_details(const Column& column) {
    double time = seconds(column.elapsed);
    std::string speed = "-";
    if (time > 0)
        speed = fmt::format(
            "{}/s",
            format::thousands(format::whole(static_cast<double>(column.usage.output) / time)));
    return view::joined({
        {plain(view::count(column.count, "response", "responses"))},
        {plain(format::time(column.elapsed.secs, column.elapsed.nanos))},
        {plain(std::move(speed))},
        {plain(format::price(column.usage.cost.value_or(0), column.incomplete))},
    });
}

Spans model_row(const Column& column) {
    Spans out{colored(column.label, Color::Cyan), dim(" · ")};
    auto details = column_details(column);
    out.insert(out.end(), details.begin(), details.end());
    return out;
}

Spans conversation_spans(const Conversation& conversation) {
    if (conversation.models.empty()) return {dim("no responses")};
    std::string models;
    for (const auto& model : conversation.models)
        models += (models.empty() ? "" : ", ") + model;
    Spans out{colored(std::move(models), Color::Cyan), dim(" · ")};
    auto details = column_details(conversation.column);
    out.insert(out.end(), details.begin(), details.end());
    if (const auto& use = conversation.context) {
        out.push_back(dim(" · "));
        out.push_back(
            plain(fmt::format("{}{}", format::compact(use->tokens), use->at_least ? "+" : "")));
        if (use->window) {
            double share = share_of(*use);
            out.push_back(colored(fmt::format(" ({}%)", percent(share)), share_color(share)));
        }
    }
    return out;
}

std::vector<extension_common::view::tree::Node> children(
    const std::vector<Conversation>& conversations, const responses::Path& path) {
    std::vector<extension_common::view::tree::Node> nodes;
    for (const auto& conversation : conversations) {
        const auto& own = conversation.path;
        if (own.size() != path.size() + 1 || !std::equal(path.begin(), path.end(), own.begin()))
            continue;
        std::string name;
        for (const auto& id : own)
            name += (name.empty() ? "" : ".") + id;
        Spans spans{bold("#" + name), plain(" ")};
        auto details = conversation_spans(conversation);
        spans.insert(spans.end(), details.begin(), details.end());
        nodes.push_back({std::move(spans), children(conversations, own)});
    }
    return nodes;
}

Spans report(const core::session::Session& session) {
    // One pass gives both the responses and the turns they fall into.
    responses::Responses responses;
    turn::Turns turns;
    for (std::size_t i = 0; i < session.events.size(); ++i) {
        const auto& [time, event] = session.events[i];
        turns.feed(event, responses.list().size());
        responses.feed(i, time, event);
    }
    auto all = columns(responses);
    if (all.empty()) return {dim("No model has responded yet.")};

    core::session::Usage total;
    bool incomplete = false;
    for (const auto& column : all) {
        responses::add(total, column.usage);
        incomplete = incomplete || column.incomplete;
    }

    std::vector<Spans> rows;
    rows.push_back(context_row(responses));
    rows.push_back({});
    for (auto& token_row : token_rows(total))
        rows.push_back(std::move(token_row));
    rows.push_back({});
    rows.push_back(row("Cost", {}, {plain(format::price(total.cost.value_or(0), incomplete))}));
    if (auto per_turn = per_turn_row(turns.costs(responses.list())))
        rows.push_back(std::move(*per_turn));
    rows.push_back({});
    for (const auto& column : all)
        rows.push_back(model_row(column));
    bool tasks = std::ranges::any_of(responses.list(),
                                     [](const auto& response) { return !response.path.empty(); });
    if (tasks)
        for (auto& task_row : task_rows(responses))
            rows.push_back(std::move(task_row));

    Spans view = view::rows(rows);
    view.erase(view.begin());  // the report starts with its first row, not a line break
    return view;
}

core::extension::command::CommandInfo Report::info() const {
    return {"usage", "Show the token usage of the session"};
}

std::unique_ptr<core::extension::command::CommandTask> Report::execute(
    const nlohmann::json&, const core::session::Session& session) {
    return extension_common::command::once("Usage", [view = report(session)]() mutable {
        return core::extension::command::CommandOutput{{}, std::move(view)};
    });
}

}  // namespace status::commands::report
