#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "extensions/pdf/src/text/collector.hpp"
#include "extensions/pdf/src/text/page_text.hpp"

namespace pdf::limit {
class Deadline;
}

namespace pdf::text {

inline constexpr std::size_t picture_limit = 50;

// The picture regions of a page of `width` × `height`: the shapes are merged where they come
// within 4 points of each other on a grid of at most 128 cells a side, and the groups that are
// big enough and hold an image, or enough drawing and little text, are pictures; at most 50, by
// top then left. Tests the deadline before each shape.
std::vector<PageRect> pictures(std::span<const Shape> shapes, std::span<const Line> lines,
                               double width, double height, const limit::Deadline& deadline);

}  // namespace pdf::text
