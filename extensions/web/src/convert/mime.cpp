#include "extensions/web/src/convert/mime.hpp"

#include <array>

namespace web::convert {

namespace {

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

struct Magic {
    std::string_view type;
    std::size_t needs;
    bool (*matches)(std::string_view);
};

constexpr std::array<Magic, 5> magics{{
    {"image/png", 8, [](std::string_view b) { return b.starts_with("\x89PNG\r\n\x1a\n"); }},
    {"image/jpeg", 3, [](std::string_view b) { return b.starts_with("\xFF\xD8\xFF"); }},
    {"image/gif", 6,
     [](std::string_view b) { return b.starts_with("GIF87a") || b.starts_with("GIF89a"); }},
    {"image/webp", 12,
     [](std::string_view b) { return b.starts_with("RIFF") && b.substr(8, 4) == "WEBP"; }},
    {"application/pdf", 5, [](std::string_view b) { return b.starts_with("%PDF-"); }},
}};

}  // namespace

std::string mime(std::optional<std::string_view> content_type) {
    if (!content_type) return {};
    std::string_view essence = content_type->substr(0, content_type->find(';'));
    while (!essence.empty() && blank(essence.front()))
        essence.remove_prefix(1);
    while (!essence.empty() && blank(essence.back()))
        essence.remove_suffix(1);
    std::string out(essence);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::optional<std::string> file_type(std::optional<std::string_view> content_type,
                                     std::string_view body) {
    std::string essence = mime(content_type);
    for (const auto& magic : magics)
        if (essence == magic.type) return essence;
    if (!essence.empty() && essence != "application/octet-stream") return std::nullopt;
    if (body.size() < 3) return std::nullopt;
    for (const auto& magic : magics)
        if (body.size() >= magic.needs && magic.matches(body)) return std::string(magic.type);
    return std::nullopt;
}

bool is_html(std::string_view essence) {
    return essence == "text/html" || essence == "application/xhtml+xml";
}

bool is_text(std::string_view essence) {
    if (essence.starts_with("text/")) return true;
    for (std::string_view exact :
         {"application/json", "application/xml", "application/javascript", "application/ecmascript",
          "application/x-javascript", "application/yaml", "application/x-yaml", "application/toml",
          "application/x-sh"})
        if (essence == exact) return true;
    return essence.ends_with("+json") || essence.ends_with("+xml") || essence.ends_with("+yaml");
}

}  // namespace web::convert
