#include "bin/interactive/commands/copy.hpp"
#include "core/text.hpp"

#include "bin/interactive/search.hpp"

namespace korvel::interactive::commands::copy {

namespace {

bool space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

namespace {

// Appends the preview of `text` to `out`: its words joined by single spaces, cut after 80
// characters with "…". Completions build one for every matching message on every key.
void append_preview(std::string& out, std::string_view text) {
    constexpr std::size_t limit = 80;
    std::size_t start = out.size();
    std::size_t characters = 0;
    std::size_t cut = 0;  // the length of the first `limit` characters
    // Joins the words, stopping at the first character past the limit.
    for (std::size_t i = 0; i < text.size() && characters <= limit;) {
        if (space(text[i])) {
            ++i;
            continue;
        }
        if (out.size() > start) {
            out.push_back(' ');
            if (++characters == limit) cut = out.size();
        }
        for (; i < text.size() && !space(text[i]) && characters <= limit; ++i) {
            if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && ++characters > limit) break;
            out.push_back(text[i]);
            if (characters == limit) cut = out.size();
        }
    }
    if (characters <= limit) return;
    out.resize(cut);
    out += "…";
}

}  // namespace

std::string preview(std::string_view text) {
    std::string out;
    append_preview(out, text);
    return out;
}

std::vector<core::extension::command::Completion> completions(const messages::Messages& messages,
                                                              std::string_view argument) {
    auto q = search::lower(argument);
    std::vector<core::extension::command::Completion> offered;
    std::size_t n = 0;
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        auto number = std::to_string(++n);
        if (!number.starts_with(q) && !search::contains(it->text, q)) continue;
        std::string description;
        description.reserve(96);  // the prefix and a preview of ASCII text
        description = it->response ? "Response: " : "Prompt: ";
        append_preview(description, it->text);
        offered.push_back({std::move(number), std::move(description)});
    }
    return offered;
}

void Copy::run(const std::string& argument, tui::command::Context& context) {
    auto list = worker_.messages();
    const auto& messages = *list;
    if (argument.empty()) {
        for (auto it = messages.rbegin(); it != messages.rend(); ++it)
            if (it->response) return context.copy(it->text);
        return refuse(context, "There is no response to copy");
    }
    auto n = core::text::unsigned_number(argument);
    if (!n || *n == 0) return refuse(context, "Usage: /copy [n]");
    if (*n > messages.size()) return refuse(context, "There is no such message");
    context.copy(messages[messages.size() - *n].text);
}

std::vector<core::extension::command::Completion> Copy::complete(const std::string& argument) {
    auto list = worker_.messages();
    return completions(*list, argument);
}

}  // namespace korvel::interactive::commands::copy
