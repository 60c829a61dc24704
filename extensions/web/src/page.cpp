#include "extensions/web/src/page.hpp"

#include <fmt/format.h>

namespace web::page {

namespace {

bool continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

struct Piece {
    std::string_view text;
    std::size_t characters;
};

std::vector<Piece> pieces(std::string_view line) {
    std::vector<Piece> out;
    std::size_t start = 0, count = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (continuation(line[i])) continue;
        if (count == piece_characters) {
            out.push_back({line.substr(start, i - start), count});
            start = i;
            count = 0;
        }
        ++count;
    }
    out.push_back({line.substr(start), count});
    return out;
}

}  // namespace

std::vector<std::string_view> split(std::string_view line) {
    std::vector<std::string_view> out;
    for (const auto& piece : pieces(line))
        out.push_back(piece.text);
    return out;
}

core::Result<Page> select(std::string_view text, std::uint64_t offset, std::uint64_t limit) {
    std::vector<Piece> all;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        std::string_view line = text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        for (const auto& piece : pieces(line))
            all.push_back(piece);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    Page page;
    page.total = all.size();
    if (offset > page.total && offset > 1)
        return core::fail(fmt::format("offset {} is past the last line ({})", offset, page.total));
    std::size_t first = offset - 1;
    std::size_t taken = 0, characters = 0;
    for (std::size_t i = first; i < all.size() && taken < limit; ++i) {
        std::size_t added = all[i].characters + (taken > 0 ? 1 : 0);
        if (taken > 0 && characters + added > window_characters) break;
        if (taken > 0) page.content += '\n';
        page.content += all[i].text;
        characters += added;
        ++taken;
    }
    if (first + taken < all.size()) page.next_offset = offset + taken;
    return page;
}

}  // namespace web::page
