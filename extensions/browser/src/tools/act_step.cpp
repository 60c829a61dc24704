#include <array>
#include <utility>

#include <fmt/format.h>

#include "core/json/any.hpp"
#include "core/json/read.hpp"
#include "extensions/browser/src/tools/act.hpp"
#include "extensions/common/parameters.hpp"

namespace browser::tools::act {

namespace {

namespace json = core::json;
namespace parameters = extension_common::parameters;
using json::Node;

constexpr std::array<std::string_view, 12> kinds = {"click",  "fill",   "type",   "press",
                                                    "select", "check",  "hover",  "scroll",
                                                    "drag",   "upload", "dialog", "wait"};

// How many field elements the array form needs: fields with a default may be left out at the
// end, every other one, an optional one too, must be given (as null when it has no value).
constexpr std::array<std::size_t, 12> least = {1, 2, 2, 2, 2, 1, 1, 1, 2, 2, 2, 4};

constexpr auto button_kind = json::names<Button>("enum Button", "left", "right", "middle");
constexpr auto direction_kind =
    json::names<Direction>("enum Direction", "down", "up", "left", "right");
constexpr auto strings = json::list(json::text);
constexpr auto lenient_flag = parameters::lenient(json::flag);

using namespace step;

constexpr auto click_form = json::record<Click>(
    "struct variant Step::Click", json::required("target", &Click::target, json::any),
    json::defaulted("button", &Click::button, button_kind),
    json::defaulted("count", &Click::count, parameters::lenient(json::u32)),
    json::defaulted("modifiers", &Click::modifiers, strings));
constexpr auto fill_form = json::record<Fill>("struct variant Step::Fill",
                                              json::required("target", &Fill::target, json::text),
                                              json::required("text", &Fill::text, json::text));
constexpr auto type_form = json::record<Type>("struct variant Step::Type",
                                              json::optional("target", &Type::target, json::text),
                                              json::required("text", &Type::text, json::text));
constexpr auto press_form = json::record<Press>(
    "struct variant Step::Press", json::required("key", &Press::key, json::text),
    json::optional("target", &Press::target, json::text));
constexpr auto select_form = json::record<Select>(
    "struct variant Step::Select", json::required("target", &Select::target, json::text),
    json::required("values", &Select::values, strings));
constexpr auto check_form = json::record<Check>(
    "struct variant Step::Check", json::required("target", &Check::target, json::text),
    json::defaulted("checked", &Check::checked, lenient_flag));
constexpr auto hover_form = json::record<Hover>(
    "struct variant Step::Hover", json::required("target", &Hover::target, json::any));
constexpr auto scroll_form = json::record<Scroll>(
    "struct variant Step::Scroll", json::optional("target", &Scroll::target, json::any),
    json::defaulted("direction", &Scroll::direction, direction_kind),
    json::defaulted("distance", &Scroll::distance, parameters::lenient_optional(json::f64)));
constexpr auto drag_form = json::record<Drag>("struct variant Step::Drag",
                                              json::required("target", &Drag::target, json::any),
                                              json::required("to", &Drag::to, json::any));
constexpr auto upload_form = json::record<Upload>(
    "struct variant Step::Upload", json::required("target", &Upload::target, json::text),
    json::required("paths", &Upload::paths, json::list(parameters::system_text)));
constexpr auto dialog_form = json::record<Dialog>(
    "struct variant Step::Dialog", json::required("accept", &Dialog::accept, lenient_flag),
    json::optional("text", &Dialog::text, json::text));
constexpr auto wait_form =
    json::record<Wait>("struct variant Step::Wait", json::optional("text", &Wait::text, json::text),
                       json::optional("textGone", &Wait::textGone, json::text),
                       json::optional("target", &Wait::target, json::text),
                       json::optional("url", &Wait::url, json::text),
                       json::defaulted("networkIdle", &Wait::networkIdle, lenient_flag));

constexpr auto forms =
    std::tuple(click_form, fill_form, type_form, press_form, select_form, check_form, hover_form,
               scroll_form, drag_form, upload_form, dialog_form, wait_form);

// The kind named by the action value.
std::expected<std::size_t, std::string> kind_of(const Node& node, const json::Reader& reader) {
    if (node.kind != Node::Kind::String)
        return std::unexpected(reader.invalid_type(node, "variant identifier").message);
    for (std::size_t i = 0; i < kinds.size(); ++i)
        if (kinds[i] == node.text) return i;
    return std::unexpected(json::unknown_variant(node.text, kinds));
}

// The fields of the object form, or of the array form's items after the action.
template <class Form>
std::expected<Step, std::string> fields(const Form& form, std::size_t kind, const Node& node,
                                        const json::Reader& reader) {
    if (node.kind == Node::Kind::Object) {
        auto read = form.read_members(node, "action", reader);
        if (!read) return std::unexpected(std::move(read).error().message);
        return Step(std::move(*read));
    }
    // The record reads at most its own fields; extra items are refused once those are read.
    std::size_t given = node.items.size() - 1;
    Node items = node;
    items.items.resize(std::min(given, Form::count) + 1);
    auto read = form.read_items(items, 1, reader);
    if (!read) return std::unexpected(std::move(read).error().message);
    if (given > Form::count)
        return std::unexpected(fmt::format("invalid length {}, expected {} element{} in sequence",
                                           given, Form::count, Form::count == 1 ? "" : "s"));
    if (given < least[kind])
        return std::unexpected(fmt::format("invalid length {}, expected {} with {} element{}",
                                           given, form.text, Form::count,
                                           Form::count == 1 ? "" : "s"));
    return Step(std::move(*read));
}

}  // namespace

std::expected<Step, std::string> read_step(const nlohmann::json& value) {
    auto converted = json::from_value(value);
    if (!converted) return std::unexpected(std::move(converted).error().message);
    const Node& node = *converted;
    auto reader = json::Reader::parameters();
    std::expected<std::size_t, std::string> kind = std::unexpected(std::string());
    if (node.kind == Node::Kind::Object) {
        const Node* action = nullptr;
        for (const auto& member : node.members)
            if (member.key == "action") action = &member.value;
        if (!action) return std::unexpected(json::missing_field("action"));
        kind = kind_of(*action, reader);
    } else if (node.kind == Node::Kind::Array) {
        if (node.items.empty()) return std::unexpected(json::missing_field("action"));
        kind = kind_of(node.items[0], reader);
    } else {
        return std::unexpected(reader.invalid_type(node, "internally tagged enum Step").message);
    }
    if (!kind) return std::unexpected(std::move(kind).error());
    std::expected<Step, std::string> step = std::unexpected(std::string());
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)((*kind == I ? (step = fields(std::get<I>(forms), I, node, reader), true) : false) ||
               ...);
    }
    (std::make_index_sequence<kinds.size()>{});
    return step;
}

std::string_view action_name(const Step& step) {
    return kinds[step.index()];
}

}  // namespace browser::tools::act
