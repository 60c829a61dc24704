// Cutting a very large file to nothing must stay cheap: the diff emits the removed lines
// directly and draws only the rows it shows. This binary counts every allocation so that the
// test can bound the memory the diff takes, instead of timing it.

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "extensions/common/tests/spans.hpp"
#include "extensions/common/view/diff.hpp"

namespace {

std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};

// Each block carries its size in front, so that unsized deletes can count it.
constexpr std::size_t header = alignof(std::max_align_t);

void* allocate(std::size_t size) {
    auto* block = static_cast<unsigned char*>(std::malloc(size + header));
    if (!block) throw std::bad_alloc();
    *reinterpret_cast<std::size_t*>(block) = size;
    std::size_t now = live.fetch_add(size) + size;
    std::size_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    return block + header;
}

void release(void* pointer) {
    if (!pointer) return;
    auto* block = static_cast<unsigned char*>(pointer) - header;
    live.fetch_sub(*reinterpret_cast<std::size_t*>(block));
    std::free(block);
}

// The most memory that `step` held at once beyond what was live before it.
template <class Step>
std::size_t peak_growth(Step&& step) {
    std::size_t before = live.load();
    peak.store(before);
    step();
    return peak.load() - before;
}

}  // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void operator delete(void* pointer) noexcept {
    release(pointer);
}
void operator delete[](void* pointer) noexcept {
    release(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
    release(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
    release(pointer);
}

namespace {

namespace diff = extension_common::view::diff;
using extension_common::view::Row;
using namespace view_test;

constexpr std::size_t million = 1'000'000;
constexpr std::size_t MiB = 1 << 20;

TEST(DiffMemory, MillionLinesCutToNothingBuildsNoTableAndOnlyShownRows) {
    std::string old_text;
    for (std::size_t i = 1; i <= million; ++i)
        old_text += fmt::format("line {}\n", i);

    std::vector<diff::Line> lines;
    std::size_t lines_growth = peak_growth([&] { lines = diff::lines(old_text, ""); });
    ASSERT_EQ(lines.size(), million);
    EXPECT_EQ(lines.front(), (diff::Line{diff::Line::Kind::Removed, "line 1"}));
    EXPECT_EQ(lines.back(), (diff::Line{diff::Line::Kind::Removed, "line 1000000"}));
    // The result and the split texts, no more: a table of counts for the million lines, even
    // one column of it (4 MB), would not fit.
    std::size_t result = million * sizeof(diff::Line);
    std::size_t split = (million + 1) * sizeof(std::string_view);
    EXPECT_LE(lines_growth, result + split + MiB);

    std::vector<diff::Hunk> hunks = diff::hunks(lines);
    ASSERT_EQ(hunks.size(), 1u);
    EXPECT_EQ(diff::stats(hunks), (diff::Stats{0, million}));

    std::vector<Row> rows;
    std::size_t rows_growth = peak_growth([&] { rows = diff::rows(hunks, 3); });
    EXPECT_LE(rows_growth, MiB);
    auto removed = [](std::string number, std::string text) {
        return Row{on(number + " ", core::Color::Red, true), on("- " + text, core::Color::Red)};
    };
    EXPECT_EQ(rows, (std::vector<Row>{removed("      1", "line 1"),
                                      removed("      2", "line 2"),
                                      removed("      3", "line 3"),
                                      {dim("        … 999997 more lines")}}));
}

}  // namespace
