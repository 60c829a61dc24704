#include "extensions/status/src/responses.hpp"

#include <chrono>
#include <functional>

#include <fmt/format.h>

namespace status::responses {

namespace {

using core::session::Event;

template <class... Visitors>
struct Overloaded : Visitors... {
    using Visitors::operator()...;
};

void combine(std::size_t& seed, std::size_t hash) {
    seed ^= hash + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

core::Duration between(core::Time from, core::Time to) {
    if (to <= from) return {};
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
    return {static_cast<std::uint64_t>(nanos / 1'000'000'000),
            static_cast<std::uint32_t>(nanos % 1'000'000'000)};
}

}  // namespace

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
    total.input += usage.input;
    total.output += usage.output;
    total.cache_read += usage.cache_read;
    total.cache_write += usage.cache_write;
    total.reasoning += usage.reasoning;
    if (usage.cost) total.cost = total.cost.value_or(0) + *usage.cost;
}

std::uint64_t tokens(const core::session::Usage& usage) {
    return usage.input + usage.output + usage.cache_read + usage.cache_write;
}

void Responses::feed(std::size_t position, core::Time time, const Event& event) {
    Path path;
    feed_in(path, position, time, event);
}

void Responses::append(const std::string& provider, const std::string& model,
                       const std::string& variant, const core::session::Usage& usage,
                       const Path& path, std::size_t position, core::Time time, bool excluded,
                       bool ended) {
    responses_.push_back({usage,
                          fmt::format("{}/{}:{}", provider, model, variant),
                          path,
                          {},
                          time,
                          position,
                          excluded,
                          ended});
}

void Responses::feed_in(Path& path, std::size_t position, core::Time time, const Event& event) {
    auto usage_of = [&](const core::session::Usage& usage) {
        auto found = open_.find(path);
        if (found == open_.end()) return false;
        Response& response = responses_[found->second];
        add(response.usage, usage);
        response.elapsed = between(response.started, time);
        return true;
    };
    std::visit(Overloaded{
                   [&](const Event::Prompt& prompt) {
                       Window window = prompt.model.context_window;
                       windows_.insert_or_assign({prompt.provider, prompt.model.name}, window);
                       path_windows_.insert_or_assign(path, window);
                   },
                   [&](const Event::Invocation& invocation) {
                       auto known = windows_.find({invocation.provider, invocation.model});
                       path_windows_.insert_or_assign(
                           path, known == windows_.end() ? std::nullopt : known->second);
                       open_.insert_or_assign(path, responses_.size());
                       append(invocation.provider, invocation.model, invocation.variant, {}, path,
                              position, time, false, false);
                   },
                   [&](const Event::Response& response) { usage_of(response.usage); },
                   [&](const Event::Completion& completion) {
                       if (usage_of(completion.usage)) end(path);
                   },
                   [&](const Event::Interrupt&) { end(path); },
                   [&](const Event::Title& title) {
                       if (!title.generation) return;
                       const auto& generation = *title.generation;
                       append(generation.provider, generation.model, generation.variant,
                              generation.usage, path, position, time, true, true);
                   },
                   [&](const Event::Compaction& compaction) {
                       if (path.empty()) compactions_.push_back(position);
                       append(compaction.provider, compaction.model, compaction.variant,
                              compaction.usage, path, position, time, false, true);
                   },
                   [&](const Event::Rollback& rollback) {
                       if (!path.empty()) return;
                       // Responses are created in the order of their positions.
                       for (auto it = responses_.rbegin(); it != responses_.rend(); ++it) {
                           if (it->index < rollback.to) break;
                           it->excluded = true;
                       }
                       while (!compactions_.empty() && compactions_.back() >= rollback.to)
                           compactions_.pop_back();
                   },
                   [&](const Event::Task& task) {
                       path.push_back(task.id);
                       feed_in(path, position, time, *task.event);
                       path.pop_back();
                   },
                   [](const auto&) {},
               },
               event.kind);
}

void Responses::end(const Path& path) {
    if (auto found = open_.find(path); found != open_.end()) responses_[found->second].ended = true;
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
        std::uint64_t sent = usage.input + usage.cache_read + usage.cache_write;
        if (sent > 0) {
            use.tokens = sent + usage.output;
            found = true;
            break;
        }
        if (it->ended) use.at_least = true;
    }
    if (!found) return std::nullopt;
    if (auto window = path_windows_.find(path);
        window != path_windows_.end() && window->second && *window->second != 0)
        use.window = window->second;
    return use;
}

Responses responses(const core::session::Session& session) {
    Responses out;
    for (std::size_t i = 0; i < session.events.size(); ++i)
        out.feed(i, session.events[i].first, session.events[i].second);
    return out;
}

}  // namespace status::responses
