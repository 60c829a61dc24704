#include "extensions/web/src/tools/fetch/report.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "extensions/common/view.hpp"
#include "extensions/web/src/convert/mime.hpp"
#include "extensions/web/src/encoding/decode.hpp"
#include "providers/common/status.hpp"

namespace web::tools::fetch {

namespace view = extension_common::view;

namespace {

core::Style dim() {
    core::Style style;
    style.dim = true;
    return style;
}

nlohmann::json optional_text(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

std::string http_error(const Head& head, std::string_view body) {
    std::string message = fmt::format("{} responded with HTTP {}", head.url,
                                      provider_common::http::status_text(head.status));
    auto text = encoding::decode(encoding::utf8(), body).text;
    std::string_view trimmed = core::text::trim(text);
    if (trimmed.empty()) return message;
    std::size_t characters = 0, cut = trimmed.size();
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        if ((static_cast<unsigned char>(trimmed[i]) & 0xC0) == 0x80) continue;
        if (characters == 500) {
            cut = i;
            break;
        }
        ++characters;
    }
    message += ": ";
    message += trimmed.substr(0, cut);
    if (cut < trimmed.size()) message += "…";
    return message;
}

core::Spans response_summary(std::uint16_t status, std::uint64_t size, bool truncated,
                             const std::optional<std::string>& content_type) {
    core::Style bold;
    bold.bold = true;
    if (status >= 200 && status <= 299)
        bold.color = core::Color::Green;
    else if (status >= 300 && status <= 399)
        bold.color = core::Color::Cyan;
    else if (status >= 400 && status <= 499)
        bold.color = core::Color::Yellow;
    else if (status >= 500 && status <= 599)
        bold.color = core::Color::Red;
    std::vector<core::Spans> parts;
    parts.push_back({core::Span::text(fmt::format("{}", status), bold)});
    parts.push_back({core::Span::text(view::size(size) + (truncated ? "+" : ""), dim())});
    if (content_type) {
        std::string media = view::single_line(convert::mime(content_type));
        if (!media.empty()) parts.push_back({core::Span::text(std::move(media), dim())});
    }
    return view::joined(std::move(parts));
}

core::session::ToolOutcome file(const Head& head, const Body& body, const std::string& media_type,
                                bool selector) {
    if (selector)
        return core::session::ToolOutcome::Failure{"`selector` only applies to HTML pages"};
    if (body.truncated)
        return core::session::ToolOutcome::Failure{fmt::format(
            "the file is larger than {}; use `saveTo` to download it", fmt::format("{} MiB", 5))};
    nlohmann::json summary = {{"contentType", optional_text(head.content_type)},
                              {"size", body.bytes.size()},
                              {"url", head.url}};
    core::session::File attached{media_type,
                                 std::vector<std::uint8_t>(body.bytes.begin(), body.bytes.end())};
    return core::session::ToolOutcome::Output{
        {core::session::Content::Json{std::move(summary)}, std::move(attached)}};
}

core::Span link(std::string text, core::Style style, std::string target) {
    return core::Span::Link{style, std::move(text), std::move(target)};
}

}  // namespace web::tools::fetch
