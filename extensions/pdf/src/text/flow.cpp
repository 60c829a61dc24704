#include <string_view>

#include "extensions/common/src/chars.hpp"
#include "extensions/pdf/src/text/page_text.hpp"
#include "extensions/pdf/src/text/unicode.hpp"

namespace pdf::text {

namespace {

namespace chars = extension_common::chars;

// The last character of a non-empty text: step back over UTF-8 continuation bytes.
char32_t last_character(std::string_view text) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        --start;
    return chars::decode(text.substr(start)).value;
}

// Whether the line break falls between two characters of scripts that put no space between
// words, so that the lines join without a separator.
bool joins_unspaced(const Word& last, const Line& next) {
    if (last.text.empty() || next.words.empty() || next.words.front().text.empty()) return false;
    return unicode::is_cjk(last_character(last.text)) &&
           unicode::is_cjk(chars::decode(next.words.front().text).value);
}

// The byte length of the word without the hyphen that breaks it at the line end, when the
// next line goes on with the rest of the word.
std::optional<std::size_t> broken_at(const Word& last, const Line& next) {
    std::string_view text = last.text;
    std::size_t hyphen;
    if (text.ends_with("-")) {
        hyphen = 1;
    } else if (text.ends_with("\u2010")) {
        hyphen = 3;
    } else {
        return std::nullopt;
    }
    std::size_t cut = text.size() - hyphen;
    if (cut == 0) return std::nullopt;
    if (!unicode::is_letter(last_character(text.substr(0, cut)))) return std::nullopt;
    if (next.words.empty()) return std::nullopt;
    if (!unicode::is_lowercase(chars::decode(next.words.front().text).value)) return std::nullopt;
    return cut;
}

void append(Flow& flow, const Word& word, std::size_t length) {
    std::size_t at = flow.text.size();
    flow.text.append(word.text, 0, length);
    for (const GlyphSpan& span : word.glyphs) {
        if (span.start >= length) break;
        flow.spans.push_back({at + span.start, at + std::min(span.end, length), span.bounds});
    }
}

}  // namespace

Flow PageText::flow() const {
    Flow flow;
    bool first_block = true;
    for (const Item& item : items()) {
        const Block* block = std::get_if<Block>(&item);
        if (!block) continue;
        if (!first_block) flow.text += "\n\n";
        first_block = false;
        for (std::size_t i = 0; i < block->lines.size(); ++i) {
            const Line& line = lines[block->lines[i]];
            const Line* next = i + 1 < block->lines.size() ? &lines[block->lines[i + 1]] : nullptr;
            for (std::size_t w = 0; w < line.words.size(); ++w) {
                const Word& word = line.words[w];
                if (w > 0) flow.text += word.gap >= 1.5 ? '\t' : ' ';
                bool last = w + 1 == line.words.size();
                auto cut = last && next ? broken_at(word, *next) : std::nullopt;
                append(flow, word, cut.value_or(word.text.size()));
                if (last && next && !cut && !joins_unspaced(word, *next)) flow.text += '\n';
            }
        }
    }
    return flow;
}

std::optional<PageRect> Flow::bounds(std::size_t start, std::size_t end) const {
    std::optional<PageRect> out;
    for (const GlyphSpan& span : spans) {
        if (span.end > start && span.start < end) out = out ? out->unite(span.bounds) : span.bounds;
    }
    return out;
}

}  // namespace pdf::text
