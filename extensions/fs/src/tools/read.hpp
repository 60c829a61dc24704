#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/session.hpp"
#include "core/span.hpp"
#include "core/tool.hpp"
#include "extensions/fs/src/context.hpp"
#include "extensions/fs/src/io.hpp"
#include "extensions/fs/src/page.hpp"

// The tool `fs_read`: numbered lines of text files, hexdumps of binary files and listings of
// directories, several paths in one call, each cut to its page.
namespace fs::tools::read {

// One path to read with its range; offset, limit and depth are at least 1.
struct Request {
    std::string path;
    std::uint64_t offset = 1;
    std::uint64_t limit = 2000;
    std::uint64_t depth = 1;
};

// What one path reads as.
struct Reading {
    std::string text;                    // what the model sees for the path
    std::array<std::string, 3> details;  // kind label, part text, size text
    bool directory = false;
};

// An element of `paths` given as an object: the path, and a range that overrides the call's.
struct PathRange {
    std::string path;
    std::optional<std::uint64_t> offset;
    std::optional<std::uint64_t> limit;
    std::optional<std::uint64_t> depth;
};

// An element of `paths`: a path text, or a path with its own range.
using Target = std::variant<std::string, PathRange>;

struct Parameters {
    std::vector<Target> paths;
    std::uint64_t offset = 1;
    std::uint64_t limit = 2000;
    std::uint64_t depth = 1;
};

class Read : public core::extension::tool::Tool {
  public:
    explicit Read(context::Context context) : context_(std::move(context)) {}

    core::extension::tool::ToolInfo info() const override;
    std::unique_ptr<core::extension::tool::ToolTask> invoke(
        const nlohmann::json& arguments, const core::session::Session& session) override;

    // What a successful call shows: the contents for the model and the call's details.
    struct Output {
        std::vector<core::session::Content> contents;
        core::Spans spans;
        std::vector<core::Spans> rows;
    };
    // The call's work: reads every path of the arguments.
    static std::expected<Output, std::string> run(const context::Context& context,
                                                  const nlohmann::json& arguments);
    // Reads one path: numbered lines, a hexdump or a listing, cut to the request's page.
    static io::Result<Reading> execute(const context::Context& context, const Request& request);

  private:
    context::Context context_;
};

// The most text a page holds: a page of long lines, or a large `limit`, ends before its range
// does, so that one read cannot fill the model's context or pass what its service accepts.
inline constexpr std::size_t max_page_bytes = std::size_t{256} << 10;

// The page of a request, or the error of an offset past the end.
io::Result<page::Range> page(const Request& request, std::uint64_t total, const page::Noun& noun,
                             std::string_view label);

// "120 lines" when the page shows everything, else "L1–2000 of 5000" or "1–2000 of 2500 entries".
std::string part(page::Range range, std::uint64_t total, const page::Noun& noun);

// The page text and the note that tells how to continue; an empty listing reads "(`x` is empty.)".
// `bounded`: the page ends before its range did, at `max_page_bytes`, which the note says.
std::string with_note(std::string page_text, page::Range range, std::uint64_t total,
                      std::string_view plural, std::string_view label, bool bounded = false);

// One row as `hexdump -C` writes it: offset, 16 byte columns in two groups, and the printable
// characters between bars.
std::string hexdump_line(std::uint64_t offset, std::string_view bytes);

}  // namespace fs::tools::read
