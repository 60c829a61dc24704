#include "stores/local/event/view.hpp"

#include <vector>

#include "core/json/read.hpp"
#include "stores/local/time.hpp"

namespace local::event::view {

namespace json = core::json;

namespace {

constexpr auto color_form = json::names<StoredColor>("enum StoredColor", "red", "green", "yellow",
                                                     "blue", "magenta", "cyan", "white", "gray");

constexpr auto style_form = json::record<StoredStyle>(
    "struct StoredStyle", json::optional("color", &StoredStyle::color, color_form),
    json::optional("background", &StoredStyle::background, color_form),
    json::defaulted("bold", &StoredStyle::bold, json::flag, json::omit_default),
    json::defaulted("dim", &StoredStyle::dim, json::flag, json::omit_default),
    json::defaulted("italic", &StoredStyle::italic, json::flag, json::omit_default),
    json::defaulted("underline", &StoredStyle::underline, json::flag, json::omit_default),
    json::defaulted("strikethrough", &StoredStyle::strikethrough, json::flag, json::omit_default),
    json::defaulted("reverse", &StoredStyle::reverse, json::flag, json::omit_default));

StoredSpan unknown_span() {
    return StoredSpan::Text{};
}

constexpr auto span_form =
    json::family<StoredSpan>(
        "internally tagged enum StoredSpan", "",
        json::alternative("text",
                          json::record<StoredSpan::Text>(
                              "struct variant StoredSpan::Text",
                              json::required("text", &StoredSpan::Text::text, json::text),
                              json::defaulted("style", &StoredSpan::Text::style, style_form))),
        json::alternative("spinner",
                          json::record<StoredSpan::Spinner>(
                              "struct variant StoredSpan::Spinner",
                              json::defaulted("style", &StoredSpan::Spinner::style, style_form))),
        json::alternative("link",
                          json::record<StoredSpan::Link>(
                              "struct variant StoredSpan::Link",
                              json::required("text", &StoredSpan::Link::text, json::text),
                              json::required("url", &StoredSpan::Link::url, json::text),
                              json::defaulted("style", &StoredSpan::Link::style, style_form))),
        json::alternative("elapsed",
                          json::record<StoredSpan::Elapsed>(
                              "struct variant StoredSpan::Elapsed",
                              json::required("since", &StoredSpan::Elapsed::since, json::i64),
                              json::optional("until", &StoredSpan::Elapsed::until, json::i64),
                              json::defaulted("style", &StoredSpan::Elapsed::style, style_form))),
        json::alternative("code",
                          json::record<StoredSpan::Code>(
                              "struct variant StoredSpan::Code",
                              json::required("language", &StoredSpan::Code::language, json::text),
                              json::required("text", &StoredSpan::Code::text, json::text),
                              json::defaulted("style", &StoredSpan::Code::style, style_form))))
        .otherwise(&unknown_span);

constexpr auto view_form = json::list(span_form);

StoredStyle from(const core::Style& style) {
    auto color = [](std::optional<core::Color> c) -> std::optional<StoredColor> {
        if (!c) return std::nullopt;
        return static_cast<StoredColor>(*c);
    };
    return {color(style.color), color(style.background), style.bold,          style.dim,
            style.italic,       style.underline,         style.strikethrough, style.reverse};
}

core::Style from(const StoredStyle& style) {
    auto color = [](std::optional<StoredColor> c) -> std::optional<core::Color> {
        if (!c) return std::nullopt;
        return static_cast<core::Color>(*c);
    };
    return {color(style.color), color(style.background), style.bold,          style.dim,
            style.italic,       style.underline,         style.strikethrough, style.reverse};
}

static_assert(static_cast<int>(core::Color::Gray) == static_cast<int>(StoredColor::Gray));

}  // namespace

StoredSpan from(const core::Span& span) {
    return std::visit(
        [](const auto& kind) -> StoredSpan {
            using T = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<T, core::Span::Text>) {
                return StoredSpan::Text{kind.text, from(kind.style)};
            } else if constexpr (std::is_same_v<T, core::Span::Spinner>) {
                return StoredSpan::Spinner{from(kind.style)};
            } else if constexpr (std::is_same_v<T, core::Span::Link>) {
                return StoredSpan::Link{kind.text, kind.url, from(kind.style)};
            } else if constexpr (std::is_same_v<T, core::Span::Elapsed>) {
                StoredSpan::Elapsed elapsed{local::time::encode(kind.since), std::nullopt,
                                            from(kind.style)};
                if (kind.until) elapsed.until = local::time::encode(*kind.until);
                return elapsed;
            } else {
                return StoredSpan::Code{kind.language, kind.text, from(kind.style)};
            }
        },
        span.kind);
}

core::Span from(StoredSpan span) {
    return std::visit(
        [](auto& kind) -> core::Span {
            using T = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<T, StoredSpan::Text>) {
                return core::Span::Text{from(kind.style), std::move(kind.text)};
            } else if constexpr (std::is_same_v<T, StoredSpan::Spinner>) {
                return core::Span::Spinner{from(kind.style)};
            } else if constexpr (std::is_same_v<T, StoredSpan::Link>) {
                return core::Span::Link{from(kind.style), std::move(kind.text),
                                        std::move(kind.url)};
            } else if constexpr (std::is_same_v<T, StoredSpan::Elapsed>) {
                core::Span::Elapsed elapsed{from(kind.style), local::time::decode(kind.since),
                                            std::nullopt};
                if (kind.until) elapsed.until = local::time::decode(*kind.until);
                return elapsed;
            } else {
                return core::Span::Code{from(kind.style), std::move(kind.language),
                                        std::move(kind.text)};
            }
        },
        span.kind);
}

std::string encode(const core::Spans& spans) {
    std::vector<StoredSpan> stored;
    stored.reserve(spans.size());
    for (const core::Span& span : spans)
        stored.push_back(from(span));
    // Spans nest three levels deep at most, far inside the writer's limit.
    return json::write_text(view_form, stored).value();
}

core::Result<core::Spans> decode(std::string_view text) {
    auto stored = json::read_text(view_form, text);
    if (!stored) return core::fail(stored.error().render());
    core::Spans spans;
    spans.reserve(stored->size());
    for (StoredSpan& span : *stored)
        spans.push_back(from(std::move(span)));
    return spans;
}

}  // namespace local::event::view
