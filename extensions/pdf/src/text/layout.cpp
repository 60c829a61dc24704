#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "extensions/pdf/src/text/page_text.hpp"
#include "extensions/pdf/src/text/unicode.hpp"

namespace pdf::text {

namespace {

// Words further right than this many columns start there.
constexpr double column_limit = 500;

struct Row {
    double y = 0;
    double size = 0;
    std::vector<const Word*> words;
};

// The median width of one character of the words, at least one point.
double character_width(const std::vector<const Word*>& words) {
    std::vector<double> widths;
    for (const Word* word : words) {
        double w = word->bounds.width() / double(unicode::count(word->text));
        if (w > 0) widths.push_back(w);
    }
    if (widths.empty()) return 1;
    std::sort(widths.begin(), widths.end(), before);
    return std::max(widths[widths.size() / 2], 1.0);
}

}  // namespace

std::string PageText::layout() const {
    std::vector<const Word*> all;
    for (const Line& line : lines) {
        for (const Word& word : line.words)
            all.push_back(&word);
    }
    double margin = 0;
    if (!all.empty()) {
        margin = std::numeric_limits<double>::infinity();
        for (const Word* word : all)
            margin = smaller(margin, word->bounds.x0);
    }
    double cw = character_width(all);

    std::vector<const Line*> sorted;
    for (const Line& line : lines)
        sorted.push_back(&line);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Line* a, const Line* b) { return before(a->origin.y, b->origin.y); });
    std::vector<Row> rows;
    for (const Line* line : sorted) {
        if (!rows.empty() && std::abs(line->origin.y - rows.back().y) <=
                                 0.5 * std::max(line->size, rows.back().size)) {
            Row& row = rows.back();
            row.size = std::max(row.size, line->size);
            for (const Word& word : line->words)
                row.words.push_back(&word);
            continue;
        }
        Row row{line->origin.y, line->size, {}};
        for (const Word& word : line->words)
            row.words.push_back(&word);
        rows.push_back(std::move(row));
    }

    std::vector<std::string> out;
    std::size_t next_picture = 0;
    const Row* previous = nullptr;
    for (Row& row : rows) {
        bool picture_written = false;
        while (next_picture < pictures.size() && pictures[next_picture].y0 < row.y - row.size) {
            out.push_back(marker("Picture", pictures[next_picture++]));
            picture_written = true;
        }
        if (!picture_written && previous && row.y - previous->y > 1.6 * previous->size)
            out.emplace_back();

        std::stable_sort(row.words.begin(), row.words.end(), [](const Word* a, const Word* b) {
            return before(a->bounds.x0, b->bounds.x0);
        });
        std::string text;
        std::size_t written = 0;  // characters
        double right = 0;
        for (std::size_t i = 0; i < row.words.size(); ++i) {
            const Word& word = *row.words[i];
            double place = std::round((word.bounds.x0 - margin) / cw);
            std::size_t column =
                std::isnan(place) ? 0 : std::size_t(std::clamp(place, 0.0, column_limit));
            std::size_t spaces = column;
            if (i > 0) {
                double gap = word.bounds.x0 - right;
                if (gap < 0.15 * row.size) {
                    spaces = 0;
                } else if (gap < 1.5 * row.size) {
                    spaces = 1;
                } else {
                    spaces = column > written + 2 ? column - written : 2;
                }
            }
            text.append(spaces, ' ');
            text += word.text;
            written += spaces + unicode::count(word.text);
            right = i == 0 ? word.bounds.x1 : larger(right, word.bounds.x1);
        }
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        out.push_back(std::move(text));
        previous = &row;
    }
    while (next_picture < pictures.size())
        out.push_back(marker("Picture", pictures[next_picture++]));

    std::string joined;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += out[i];
    }
    return joined;
}

}  // namespace pdf::text
