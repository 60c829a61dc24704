#include "extensions/status/src/responses.hpp"

#include <chrono>
#include <functional>

#include <fmt/format.h>

#include "core/saturating.hpp"

namespace status::responses {

namespace {

using core::session::Event;

void combine(std::size_t& seed, std::size_t hash) {
    seed ^= hash + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

core::Duration Response::elapsed() const {
    if (latest <= started) return {};
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(latest - started).count();
    return {static_cast<std::uint64_t>(nanos / 1'000'000'000),
            static_cast<std::uint32_t>(nanos % 1'000'000'000)};
}

std::size_t Responses::PathHash::operator()(const Path& path) const {
    std::size_t seed = path.size();
    for (const auto& id : path)
        combine(seed, std::hash<std::string>{}(id));
    return seed;
}

std::size_t Responses::ModelHash::operator()(
    const std::pair<std::string, std::string>& model) const {
    std::size_t seed = std::hash<std::string>{}(model.first);
    combine(seed, std::hash<std::string>{}(model.second));
    return seed;
}

void add(core::session::Usage& total, const core::session::Usage& usage) {
    total.input = core::saturating_add(total.input, usage.input);
    total.output = core::saturating_add(total.output, usage.output);
    total.cache_read = core::saturating_add(total.cache_read, usage.cache_read);
    total.cache_write = core::saturating_add(total.cache_write, usage.cache_write);
    total.reasoning = core::saturating_add(total.reasoning, usage.reasoning);
    if (usage.cost) total.cost = total.cost.value_or(0) + *usage.cost;
}

std::uint64_t tokens(const core::session::Usage& usage) {
    return core::saturating_sum(usage.input, usage.output, usage.cache_read, usage.cache_write);
}

void Responses::feed(std::size_t position, core::Time time, const Event& event) {
    // Task events extend the path while they are fed: the list keeps its room for the next.
    scratch_.clear();
    feed_in(scratch_, position, time, event);
}

void Responses::append(const std::string& provider, const std::string& model,
                       const std::string& variant, const core::session::Usage& usage,
                       const Path& path, std::size_t position, core::Time time, bool excluded,
                       bool ended) {
    responses_.push_back({usage, fmt::format("{}/{}:{}", provider, model, variant), path, time,
                          time, position, excluded, ended});
}

const Responses::Conversation* Responses::find(const Path& path) const {
    if (path.empty()) return &main_;
    auto found = tasks_.find(path);
    return found == tasks_.end() ? nullptr : &found->second;
}

Response* Responses::open_at(const Path& path) {
    const Conversation* conversation = find(path);
    return conversation && conversation->open ? &responses_[*conversation->open] : nullptr;
}

void Responses::feed_in(Path& path, std::size_t position, core::Time time, const Event& event) {
    // The kinds in the order of how often they come: streamed pieces of answers first.
    const auto& kind = event.kind;
    if (const auto* response = std::get_if<Event::Response>(&kind)) {
        if (Response* open = open_at(path)) {
            add(open->usage, response->usage);
            open->latest = time;
        }
    } else if (const auto* completion = std::get_if<Event::Completion>(&kind)) {
        if (Response* open = open_at(path)) {
            add(open->usage, completion->usage);
            open->latest = time;
            open->ended = true;
        }
    } else if (const auto* task = std::get_if<Event::Task>(&kind)) {
        path.push_back(task->id);
        feed_in(path, position, time, *task->event);
        path.pop_back();
    } else if (const auto* invocation = std::get_if<Event::Invocation>(&kind)) {
        auto known = windows_.find({invocation->provider, invocation->model});
        Conversation& conversation = at(path);
        conversation.window = known == windows_.end() ? std::nullopt : known->second;
        conversation.open = responses_.size();
        append(invocation->provider, invocation->model, invocation->variant, {}, path, position,
               time, false, false);
    } else if (const auto* prompt = std::get_if<Event::Prompt>(&kind)) {
        Window window = prompt->model.context_window;
        windows_.insert_or_assign({prompt->provider, prompt->model.name}, window);
        at(path).window = window;
    } else if (std::holds_alternative<Event::Interrupt>(kind)) {
        end(path);
    } else if (const auto* title = std::get_if<Event::Title>(&kind)) {
        if (const auto& generation = title->generation)
            append(generation->provider, generation->model, generation->variant, generation->usage,
                   path, position, time, true, true);
    } else if (const auto* compaction = std::get_if<Event::Compaction>(&kind)) {
        if (path.empty()) compactions_.push_back(position);
        append(compaction->provider, compaction->model, compaction->variant, compaction->usage,
               path, position, time, false, true);
    } else if (const auto* rollback = std::get_if<Event::Rollback>(&kind);
               rollback && path.empty()) {
        // Responses are created in the order of their positions.
        for (auto it = responses_.rbegin(); it != responses_.rend(); ++it) {
            if (it->index < rollback->to) break;
            it->excluded = true;
        }
        while (!compactions_.empty() && compactions_.back() >= rollback->to)
            compactions_.pop_back();
    }
}

void Responses::end(const Path& path) {
    if (Response* open = open_at(path)) open->ended = true;
}

bool Responses::used() const {
    for (const auto& response : responses_)
        if (tokens(response.usage) > 0) return true;
    return false;
}

std::optional<ContextUse> Responses::context(const Path& path) const {
    if (responses_.empty()) return std::nullopt;
    std::optional<std::size_t> after;  // the main conversation restarts after its last compaction
    if (path.empty() && !compactions_.empty()) after = compactions_.back();
    ContextUse use;
    bool found = false;
    for (auto it = responses_.rbegin(); it != responses_.rend(); ++it) {
        if (after && it->index <= *after) break;
        if (it->path != path || it->excluded) continue;
        const auto& usage = it->usage;
        std::uint64_t sent = core::saturating_sum(usage.input, usage.cache_read, usage.cache_write);
        if (sent > 0) {
            use.tokens = core::saturating_add(sent, usage.output);
            found = true;
            break;
        }
        if (it->ended) use.at_least = true;
    }
    if (!found) return std::nullopt;
    if (const Conversation* conversation = find(path);
        conversation && conversation->window && *conversation->window != 0)
        use.window = conversation->window;
    return use;
}

Responses responses(const core::session::Session& session) {
    Responses out;
    for (std::size_t i = 0; i < session.events.size(); ++i)
        out.feed(i, session.events[i].first, session.events[i].second);
    return out;
}

}  // namespace status::responses
