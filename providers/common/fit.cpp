#include "providers/common/fit.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/json/any.hpp"
#include "core/shorten.hpp"

namespace provider_common::history {

namespace {

using core::session::Content;
using core::session::Event;
using core::session::ModelResponse;
using core::session::ToolOutcome;

// What the notice of a cut adds, with its escapes, at most.
constexpr std::uint64_t notice_size = 256;
// What a replayed item adds around its text on the wire (keys, types, ids, roles), at most.
constexpr std::uint64_t item_overhead = 256;
// The same for a streamed piece, which a request joins with its neighbours.
constexpr std::uint64_t piece_overhead = 16;

// The bytes `text` takes inside a JSON string: escapes, and a replacement character for a byte
// that starts no valid UTF-8 sequence.
std::uint64_t wire(std::string_view text) {
    std::uint64_t size = 0;
    for (std::size_t i = 0; i < text.size();) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            size += byte == '"' || byte == '\\' ? 2
                    : byte == '\b' || byte == '\f' || byte == '\n' || byte == '\r' || byte == '\t'
                        ? 2
                    : byte < 0x20 ? 6
                                  : 1;
            ++i;
            continue;
        }
        std::size_t length = (byte & 0xE0) == 0xC0   ? 2
                             : (byte & 0xF0) == 0xE0 ? 3
                             : (byte & 0xF8) == 0xF0 ? 4
                                                     : 0;
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k)
            valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (!valid) {
            size += 3;
            ++i;
        } else {
            size += length;
            i += length;
        }
    }
    return size;
}

std::uint64_t base64(std::size_t bytes) {
    return (bytes + 2) / 3 * 4;
}

std::uint64_t wire(const ToolOutcome& outcome) {
    if (const auto* failure = std::get_if<ToolOutcome::Failure>(&outcome.kind))
        return wire(failure->message);
    if (const auto* not_run = std::get_if<ToolOutcome::NotRun>(&outcome.kind))
        return wire(not_run->reason);
    std::uint64_t size = 0;
    for (const auto& content : std::get<ToolOutcome::Output>(outcome.kind).contents) {
        if (const auto* text = std::get_if<Content::Text>(&content.kind))
            size += wire(text->text) + piece_overhead;
        else if (const auto* json = std::get_if<Content::Json>(&content.kind))
            size +=
                wire(json->value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) +
                piece_overhead;
    }
    return size;
}

// What a cut cannot make smaller: files, with their Base64 form.
std::uint64_t files(const ToolOutcome& outcome) {
    std::uint64_t size = 0;
    if (const auto* output = std::get_if<ToolOutcome::Output>(&outcome.kind))
        for (const auto& content : output->contents)
            if (const auto* file = std::get_if<core::session::File>(&content.kind))
                size += base64(file->data.size()) + item_overhead;
    return size;
}

enum class Kind { Text, Thinking, Arguments, State, Outcome };

// Items that are shortened together: a run of text or thinking pieces, the pieces of one call's
// arguments, one provider state, one tool outcome.
struct Unit {
    Kind kind;
    std::size_t answer;              // the invocation it belongs to (0: none)
    std::vector<std::size_t> items;  // indices into the entries
    std::uint64_t raw = 0;           // bytes of its text
    std::uint64_t size = 0;          // on the wire
    std::uint64_t frames = 0;        // of that, what its pieces add around their text
    bool newest = false;             // after the last prompt
};

const ModelResponse* response_of(const Entry& entry) {
    const auto* response = std::get_if<Event::Response>(&entry.event.get().kind);
    return response != nullptr ? &response->response : nullptr;
}

// The size a unit keeps under the cap: a cut keeps the cap and its notice; left out, nothing.
std::uint64_t kept(const Unit& unit, std::uint64_t cap) {
    if (unit.size <= cap + notice_size) return unit.size;
    return unit.kind == Kind::State ? 0 : cap + notice_size;
}

// The largest cap under which the units keep at most `target`; none when even nothing kept of
// each would be too much.
std::optional<std::uint64_t> cap_for(const std::vector<const Unit*>& units, std::uint64_t target) {
    auto total = [&](std::uint64_t cap) {
        std::uint64_t sum = 0;
        for (const Unit* unit : units)
            sum += kept(*unit, cap);
        return sum;
    };
    if (total(0) > target) return std::nullopt;
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    for (const Unit* unit : units)
        high = std::max(high, unit->size);
    while (low < high) {
        std::uint64_t middle = low + (high - low + 1) / 2;
        if (total(middle) <= target)
            low = middle;
        else
            high = middle - 1;
    }
    return low;
}

