#include "extensions/web/src/tools/fetch/title.hpp"

#include "extensions/common/view.hpp"
#include "extensions/web/src/tools/fetch/address.hpp"
#include "extensions/web/src/tools/fetch/parameters.hpp"
#include "extensions/web/src/tools/fetch/report.hpp"

namespace web::tools::fetch {

namespace view = extension_common::view;

namespace {

core::Style styled(std::optional<core::Color> color, bool bold, bool dim) {
    core::Style style;
    style.color = color;
    style.bold = bold;
    style.dim = dim;
    return style;
}

core::Color method_color(std::string_view method) {
    if (method == "DELETE") return core::Color::Red;
    if (method == "GET") return core::Color::Green;
    if (method == "PUT" || method == "PATCH") return core::Color::Yellow;
    if (method == "POST") return core::Color::Blue;
    return core::Color::Cyan;
}

}  // namespace

extension_common::tool::Title title(const nlohmann::json& arguments) {
    auto parameters = Parameters::parse(arguments);
    if (!parameters) return extension_common::tool::Title::from_text(icon, "Fetch a URL");
    std::string method = view::single_line(parameters->method);
    for (char& c : method)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    method = view::shorten(method, 12);
    core::Spans spans;
    auto color = method_color(method);
    spans.push_back(core::Span::text(std::move(method), styled(color, true, false)));
    spans.push_back(core::Span::text(" "));
    auto url = Address::parse(parameters->url);
    if (!url) {
        spans.push_back(core::Span::text(view::shorten(view::single_line(parameters->url), 100)));
    } else {
        const std::string& target = url->without_credentials();
        if (url->host().empty()) {
            spans.push_back(link(target, {}, target));
        } else {
            spans.push_back(link(url->scheme() + "://", styled(std::nullopt, false, true), target));
            std::string host = url->host();
            if (url->port()) host += ":" + *url->port();
            spans.push_back(link(std::move(host), styled(std::nullopt, true, false), target));
            std::string rest = url->path();
            if (url->query()) rest += "?" + *url->query();
            if (url->fragment()) rest += "#" + *url->fragment();
            spans.push_back(
                link(view::shorten(rest, 100), styled(std::nullopt, false, true), target));
        }
    }
    if (parameters->saveTo)
        spans.push_back(core::Span::text(" → " + view::single_line(*parameters->saveTo),
                                         styled(std::nullopt, false, true)));
    return extension_common::tool::Title(icon, "", std::move(spans));
}

}  // namespace web::tools::fetch
