#include "extensions/pdf/src/text/accents.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "extensions/common/src/chars.hpp"
#include "extensions/pdf/src/text/unicode.hpp"

namespace pdf::text {

namespace {

namespace chars = extension_common::chars;

// Base glyphs compared with accents per page: beyond it the remaining accents stay as they are, so
// that a page of many accents costs no more than a bounded pass.
constexpr std::size_t comparison_budget = 20'000'000;

// The combining mark of a spacing accent.
std::optional<std::string_view> combining(std::string_view text) {
    static constexpr std::pair<std::string_view, std::string_view> marks[] = {
        {"\u00AF", "\u0304"}, {"\u02C9", "\u0304"}, {"\u00B4", "\u0301"}, {"`", "\u0300"},
        {"\u02C6", "\u0302"}, {"\u02DC", "\u0303"}, {"\u00A8", "\u0308"}, {"\u02D8", "\u0306"},
        {"\u02C7", "\u030C"}, {"\u02D9", "\u0307"}, {"\u02DA", "\u030A"},
    };
    for (const auto& [accent, mark] : marks) {
        if (text == accent) return mark;
    }
    return std::nullopt;
}

// The combining mark of a word that is one spacing accent glyph.
std::optional<std::string_view> lone_accent(const Word& word) {
    if (word.glyphs.size() != 1) return std::nullopt;
    return combining(word.text);
}

std::string composed(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return text;
    icu::UnicodeString normal = nfc->normalize(icu::UnicodeString::fromUTF8(text), status);
    if (U_FAILURE(status)) return text;
    std::string out;
    normal.toUTF8String(out);
    return out;
}

struct Base {
    std::size_t line;
    std::size_t word;
    std::size_t glyph;
};

// Whether the accent's box lies over the glyph's box: its middle within the glyph's width and
// not below the glyph's middle (an accent glyph draws high above its baseline, so TeX often
// sets it on the letter's baseline), and its bottom no higher than one glyph height above the
// glyph's top.
bool over(const PageRect& accent, const PageRect& glyph) {
    double middle = (accent.x0 + accent.x1) / 2;
    if (!(middle >= glyph.x0 && middle <= glyph.x1)) return false;
    return (accent.y0 + accent.y1) / 2 <= (glyph.y0 + glyph.y1) / 2 &&
           accent.y1 >= glyph.y0 - glyph.height();
}

// The letter glyph of another word nearest below the accent.
std::optional<Base> base_under(const std::vector<Line>& lines, const PageRect& accent,
                               std::size_t& budget) {
    std::optional<Base> best;
    double best_distance = 0;
    for (std::size_t l = 0; l < lines.size(); ++l) {
        if (!lines[l].horizontal()) continue;
        for (std::size_t w = 0; w < lines[l].words.size(); ++w) {
            const Word& word = lines[l].words[w];
            if (lone_accent(word)) continue;
            for (std::size_t g = 0; g < word.glyphs.size(); ++g) {
                if (budget == 0) return std::nullopt;
                --budget;
                const GlyphSpan& span = word.glyphs[g];
                if (!over(accent, span.bounds)) continue;
                auto character = chars::decode(std::string_view(word.text).substr(span.start));
                if (character.length != span.end - span.start ||
                    !unicode::is_letter(character.value))
                    continue;
                double distance = span.bounds.y0 - accent.y0;
                if (!best || distance < best_distance) {
                    best = Base{l, w, g};
                    best_distance = distance;
                }
            }
        }
    }
    return best;
}

// Puts the mark after the glyph's character, composing them, and moves the later spans.
void attach(Word& word, std::size_t glyph, std::string_view mark, const PageRect& accent) {
    GlyphSpan& span = word.glyphs[glyph];
    std::string joined =
        composed(word.text.substr(span.start, span.end - span.start) + std::string(mark));
    word.text.replace(span.start, span.end - span.start, joined);
    std::size_t end = span.start + joined.size();
    std::ptrdiff_t moved = static_cast<std::ptrdiff_t>(end) - static_cast<std::ptrdiff_t>(span.end);
    span.end = end;
    span.bounds = span.bounds.unite(accent);
    for (std::size_t g = glyph + 1; g < word.glyphs.size(); ++g) {
        word.glyphs[g].start += moved;
        word.glyphs[g].end += moved;
    }
    word.bounds = word.bounds.unite(accent);
}

}  // namespace

std::vector<Line> place_accents(std::vector<Line> lines) {
    std::size_t budget = comparison_budget;
    std::vector<std::vector<bool>> placed(lines.size());
    bool any = false;
    for (std::size_t l = 0; l < lines.size(); ++l) {
        if (!lines[l].horizontal()) continue;
        for (std::size_t w = 0; w < lines[l].words.size(); ++w) {
            auto mark = lone_accent(lines[l].words[w]);
            if (!mark) continue;
            const PageRect accent = lines[l].words[w].bounds;
            auto base = base_under(lines, accent, budget);
            if (!base) continue;
            attach(lines[base->line].words[base->word], base->glyph, *mark, accent);
            placed[l].resize(lines[l].words.size(), false);
            placed[l][w] = true;
            any = true;
        }
    }
    if (!any) return lines;
    std::vector<Line> kept;
    kept.reserve(lines.size());
    for (std::size_t l = 0; l < lines.size(); ++l) {
        Line& line = lines[l];
        if (!placed[l].empty()) {
            std::vector<Word> words;
            for (std::size_t w = 0; w < line.words.size(); ++w) {
                if (!placed[l][w]) words.push_back(std::move(line.words[w]));
            }
            line.words = std::move(words);
        }
        if (!line.words.empty()) kept.push_back(std::move(line));
    }
    return kept;
}

}  // namespace pdf::text
