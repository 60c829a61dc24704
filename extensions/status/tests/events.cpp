/*
 * Builds sessions for the tests, either decoded from JSON lines or put together event by event
 * with the short constructors and add, and turns rendered spans into one string to compare. parse
 * and fixture throw on input they cannot read, so a broken fixture ends the test instead of giving
 * a shorter session.
 */
#include "extensions/status/tests/events.hpp"

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "stores/local/event.hpp"

namespace status_test {

core::session::Session parse(std::string_view lines) {
    core::session::Session session;
    std::istringstream in{std::string(lines)};
    std::string line;
    while (std::getline(in, line)) {
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        auto object = nlohmann::json::parse(line);
        // A line without a time lands on the epoch.
        auto millis = object.value("time", std::int64_t{0});
        // Both keys belong to the line and not to the event, so the decoder gets the event alone.
        object.erase("time");
        object.erase("index");
        auto event = local::event::decode(object.dump());
        if (!event) throw std::runtime_error(event.error().message() + " in " + line);
        session.events.emplace_back(core::Time{} + std::chrono::milliseconds(millis),
                                    std::move(*event));
    }
    return session;
}

core::session::Session fixture(std::string_view name) {
    std::ifstream file(std::string(KORVEL_STATUS_FIXTURES) + "/" + std::string(name));
    if (!file) throw std::runtime_error("no fixture " + std::string(name));
    std::stringstream text;
    text << file.rdbuf();
    return parse(text.str());
}

core::session::Event prompt(std::optional<std::uint64_t> window, std::string provider,
                            std::string model) {
    // Name and variant agree with the defaults of invocation, so prompt() followed by invocation()
    // is about one model, anthropic/opus:high.
    core::provider::ModelInfo info;
    info.name = std::move(model);
    info.variant = "high";
    info.context_window = window;
    return core::session::Event::Prompt{std::move(provider), info, std::nullopt, "go", {}};
}

core::session::Event invocation(std::string provider, std::string model, std::string variant) {
    return core::session::Event::Invocation{std::move(provider), std::move(model),
                                            std::move(variant)};
}

core::session::Event completion(core::session::Usage usage, bool error) {
    std::optional<core::provider::ModelProviderError> failure;
    // The usage is kept beside the error, so a failed call can still carry tokens and a price.
    if (error) failure = core::provider::ModelProviderError::Transport{"reset"};
    return core::session::Event::Completion{{}, usage, std::move(failure)};
}

core::session::Event tool_call() {
    return core::session::Event::Response{core::session::ModelResponse::ToolCall{"c", "fs_read"},
                                          {}};
}

// Takes any event, another task's included, which is how nested tasks are written.
core::session::Event task(std::string id, core::session::Event event) {
    return core::session::Event::Task{std::move(id), std::move(event)};
}

void add(core::session::Session& session, core::session::Event event, int millis) {
    session.events.emplace_back(core::Time{} + std::chrono::milliseconds(millis), std::move(event));
}

namespace {

std::string names(const core::Style& style) {
    // Indexed by the value of the colour, so the order has to match that of core::Color.
    static const char* colors[] = {"red",     "green", "yellow", "blue",
                                   "magenta", "cyan",  "white",  "gray"};
    std::string out;
    auto add = [&](std::string_view name) {
        if (!out.empty()) out += ' ';
        out += name;
    };
    // Colour, background and then the flags, in this order; expected strings have to follow it, as
    // in "yellow bold".
    if (style.color) add(colors[static_cast<int>(*style.color)]);
    if (style.background) add(std::string("on-") + colors[static_cast<int>(*style.background)]);
    if (style.bold) add("bold");
    if (style.dim) add("dim");
    if (style.italic) add("italic");
    if (style.underline) add("underline");
    if (style.strikethrough) add("strike");
    if (style.reverse) add("reverse");
    return out;
}

}  // namespace

std::string styled(const core::Spans& spans) {
    std::string out;
    for (const auto& span : spans) {
        std::string style = names(span.style());
        // Spans are joined without a separator: a bold yellow "go" next to a plain "on" gives
        // {yellow bold|go}on.
        if (const auto* text = std::get_if<core::Span::Text>(&span.kind))
            out += style.empty() ? text->text : "{" + style + "|" + text->text + "}";
        else if (std::holds_alternative<core::Span::Spinner>(span.kind))
            out += "{spinner " + style + "}";
        else
            out += "{other}";
    }
    return out;
}

}  // namespace status_test
