#include "extensions/pdf/src/text/split.hpp"

#include <cstddef>
#include <optional>
#include <utility>

namespace pdf::text {

namespace {

bool is_candidate(const Line& line, std::size_t k) {
    return k >= 1 && line.words[k].gap >= 1.5;
}

// The first word position before which the line splits, if any.
std::optional<std::size_t> split_point(const Line& line) {
    const auto& words = line.words;
    double span = 8 * line.size;
    for (std::size_t j = 1; j < words.size(); ++j) {
        if (!is_candidate(line, j)) continue;
        if (j < 3 || words[j - 1].bounds.x1 - words[0].bounds.x0 < span) continue;
        std::size_t next = j + 1;
        while (next < words.size() && !is_candidate(line, next))
            ++next;
        if (next - j >= 3 && words[next - 1].bounds.x1 - words[j].bounds.x0 >= span) return j;
    }
    return std::nullopt;
}

}  // namespace

std::vector<Line> split_columns(std::vector<Line> lines) {
    std::vector<Line> out;
    out.reserve(lines.size());
    for (Line& line : lines) {
        if (!line.horizontal()) {
            out.push_back(std::move(line));
            continue;
        }
        while (auto j = split_point(line)) {
            Line tail;
            tail.direction = line.direction;
            tail.size = line.size;
            tail.words.assign(std::make_move_iterator(line.words.begin() + std::ptrdiff_t(*j)),
                              std::make_move_iterator(line.words.end()));
            line.words.resize(*j);
            tail.words.front().gap = 0;
            double t = (tail.words.front().bounds.x0 - line.origin.x) / line.direction.x;
            tail.origin = line.origin + t * line.direction;
            tail.end = line.end - t;
            line.end = (line.words.back().bounds.x1 - line.origin.x) / line.direction.x;
            out.push_back(std::move(line));
            line = std::move(tail);
        }
        out.push_back(std::move(line));
    }
    return out;
}

}  // namespace pdf::text
