/*
 * Converts session events to JSON text and back by way of Stored, a separate set of records that
 * mirrors the event kinds. encode() copies the event into a record with stored() and writes it by
 * stored_form; decode() reads a record by the same form and turns it into an event with restore().
 * The from() overloads convert the smaller parts in both directions, and the tool and response
 * namespaces supply forms and conversions for theirs. A task event holds another event, so the
 * forms, stored() and restore() are all recursive.
 */
#include "stores/local/event.hpp"

#include "core/json/read.hpp"
#include "core/json/utf8.hpp"

namespace local::event {

namespace json = core::json;
using core::session::Event;

namespace {

// Declared ahead to break a cycle: stored_form needs stored_json for the event inside a task, and
// stored_json needs functions that use stored_form. The pointers can be taken here, while the
// bodies have to wait until stored_form is defined.
json::Read<Stored> read_stored(const json::Node& node, const json::Reader& reader);
void write_stored(const Stored& record, json::Writer& writer);

// The event inside a task event, in this same form.
constexpr json::Custom<Stored> stored_json{"internally tagged enum Stored", &read_stored,
                                           &write_stored};

// The quoted keys belong to the saved text, the member pointers only to the program. Renaming a
// struct member is harmless as long as its key stays, but changing a required key makes texts
// saved earlier unreadable.
constexpr auto model_form = json::record<StoredModel>(
    "struct StoredModel", json::required("name", &StoredModel::name, json::text),
    json::required("variant", &StoredModel::variant, json::text),
    json::optional("context_window", &StoredModel::context_window, json::u64),
    json::optional("max_output_tokens", &StoredModel::max_output_tokens, json::u64),
    json::defaulted("fast_mode", &StoredModel::fast_mode, json::flag, json::omit_default),
    json::defaulted("fast", &StoredModel::fast, json::flag, json::omit_default));

// Both paths are kept as text, made by path_text(), because JSON has no path type. A workspace
// without a home is a valid record.
constexpr auto workspace_form = json::record<StoredWorkspace>(
    "struct StoredWorkspace", json::required("directory", &StoredWorkspace::directory, json::text),
    json::optional("home", &StoredWorkspace::home, json::text));

// The usage is described by response::usage_json, which compaction, response and completion
// records below share, so a change to that form reaches all four.
constexpr auto generation_form = json::record<StoredGeneration>(
    "struct StoredGeneration", json::required("provider", &StoredGeneration::provider, json::text),
    json::required("model", &StoredGeneration::model, json::text),
    json::required("variant", &StoredGeneration::variant, json::text),
    json::required("usage", &StoredGeneration::usage, response::usage_json));

// Ties each event name in the JSON to its record. A new event kind needs an alternative here, a
// branch in both stored() and restore(), and a new count in the message text, which spells out the
// present twelve (indexes 0 to 11). The smaller forms must be defined above, since this constant
// is built from them at compile time.
constexpr auto stored_form = json::family<Stored>(
    "internally tagged enum Stored", "variant index 0 <= i < 12",
    json::alternative("prompt",
                      json::record<Stored::Prompt>(
                          "struct variant Stored::Prompt",
                          json::required("provider", &Stored::Prompt::provider, json::text),
                          json::required("model", &Stored::Prompt::model, model_form),
                          json::optional("system", &Stored::Prompt::system, json::text),
                          json::required("text", &Stored::Prompt::text, json::text),
                          json::defaulted("attachments", &Stored::Prompt::attachments,
                                          json::list(tool::file_json), json::omit_default))),
    json::alternative("tool_start", json::record<Stored::ToolStart>(
                                        "struct variant Stored::ToolStart",
                                        json::required("id", &Stored::ToolStart::id, json::text))),
    json::alternative("tool_result", json::record<Stored::ToolResult>(
                                         "struct variant Stored::ToolResult",
                                         json::required("id", &Stored::ToolResult::id, json::text),
                                         json::required("outcome", &Stored::ToolResult::outcome,
                                                        tool::outcome_json))),
    json::alternative("interrupt",
                      json::record<Stored::Interrupt>("struct variant Stored::Interrupt")),
    json::alternative(
        "workspace_changed",
        json::record<Stored::WorkspaceChanged>(
            "struct variant Stored::WorkspaceChanged",
            json::required("workspace", &Stored::WorkspaceChanged::workspace, workspace_form))),
    json::alternative(
        "title", json::record<Stored::Title>(
                     "struct variant Stored::Title",
                     json::required("title", &Stored::Title::title, json::text),
                     json::optional("generation", &Stored::Title::generation, generation_form))),
    json::alternative("rollback", json::record<Stored::Rollback>(
                                      "struct variant Stored::Rollback",
                                      json::required("to", &Stored::Rollback::to, json::u64))),
    json::alternative(
        "compaction",
        json::record<Stored::Compaction>(
            "struct variant Stored::Compaction",
            json::required("provider", &Stored::Compaction::provider, json::text),
            json::required("model", &Stored::Compaction::model, json::text),
            json::required("variant", &Stored::Compaction::variant, json::text),
            json::required("summary", &Stored::Compaction::summary, json::text),
            json::required("usage", &Stored::Compaction::usage, response::usage_json))),
    json::alternative(
        "task", json::record<Stored::Task>("struct variant Stored::Task",
                                           json::required("id", &Stored::Task::id, json::text),
                                           json::required("event", &Stored::Task::event,
                                                          json::boxed<core::Box>(stored_json)))),
    json::alternative("invocation",
                      json::record<Stored::Invocation>(
                          "struct variant Stored::Invocation",
                          json::required("provider", &Stored::Invocation::provider, json::text),
                          json::required("model", &Stored::Invocation::model, json::text),
                          json::required("variant", &Stored::Invocation::variant, json::text))),
    json::alternative(
        "response",
        json::record<Stored::Response>(
            "struct variant Stored::Response",
            json::required("response", &Stored::Response::response, response::response_json),
            json::required("usage", &Stored::Response::usage, response::usage_json))),
    json::alternative(
        "completion",
        json::record<Stored::Completion>(
            "struct variant Stored::Completion",
            json::required("info", &Stored::Completion::info, response::info_json),
            json::required("usage", &Stored::Completion::usage, response::usage_json),
            json::optional("error", &Stored::Completion::error, response::error_json))));

// Reached for the event inside a task. It goes back through the full table, so a task may hold any
// event kind, another task included, and the call depth grows with the nesting.
json::Read<Stored> read_stored(const json::Node& node, const json::Reader& reader) {
    return stored_form.read(node, reader);
}

void write_stored(const Stored& record, json::Writer& writer) {
    stored_form.write(record, writer);
}

// On POSIX a native path is a string of arbitrary bytes, while JSON text has to be UTF-8, hence a
// conversion instead of a plain copy.
std::string path_text(const std::filesystem::path& path) {
    return json::utf8::lossy(path.native());
}

}  // namespace

// The values are matched to the members of StoredModel by position. Name and variant, the two
// limits, and the two flags are neighbors that could be swapped without a compile error, so keep
// this order in step with the struct and with the overload below.
StoredModel from(const core::provider::ModelInfo& model) {
    return {model.name,      model.variant, model.context_window, model.max_output_tokens,
            model.fast_mode, model.fast};
}

// The argument type alone selects the direction of from(). This way back takes its record by
// value, so a caller that moves it in pays for no string copies.
core::provider::ModelInfo from(StoredModel model) {
    return {std::move(model.name),   std::move(model.variant), model.context_window,
            model.max_output_tokens, model.fast_mode,          model.fast};
}

StoredWorkspace from(const core::session::Workspace& workspace) {
    // Home starts out absent and is set only when the workspace has one, so a missing home stays
    // missing and does not turn into an empty path.
    StoredWorkspace record{path_text(workspace.directory), std::nullopt};
    if (workspace.home) record.home = path_text(*workspace.home);
    return record;
}

core::session::Workspace from(StoredWorkspace workspace) {
    // The directory text becomes a path again by implicit conversion; the optional home needs the
    // explicit one below.
    core::session::Workspace restored{std::move(workspace.directory), std::nullopt};
    if (workspace.home) restored.home = std::filesystem::path(std::move(*workspace.home));
    return restored;
}

// Copies the strings because the event stays with the caller; the overload below consumes its
// record and moves them.
StoredGeneration from(const core::session::Generation& generation) {
    return {generation.provider, generation.model, generation.variant,
            response::from(generation.usage)};
}

core::session::Generation from(StoredGeneration generation) {
    return {std::move(generation.provider), std::move(generation.model),
            std::move(generation.variant), response::from(std::move(generation.usage))};
}

// Cannot report a failure, unlike restore(): each event kind has a record. The event is const and
// left unchanged, so its strings are copied.
Stored stored(const Event& event) {
    // The branches return different record types, and the explicit return type turns each into a
    // Stored, as std::visit needs one common result type. With if constexpr only the matching
    // branch is compiled for a kind, so it may use members that other kinds lack.
    return std::visit(
        [](const auto& kind) -> Stored {
            using T = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<T, Event::Prompt>) {
                Stored::Prompt prompt{kind.provider, from(kind.model), kind.system, kind.text, {}};
                // Files have their own stored type, so they are converted one by one, and their
                // order is kept.
                for (const auto& file : kind.attachments)
                    prompt.attachments.push_back(tool::from(file));
                return prompt;
            } else if constexpr (std::is_same_v<T, Event::ToolStart>) {
                return Stored::ToolStart{kind.id};
            } else if constexpr (std::is_same_v<T, Event::ToolResult>) {
                return Stored::ToolResult{kind.id, tool::from(kind.outcome)};
            } else if constexpr (std::is_same_v<T, Event::Interrupt>) {
                return Stored::Interrupt{};
            } else if constexpr (std::is_same_v<T, Event::WorkspaceChanged>) {
                return Stored::WorkspaceChanged{from(kind.workspace)};
            } else if constexpr (std::is_same_v<T, Event::Title>) {
                Stored::Title title{kind.title, std::nullopt};
                if (kind.generation) title.generation = from(*kind.generation);
                return title;
            } else if constexpr (std::is_same_v<T, Event::Rollback>) {
                return Stored::Rollback{kind.to};
            } else if constexpr (std::is_same_v<T, Event::Compaction>) {
                return Stored::Compaction{kind.provider, kind.model, kind.variant, kind.summary,
                                          response::from(kind.usage)};
            } else if constexpr (std::is_same_v<T, Event::Task>) {
                // Converts the inner event by the same function: a task around a rollback to 3
                // becomes a task record around a rollback record with `to` 3.
                return Stored::Task{kind.id, stored(*kind.event)};
            } else if constexpr (std::is_same_v<T, Event::Invocation>) {
                return Stored::Invocation{kind.provider, kind.model, kind.variant};
            } else if constexpr (std::is_same_v<T, Event::Response>) {
                return Stored::Response{response::from(kind.response), response::from(kind.usage)};
            } else {
                // The last branch has no test of its own and takes what is left, which is the
                // completion. An event kind added without a branch would land here too.
                Stored::Completion completion{response::from(kind.info), response::from(kind.usage),
                                              std::nullopt};
                if (kind.error) completion.error = response::from(*kind.error);
                return completion;
            }
        },
        event.kind);
}

