/*
 * Replays a session's events to find when each file was last read or changed, and refuses a change
 * to a file modified after that. `create` first drops what rollbacks undid, then joins each call
 * with its arguments, start and result by call id; paths are recorded only once a result with
 * output arrives. The recorded keys are resolved paths, so `check` must be given a path resolved
 * the same way, or the file counts as never seen.
 */
#include "extensions/fs/src/seen.hpp"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "core/json/any.hpp"
#include "platform/file_io.hpp"

namespace fs::seen {

namespace {

using core::session::Event;
using core::session::ModelResponse;
using core::session::ToolOutcome;

// A call waiting for its result; `arguments` stays empty until their own event arrives.
struct Call {
    std::string tool;
    std::string arguments;
};

// Any tool added here other than `fs_read` is handled as a changing one: its paths are taken from
// its output, not from its arguments.
bool counted(const std::string& tool) {
    return tool == "fs_read" || tool == "fs_edit" || tool == "fs_write" || tool == "fs_patch";
}

// The paths that an `fs_read` call was asked to read.
std::vector<std::string> read_paths(const std::string& arguments) {
    // An element is either a path or an object with one: `{"paths": ["a", {"path": "b"}, 3]}`
    // gives "a" and "b", and the 3 is skipped.
    std::vector<std::string> paths;
    auto read = core::json::read_text(core::json::any, arguments);
    if (!read || !read->is_object()) return paths;
    const nlohmann::json& json = *read;
    auto member = json.find("paths");
    if (member == json.end() || !member->is_array()) return paths;
    for (const auto& element : *member) {
        if (element.is_string()) {
            paths.push_back(element.get<std::string>());
        } else if (element.is_object()) {
            auto path = element.find("path");
            if (path != element.end() && path->is_string())
                paths.push_back(path->get<std::string>());
        }
    }
    return paths;
}

// The paths that a changing call reports in its JSON contents.
std::vector<std::string> changed_paths(const ToolOutcome::Output& output) {
    // One content may name a single "path", a list of "files" or both. Repeated paths do no harm,
    // since recording one again only overwrites its time.
    std::vector<std::string> paths;
    for (const auto& content : output.contents) {
        const auto* json = std::get_if<core::session::Content::Json>(&content.kind);
        if (!json || !json->value.is_object()) continue;
        const auto& value = json->value;
        if (auto path = value.find("path"); path != value.end() && path->is_string()) {
            paths.push_back(path->get<std::string>());
        }
        if (auto files = value.find("files"); files != value.end() && files->is_array()) {
            for (const auto& file : *files) {
                if (!file.is_object()) continue;
                auto path = file.find("path");
                if (path != file.end() && path->is_string())
                    paths.push_back(path->get<std::string>());
            }
        }
    }
    return paths;
}

}  // namespace

Seen Seen::create(const context::Context& context, const core::session::Session& session) {
    // Events that a rollback undid no longer count.
    std::vector<const std::pair<core::Time, Event>*> live;
    for (const auto& event : session.events) {
        if (const auto* rollback = std::get_if<Event::Rollback>(&event.second.kind)) {
            // `to` is an index into the session's events, and a pointer's distance from the first
            // event recovers its index; copies would lose it. With `to` 3, events 0, 1 and 2 stay.
            // The rollback itself is not kept, but still takes up an index.
            std::erase_if(live, [&](const auto* kept) {
                return static_cast<std::size_t>(kept - session.events.data()) >= rollback->to;
            });
        } else {
            live.push_back(&event);
        }
    }

    Seen seen;
    std::unordered_map<std::string, Call> calls;
    std::unordered_map<std::string, core::Time> starts;
    // A later result in the event order replaces the time of an earlier one for the same file.
    auto record = [&](const std::string& text, core::Time time) {
        auto resolved = context.resolve_existing(text);
        if (!resolved) return;
        auto metadata = platform::file_io::metadata(*resolved, true);
        if (!metadata || metadata->kind != platform::file_io::Kind::File) return;
        seen.times_[*resolved] = time;
    };

    for (const auto* event : live) {
        const auto& [time, kind] = *event;
        if (const auto* response = std::get_if<Event::Response>(&kind.kind)) {
            if (const auto* call = std::get_if<ModelResponse::ToolCall>(&response->response.kind)) {
                if (counted(call->name)) {
                    // A call that reuses an id starts afresh, without the old arguments or start
                    // time. If its tool is not counted, the id is forgotten, so that its result is
                    // not credited to the earlier call.
                    calls[call->id] = Call{call->name, {}};
                } else {
                    calls.erase(call->id);
                }
                starts.erase(call->id);
            } else if (const auto* arguments =
                           std::get_if<ModelResponse::ToolArguments>(&response->response.kind)) {
                if (auto known = calls.find(arguments->id); known != calls.end()) {
                    known->second.arguments = arguments->arguments;
                }
            }
        } else if (const auto* start = std::get_if<Event::ToolStart>(&kind.kind)) {
            if (calls.contains(start->id)) starts[start->id] = time;
        } else if (const auto* result = std::get_if<Event::ToolResult>(&kind.kind)) {
            const auto* output = std::get_if<ToolOutcome::Output>(&result->outcome.kind);
            auto call = calls.find(result->id);
            // A call that ended without output proves nothing about what was seen, so it records
            // no path.
            if (!output || call == calls.end()) continue;
            if (call->second.tool == "fs_read") {
                auto started = starts.find(result->id);
                // A read counts from its start, so a change made while it ran is still noticed:
                // start 10, file modified 11, result 12 records 10, and `check` refuses. A
                // changing call counts from its result instead, because its own write comes after
                // its start and would otherwise be refused.
                core::Time when = started != starts.end() ? started->second : time;
                for (const auto& path : read_paths(call->second.arguments))
                    record(path, when);
            } else {
                for (const auto& path : changed_paths(*output))
                    record(path, time);
            }
        }
    }
    return seen;
}

io::Result<void> Seen::check(const std::filesystem::path& path, std::string_view display) const {
    auto recorded = times_.find(path);
    if (recorded == times_.end()) return {};
    auto metadata = platform::file_io::metadata(path, true);
    if (!metadata) {
        auto error = io::Error::os(metadata.error());
        if (error.kind() == io::Kind::NotFound) return {};
        return std::unexpected(std::move(error));
    }
    // Equal times pass; only a strictly later modification is refused.
    if (metadata->modified > recorded->second) {
        return std::unexpected(io::Error(
            io::Kind::Other,
            fmt::format("`{}` changed since you last read it; read it again before changing it",
                        display)));
    }
    return {};
}

}  // namespace fs::seen