// Cuts the texts of a JSON value, longest first, until its compact form is about `left` bytes.
void cut_texts(nlohmann::json& value, std::uint64_t left) {
    std::vector<std::string*> texts;
    auto gather = [&](auto& self, nlohmann::json& node) -> void {
        if (node.is_string()) {
            texts.push_back(&node.get_ref<std::string&>());
        } else if (node.is_structured()) {
            for (auto& child : node)
                self(self, child);
        }
    };
    gather(gather, value);
    std::uint64_t all = 0;
    for (const std::string* text : texts)
        all += text->size();
    std::uint64_t frame =
        value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size() - all;
    std::uint64_t target = left > frame ? left - frame : 0;
    if (all <= target) return;
    // The largest cap per text under which the texts keep at most the target.
    std::uint64_t low = 0;
    std::uint64_t high = all;
    auto total = [&](std::uint64_t cap) {
        std::uint64_t sum = 0;
        for (const std::string* text : texts)
            sum += text->size() <= cap + notice_size ? text->size() : cap + notice_size;
        return sum;
    };
    while (low < high) {
        std::uint64_t middle = low + (high - low + 1) / 2;
        if (total(middle) <= target)
            low = middle;
        else
            high = middle - 1;
    }
    for (std::string* text : texts)
        if (text->size() > low + notice_size) *text = core::shorten::text(*text, low);
}

std::string cut_arguments(const std::string& arguments, std::uint64_t left) {
    auto parsed = core::json::read_text(core::json::any, arguments);
    if (!parsed || !parsed->is_object()) return core::shorten::text(arguments, left);
    cut_texts(*parsed, left);
    return parsed->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Entry made(std::size_t position, Event event) {
    auto owned = std::make_shared<const Event>(std::move(event));
    return {position, std::cref(*owned), owned};
}

}  // namespace

