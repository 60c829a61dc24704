#include <fmt/format.h>

#include <array>

#include "core/json/any.hpp"
#include "core/json/fault.hpp"
#include "core/text.hpp"
#include "extensions/common/parameters.hpp"
#include "extensions/termemu/input.hpp"
#include "extensions/termemu/tools/send.hpp"

namespace termemu::tools::send {

namespace {

namespace json = core::json;
using extension_common::parameters::lenient;

constexpr auto cell_form =
    json::record<Cell>("struct Cell", json::required("row", &Cell::row, lenient(json::u16)),
                       json::required("column", &Cell::column, lenient(json::u16)));

constexpr auto key_form = json::record<step::Key>(
    "struct variant Step::Key", json::required("key", &step::Key::key, json::text),
    json::defaulted("count", &step::Key::count, lenient(json::u32)));
constexpr auto type_form = json::record<step::Type>(
    "struct variant Step::Type", json::required("text", &step::Type::text, json::text));
constexpr auto paste_form = json::record<step::Paste>(
    "struct variant Step::Paste", json::required("text", &step::Paste::text, json::text));
constexpr auto raw_form = json::record<step::Raw>(
    "struct variant Step::Raw", json::required("text", &step::Raw::text, json::text));
constexpr auto mouse_form = json::record<step::Mouse>(
    "struct variant Step::Mouse",
    json::defaulted("event", &step::Mouse::event,
                    json::names<MouseEvent>("enum MouseEvent", "click", "press", "release", "move",
                                            "drag", "scroll")),
    json::required("row", &step::Mouse::row, lenient(json::u16)),
    json::required("column", &step::Mouse::column, lenient(json::u16)),
    json::defaulted(
        "button", &step::Mouse::button,
        json::names<MouseButton>("enum MouseButton", "left", "middle", "right", "none")),
    json::defaulted("count", &step::Mouse::count, lenient(json::u32)),
    json::optional("to", &step::Mouse::to, cell_form),
    json::defaulted("direction", &step::Mouse::direction,
                    json::names<Direction>("enum Direction", "down", "up", "left", "right")),
    json::defaulted("modifiers", &step::Mouse::modifiers, json::list(json::text)));
constexpr auto wait_form = json::record<step::Wait>(
    "struct variant Step::Wait", json::optional("text", &step::Wait::text, json::text),
    json::optional("textGone", &step::Wait::textGone, json::text),
    json::defaulted("exit", &step::Wait::exit, lenient(json::flag)));

constexpr auto step_form =
    json::family<Step>("internally tagged enum Step", "", json::alternative("key", key_form),
                       json::alternative("type", type_form), json::alternative("paste", paste_form),
                       json::alternative("raw", raw_form), json::alternative("mouse", mouse_form),
                       json::alternative("wait", wait_form))
        .tagged_by("action");

constexpr auto parameters_form = json::record<Parameters>(
    "struct Parameters", json::required("actions", &Parameters::actions, json::list(json::any)),
    json::optional("terminal", &Parameters::terminal, terminal_kind),
    json::defaulted("timeoutMs", &Parameters::timeoutMs, millis_kind),
    json::defaulted("observe", &Parameters::observe, observe_kind));

std::optional<std::string> count_problem(std::uint32_t count) {
    if (count < 1 || count > most_count)
        return fmt::format("count must be between 1 and {}", most_count);
    return std::nullopt;
}

const nlohmann::json* member(const nlohmann::json& value, const char* key) {
    if (!value.is_object()) return nullptr;
    auto found = value.find(key);
    return found == value.end() ? nullptr : &*found;
}

const std::string* string_member(const nlohmann::json& value, const char* key) {
    const auto* found = member(value, key);
    return found && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

bool at_least_two(const nlohmann::json& n) {
    if (n.is_number_unsigned()) return n.get<std::uint64_t>() >= 2;
    if (n.is_number_integer()) return n.get<std::int64_t>() >= 2;
    return false;
}

bool present(const nlohmann::json* value) {
    return value != nullptr && !value->is_null();
}

std::string shown_text(const std::string& text) {
    return json::literal(
        extension_common::view::shorten(extension_common::view::single_line(text), 80));
}

std::string describe_cell(const nlohmann::json& row, const nlohmann::json& column) {
    return fmt::format("{},{}", row.dump(), column.dump());
}

core::Style dim() {
    core::Style style;
    style.dim = true;
    return style;
}

}  // namespace

std::string_view action_name(const Step& step) {
    static constexpr std::array<std::string_view, 6> names = {"key", "type",  "paste",
                                                              "raw", "mouse", "wait"};
    return names[step.index()];
}

core::Result<Parameters> parse(const nlohmann::json& arguments) {
    return extension_common::parameters::parse("termemu_send", parameters_form, arguments);
}

core::Result<std::vector<Step>> prepare(const Parameters& parameters) {
    if (parameters.actions.empty() || parameters.actions.size() > most_steps)
        return core::fail(fmt::format("`actions` needs between 1 and {} steps", most_steps));
    TRY(timeout(parameters.timeoutMs));
    std::vector<Step> steps;
    for (std::size_t i = 0; i < parameters.actions.size(); ++i) {
        auto step = json::read_value(step_form, parameters.actions[i]);
        if (!step)
            return core::fail(fmt::format("step {} is invalid: {}", i + 1, step.error().message));
        if (auto problem = validate(*step))
            return core::fail(fmt::format("step {} is invalid: {}", i + 1, *problem));
        steps.push_back(std::move(*step));
    }
    return steps;
}

std::optional<std::string> validate(const Step& step) {
    if (const auto* key = std::get_if<step::Key>(&step)) {
        if (auto parsed = input::parse(key->key); !parsed) return parsed.error().message();
        return count_problem(key->count);
    }
    if (const auto* wait = std::get_if<step::Wait>(&step)) {
        if (!wait->text && !wait->textGone && !wait->exit)
            return "a wait needs `text`, `textGone`, or `exit`";
        return std::nullopt;
    }
    if (const auto* mouse = std::get_if<step::Mouse>(&step)) {
        if (auto problem = count_problem(mouse->count)) return problem;
        if (mouse->row == 0 || mouse->column == 0) return "rows and columns start at 1";
        if (auto modifiers = mouse_modifiers(mouse->modifiers); !modifiers)
            return modifiers.error().message();
        if (mouse->to && (mouse->to->row == 0 || mouse->to->column == 0))
            return "rows and columns start at 1";
        return std::nullopt;
    }
    const std::string* text = nullptr;
    if (const auto* type = std::get_if<step::Type>(&step)) text = &type->text;
    if (const auto* paste = std::get_if<step::Paste>(&step)) text = &paste->text;
    if (const auto* raw = std::get_if<step::Raw>(&step)) text = &raw->text;
    if (text && text->empty()) return "`text` is empty";
    return std::nullopt;
}

core::Result<Modifiers> mouse_modifiers(const std::vector<std::string>& names) {
    Modifiers modifiers;
    for (const auto& name : names) {
        std::string lower(core::text::trim(name));
        for (auto& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (lower == "shift") {
            modifiers.shift = true;
        } else if (lower == "alt" || lower == "meta" || lower == "option") {
            modifiers.alt = true;
        } else if (lower == "ctrl" || lower == "control") {
            modifiers.ctrl = true;
        } else {
            return core::fail(fmt::format("`{}` is not a modifier; use Shift, Alt, or Ctrl", name));
        }
    }
    return modifiers;
}

std::string describe(const nlohmann::json& step) {
    const auto* action_text = string_member(step, "action");
    std::string action = action_text ? *action_text : "?";
    std::string count;
    if (const auto* n = member(step, "count"); n && at_least_two(*n))
        count = fmt::format("×{}", n->dump());

    std::vector<std::string> parts;
    if (action == "key") {
        if (const auto* key = string_member(step, "key")) parts.push_back(*key);
        parts.push_back(count);
    } else if (action == "type" || action == "paste" || action == "raw") {
        if (const auto* text = string_member(step, "text")) parts.push_back(shown_text(*text));
    } else if (action == "wait") {
        for (const char* key : {"text", "textGone"})
            if (const auto* text = string_member(step, key))
                parts.push_back(fmt::format("{} {}", key, shown_text(*text)));
        if (const auto* exit = member(step, "exit");
            exit && exit->is_boolean() && exit->get<bool>())
            parts.emplace_back("exit");
    } else if (action == "mouse") {
        const auto* event = string_member(step, "event");
        parts.push_back(event ? *event : "click");
        const auto* row = member(step, "row");
        const auto* column = member(step, "column");
        if (present(row) && present(column)) parts.push_back(describe_cell(*row, *column));
        if (const auto* to = member(step, "to"); to && to->is_object()) {
            const auto* to_row = member(*to, "row");
            const auto* to_column = member(*to, "column");
            if (present(to_row) && present(to_column))
                parts.push_back(fmt::format("→ {}", describe_cell(*to_row, *to_column)));
        }
        if (event && *event == "scroll") {
            const auto* direction = string_member(step, "direction");
            parts.push_back(direction ? *direction : "down");
        }
        parts.push_back(count);
    }
    std::string joined;
    for (const auto& part : parts) {
        if (part.empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += part;
    }
    return extension_common::view::single_line(fmt::format("{} {}", action, joined));
}

std::vector<extension_common::view::Row> step_rows(const std::vector<nlohmann::json>& steps,
                                                   std::optional<std::size_t> failed) {
    std::size_t shown = std::min<std::size_t>(8, steps.size());
    if (failed && *failed >= 8) shown = std::min(steps.size(), *failed + 1);
    std::vector<extension_common::view::Row> rows;
    for (std::size_t i = 0; i < shown; ++i) {
        auto text = fmt::format("{} {}", i + 1, describe(steps[i]));
        if (failed == i) {
            core::Style red;
            red.color = core::Color::Red;
            rows.push_back({core::Span::text(fmt::format("{} ✗", text), red)});
        } else {
            rows.push_back({core::Span::text(std::move(text), dim())});
        }
    }
    if (steps.size() > shown)
        rows.push_back({core::Span::text(
            fmt::format("… {}", extension_common::view::count(steps.size() - shown, "more step",
                                                              "more steps")),
            dim())});
    return rows;
}

}  // namespace termemu::tools::send
