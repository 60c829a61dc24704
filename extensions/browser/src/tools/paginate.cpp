#include "extensions/browser/src/tools/paginate.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "extensions/common/src/chars.hpp"

namespace browser::tools {

namespace {

struct Piece {
    std::string_view text;
    std::size_t characters;
};

void cut(std::string_view text, std::vector<Piece>& pieces) {
    std::size_t start = 0, at = 0, characters = 0;
    while (at < text.size()) {
        if (characters == piece_characters) {
            pieces.push_back({text.substr(start, at - start), characters});
            start = at;
            characters = 0;
        }
        at += extension_common::chars::decode(text.substr(at)).length;
        ++characters;
    }
    pieces.push_back({text.substr(start), characters});
}

}  // namespace

std::vector<std::string_view> split(std::string_view text) {
    std::vector<Piece> pieces;
    cut(text, pieces);
    std::vector<std::string_view> texts;
    texts.reserve(pieces.size());
    for (const auto& piece : pieces)
        texts.push_back(piece.text);
    return texts;
}

std::expected<Excerpt, std::string> paginate(std::span<const std::string> lines,
                                             std::uint64_t offset, std::uint64_t limit) {
    if (offset == 0 || limit == 0)
        return std::unexpected("offset and limit must be greater than zero");
    std::vector<Piece> pieces;
    for (const auto& line : lines)
        cut(line, pieces);
    std::size_t total = pieces.size();
    if (offset > std::max<std::uint64_t>(total, 1))
        return std::unexpected(fmt::format("offset {} is past the last line ({})", offset, total));

    Excerpt excerpt{.total = total};
    std::size_t first = offset - 1, taken = 0, characters = 0;
    for (std::size_t at = first; at < total; ++at) {
        const auto& piece = pieces[at];
        if (taken > 0) {
            if (taken >= limit || characters + 1 + piece.characters > page_characters) break;
            excerpt.text += '\n';
            ++characters;
        }
        excerpt.text += piece.text;
        characters += piece.characters;
        ++taken;
    }
    excerpt.next_offset = offset + taken;
    excerpt.more = first + taken < total;
    return excerpt;
}

}  // namespace browser::tools