// Takes the record by value and empties it while building the event. It can fail because the
// conversions of attached files and of tool outcomes can, at this level or inside a task; TRY then
// returns the error at once and no partial event comes out.
core::Result<Event> restore(Stored record) {
    // Rollback positions are saved as 64-bit numbers and cast to std::size_t below. With a 32-bit
    // size_t the position 4294967296 would silently become 0, so such a build is refused.
    static_assert(sizeof(std::size_t) == sizeof(std::uint64_t), "event positions are 64-bit");
    return std::visit(
        [](auto& kind) -> core::Result<Event> {
            using T = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<T, Stored::Prompt>) {
                Event::Prompt prompt{std::move(kind.provider),
                                     from(std::move(kind.model)),
                                     std::move(kind.system),
                                     std::move(kind.text),
                                     {}};
                prompt.attachments.reserve(kind.attachments.size());
                // The first file that fails to convert fails the whole prompt; it is not dropped
                // from the list.
                for (auto& file : kind.attachments)
                    prompt.attachments.push_back(TRY(tool::from(std::move(file))));
                return prompt;
            } else if constexpr (std::is_same_v<T, Stored::ToolStart>) {
                return Event::ToolStart{std::move(kind.id)};
            } else if constexpr (std::is_same_v<T, Stored::ToolResult>) {
                return Event::ToolResult{std::move(kind.id),
                                         TRY(tool::from(std::move(kind.outcome)))};
            } else if constexpr (std::is_same_v<T, Stored::Interrupt>) {
                return Event::Interrupt{};
            } else if constexpr (std::is_same_v<T, Stored::WorkspaceChanged>) {
                return Event::WorkspaceChanged{from(std::move(kind.workspace))};
            } else if constexpr (std::is_same_v<T, Stored::Title>) {
                Event::Title title{std::move(kind.title), std::nullopt};
                if (kind.generation) title.generation = from(std::move(*kind.generation));
                return title;
            } else if constexpr (std::is_same_v<T, Stored::Rollback>) {
                // Loses nothing, given the size check at the top of the function. Whether the
                // position exists in the session is not checked here.
                return Event::Rollback{static_cast<std::size_t>(kind.to)};
            } else if constexpr (std::is_same_v<T, Stored::Compaction>) {
                return Event::Compaction{std::move(kind.provider), std::move(kind.model),
                                         std::move(kind.variant), std::move(kind.summary),
                                         response::from(std::move(kind.usage))};
            } else if constexpr (std::is_same_v<T, Stored::Task>) {
                // An error in the inner event becomes the error of the whole task, so a task is
                // restored completely or not at all.
                return Event::Task{std::move(kind.id), TRY(restore(std::move(*kind.event)))};
            } else if constexpr (std::is_same_v<T, Stored::Invocation>) {
                return Event::Invocation{std::move(kind.provider), std::move(kind.model),
                                         std::move(kind.variant)};
            } else if constexpr (std::is_same_v<T, Stored::Response>) {
                return Event::Response{response::from(std::move(kind.response)),
                                       response::from(std::move(kind.usage))};
            } else {
                Event::Completion completion{response::from(std::move(kind.info)),
                                             response::from(std::move(kind.usage)), std::nullopt};
                // Only a completion that carries an error gets one; otherwise the member stays
                // empty, as it was when saved.
                if (kind.error) completion.error = response::from(std::move(*kind.error));
                return completion;
            }
        },
        record.kind);
}

// The event is copied into a record first, so the caller's event is untouched. A failure of the
// JSON writer is passed on as the result.
core::Result<std::string> encode(const Event& event) {
    return json::write_text(stored_form, stored(event));
}

// Fails in two stages: text that is not JSON or does not fit stored_form gives the reader's
// rendered fault, and a record that reads well but cannot be converted gives the error from
// restore().
core::Result<Event> decode(std::string_view text) {
    auto record = json::read_text(stored_form, text);
    if (!record) return core::fail(record.error().render());
    // The record is not needed after this, so it is moved in and restore() can take its strings
    // over.
    return restore(std::move(*record));
}

}  // namespace local::event