std::vector<Entry> fit(std::vector<Entry> entries, std::uint64_t room) {
    std::vector<Unit> units;
    std::uint64_t fixed = 0;
    std::size_t answer = 0;
    std::size_t answers = 0;
    std::optional<std::size_t> run;            // the text or thinking unit being extended
    std::map<std::string, std::size_t> calls;  // the current call of each id: its arguments' unit
    std::size_t last_prompt = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Event& event = entries[i].event;
        if (std::holds_alternative<Event::Prompt>(event.kind) ||
            std::holds_alternative<Event::Compaction>(event.kind))
            last_prompt = i;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Event& event = entries[i].event;
        const ModelResponse* item = response_of(entries[i]);
        if (item == nullptr) {
            run.reset();
            if (std::holds_alternative<Event::Invocation>(event.kind)) {
                answer = ++answers;
                calls.clear();
            }
            if (const auto* result = std::get_if<Event::ToolResult>(&event.kind)) {
                fixed += files(result->outcome) + item_overhead;
                units.push_back({Kind::Outcome,
                                 0,
                                 {i},
                                 core::shorten::size(result->outcome),
                                 wire(result->outcome)});
            } else if (const auto* prompt = std::get_if<Event::Prompt>(&event.kind)) {
                fixed += wire(prompt->text) + item_overhead;
                for (const auto& file : prompt->attachments)
                    fixed += base64(file.data.size()) + item_overhead;
            } else if (const auto* compaction = std::get_if<Event::Compaction>(&event.kind)) {
                fixed += wire(compaction->summary) + item_overhead;
            } else {
                // Invocations, completions, tool starts and the like: little or nothing on the
                // wire.
                fixed += piece_overhead;
            }
            continue;
        }
        const auto& kind = item->kind;
        auto extend = [&](Kind wanted, const std::string& text) {
            if (!run || units[*run].kind != wanted) {
                units.push_back({wanted, answer, {}});
                run = units.size() - 1;
            }
            // The pieces of a run go out joined: what each adds goes with the cut.
            units[*run].items.push_back(i);
            units[*run].raw += text.size();
            units[*run].size += wire(text) + piece_overhead;
            units[*run].frames += piece_overhead;
        };
        if (const auto* text = std::get_if<ModelResponse::Text>(&kind)) {
            extend(Kind::Text, text->text);
            continue;
        }
        if (const auto* thinking = std::get_if<ModelResponse::Thinking>(&kind)) {
            extend(Kind::Thinking, thinking->text);
            continue;
        }
        run.reset();
        if (const auto* state = std::get_if<ModelResponse::ProviderState>(&kind)) {
            fixed += item_overhead;
            units.push_back({Kind::State,
                             answer,
                             {i},
                             state->state.size(),
                             wire(state->state) + (state->display ? wire(*state->display) : 0)});
        } else if (const auto* call = std::get_if<ModelResponse::ToolCall>(&kind)) {
            fixed += wire(call->id) + wire(call->name) + item_overhead;
            units.push_back({Kind::Arguments, answer, {}});
            calls[call->id] = units.size() - 1;
        } else {
            const auto& piece = std::get<ModelResponse::ToolArguments>(kind);
            auto found = calls.find(piece.id);
            if (found == calls.end()) {
                units.push_back({Kind::Arguments, answer, {}});
                found = calls.emplace(piece.id, units.size() - 1).first;
            }
            Unit& unit = units[found->second];
            unit.items.push_back(i);
            unit.raw += piece.arguments.size();
            // Sent as a JSON string by some services: its quotation marks escaped.
            unit.size += wire(piece.arguments) + piece_overhead;
            unit.frames += piece_overhead;
        }
    }

    std::uint64_t all = fixed;
    std::uint64_t newest = 0;
    std::vector<const Unit*> older;
    std::vector<const Unit*> every;
    for (Unit& unit : units) {
        unit.newest = !unit.items.empty() && unit.items.front() > last_prompt;
        all += unit.size;
        if (unit.newest)
            newest += unit.size;
        else
            older.push_back(&unit);
        every.push_back(&unit);
    }
    if (all <= room) return entries;

    // The older items make room first; the newest are shortened only when that is not enough.
    std::optional<std::uint64_t> cap;
    bool older_only = fixed + newest <= room;
    if (older_only) cap = cap_for(older, room - fixed - newest);
    if (!cap) {
        older_only = false;
        cap = room > fixed ? cap_for(every, room - fixed) : std::nullopt;
    }
    std::uint64_t limit = cap.value_or(0);

    std::vector<std::optional<Entry>> out(entries.begin(), entries.end());
    std::vector<bool> shortened_answer(answers + 1, false);
    for (const Unit& unit : units) {
        if (older_only && unit.newest) continue;
        if (unit.size <= limit + notice_size || unit.items.empty()) continue;
        if (unit.answer != 0) shortened_answer[unit.answer] = true;
        if (unit.kind == Kind::State) continue;
        // The cap counts wire bytes; the cut counts bytes of the text.
        std::uint64_t text = unit.size - unit.frames;
        std::uint64_t left =
            text == 0
                ? 0
                : static_cast<std::uint64_t>(static_cast<long double>(limit) * unit.raw / text);
        const Entry& first = entries[unit.items.front()];
        std::optional<Event> replaced;
        if (unit.kind == Kind::Outcome) {
            const auto& result = std::get<Event::ToolResult>(first.event.get().kind);
            replaced = Event::ToolResult{result.id, core::shorten::cut(result.outcome, left)};
        } else {
            std::string joined;
            std::string id;
            for (std::size_t index : unit.items) {
                const auto& kind = response_of(entries[index])->kind;
                if (const auto* text = std::get_if<ModelResponse::Text>(&kind)) {
                    joined += text->text;
                } else if (const auto* thinking = std::get_if<ModelResponse::Thinking>(&kind)) {
                    joined += thinking->text;
                } else {
                    const auto& piece = std::get<ModelResponse::ToolArguments>(kind);
                    joined += piece.arguments;
                    id = piece.id;
                }
            }
            ModelResponse::Kind item =
                unit.kind == Kind::Text
                    ? ModelResponse::Kind{ModelResponse::Text{core::shorten::text(joined, left)}}
                : unit.kind == Kind::Thinking ? ModelResponse::Kind{ModelResponse::Thinking{
                                                    core::shorten::text(joined, left)}}
                                              : ModelResponse::Kind{ModelResponse::ToolArguments{
                                                    id, cut_arguments(joined, left)}};
            replaced = Event::Response{ModelResponse{std::move(item)}, {}};
        }
        for (std::size_t index : unit.items)
            out[index].reset();
        out[unit.items.front()] = made(first.position, std::move(*replaced));
    }
    // A signature or encrypted reasoning no longer matches an answer that lost a part.
    for (const Unit& unit : units)
        if (unit.kind == Kind::State && unit.answer != 0 && shortened_answer[unit.answer])
            out[unit.items.front()].reset();

    std::vector<Entry> kept_entries;
    for (auto& entry : out)
        if (entry) kept_entries.push_back(std::move(*entry));
    return kept_entries;
}

}  // namespace provider_common::history
