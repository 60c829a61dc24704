/*
 * Carries out an `fs_read` call by turning each requested path into a page of numbered text, a
 * directory listing or a hexdump. `run` parses the arguments, rejects zero bounds, merges each
 * path's own range with the call's and hands the requests to `execute`, which picks a reader by
 * the kind of the path. `read_file` streams the bytes through `LineScan` and falls back to
 * `hexdump_file` on the same open reader when they turn out not to be text. Ranges run from a
 * zero-based start to an excluded end, while callers and notes count from one. `PageText` may
 * refuse an item for its size, and the reader must then lower `range.end` to that item, because
 * `with_note` derives the offset to continue from it.
 */
#include "extensions/fs/src/tools/read.hpp"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <optional>

#include <fmt/format.h>

#include "core/json/read.hpp"
#include "core/json/utf8.hpp"
#include "extensions/common/parameters.hpp"
#include "extensions/common/tool.hpp"
#include "extensions/common/view.hpp"
#include "extensions/common/view/path.hpp"
#include "extensions/common/view/tree.hpp"
#include "extensions/fs/src/text.hpp"
#include "extensions/fs/src/tools.hpp"
#include "extensions/fs/src/tools/schema.hpp"
#include "extensions/fs/src/walk.hpp"
#include "platform/file_io.hpp"

namespace fs::tools::read {

namespace {

namespace view = extension_common::view;
namespace stdfs = std::filesystem;

// Also counts the rows of a hexdump, so offset and limit mean rows there. `part` recognizes this
// noun by its singular.
constexpr page::Noun lines_noun{"line", "lines"};
constexpr page::Noun entries_noun{"entry", "entries"};
// `hexdump_line` puts its gap after byte 8, which is the middle for this width alone.
constexpr std::size_t hexdump_width = 16;

// Shared by `execute` and `read_file`, so that both refuse such a path in the same words.
io::Error not_file_or_directory(std::string_view label) {
    return text::invalid_input(fmt::format("`{}` is not a file or directory", label));
}

// The text of a page, built in one string as it is read: items joined by line feeds, no more than
// `max_page_bytes` of them. The first item is always taken, so that every page shows something.
class PageText {
  public:
    // False, with the item left out, when it would take the text past the bound.
    bool add(std::initializer_list<std::string_view> parts) {
        // One byte for the line feed that will join this item to the one before it; the first item
        // has none.
        std::size_t size = items_ > 0 ? 1 : 0;
        for (auto part : parts)
            size += part.size();
        // Tested before anything is appended, so a refused item leaves the text as it was. Without
        // the `items_` test, a single item larger than the bound would give an empty page, and
        // continuing from its offset would never get past it.
        if (items_ > 0 && text_.size() + size > max_page_bytes) return false;
        if (items_ > 0) text_ += '\n';
        for (auto part : parts)
            text_ += part;
        ++items_;
        return true;
    }

    // Moves the text out, so it is meant to be called once, after the last `add`.
    std::string take() { return std::move(text_); }

  private:
    std::string text_;
    std::uint64_t items_ = 0;
};

// A numbered line as the page shows it: "{number}: {line}".
bool add_numbered(PageText& page, std::uint64_t number, std::string_view line) {
    // Formats into a buffer inside `digits`; the view passed to `add` points there, and `digits`
    // outlives the call.
    fmt::format_int digits(number);
    return page.add({std::string_view(digits.data(), digits.size()), ": ", line});
}

// Builds the whole listing first, since the total is needed to check the offset and to word the
// note, then pages through it as through the lines of a file. An empty directory yields an empty
// range, and `with_note` supplies the text.
io::Result<Reading> read_directory(const stdfs::path& path, const Request& request,
                                   std::string_view label) {
    auto lines = TRY(walk::tree(path, request.depth));
    auto range = TRY(page(request, lines.size(), entries_noun, label));
    PageText shown;
    bool bounded = false;
    for (auto i = range.start; i < range.end && !bounded; ++i) {
        if (!shown.add({lines[i]})) {
            // Entry `i` did not fit, so it becomes the excluded end. As the first entry is always
            // taken, `i` is past `range.start` and the next page starts further on.
            range.end = i;
            bounded = true;
        }
    }
    return Reading{
        with_note(shown.take(), range, lines.size(), entries_noun.plural, label, bounded),
        {"", part(range, lines.size(), entries_noun), ""},
        true};
}

// Files are read in pieces of this size; no more of a file than one piece, the page and the line
// being read are held at a time.
constexpr std::size_t chunk_bytes = std::size_t{256} << 10;

// The bytes of a UTF-8 sequence that starts with `lead`; 1 for a byte that starts none.
std::size_t sequence_length(unsigned char lead) {
    // Looks at the lead byte's high bits alone: 0x41 gives 1, 0xC3 gives 2, 0xE2 gives 3, 0xF0
    // gives 4. Malformed sequences are left for the UTF-8 check to reject.
    if ((lead & 0x80) == 0) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

// The bytes at the end of `bytes` that begin a character whose other bytes have not come yet.
std::size_t unfinished_tail(std::string_view bytes) {
    // Three bytes back are enough, since a sequence has at most four and an unfinished one lacks
    // at least one. For a piece ending in E2 82, k = 1 meets a continuation byte, then k = 2 meets
    // E2, which needs 3 bytes, so the tail is 2. With E2 82 AC the sequence is whole and the tail
    // is 0.
    for (std::size_t k = 1; k <= std::min<std::size_t>(3, bytes.size()); ++k) {
        auto c = static_cast<unsigned char>(bytes[bytes.size() - k]);
        if ((c & 0xC0) != 0x80) return sequence_length(c) > k ? k : 0;
    }
    // Three continuation bytes in a row are either the end of a whole four-byte character or
    // malformed; in both cases nothing is held back, and the validity check decides.
    return 0;
}

// The line feeds in `text`, counted sixteen bytes at a time: the lines after a page are only
// counted, and a large file has millions of them.
std::uint64_t line_feeds(std::string_view text) {
    using Bytes = unsigned char __attribute__((vector_size(16)));
    std::uint64_t count = 0;
    std::size_t at = 0;
    // Written as a subtraction because `at` never passes the size, so the remainder cannot wrap.
    while (text.size() - at >= sizeof(Bytes)) {
        Bytes sums{};  // a lane counts up to 255 blocks before it is added up
        for (int block = 0; block < 255 && text.size() - at >= sizeof(Bytes);
             ++block, at += sizeof(Bytes)) {
            Bytes bytes;
            // Copied rather than read through a cast pointer, as the text need not be aligned to
            // sixteen bytes.
            std::memcpy(&bytes, text.data() + at, sizeof(Bytes));
            // Subtracting minus one adds one in each lane that matched. After 255 blocks, or 4080
            // bytes, a lane may hold 255, and one more match would wrap it to 0; hence the limit
            // on the inner loop.
            sums -= (Bytes)(bytes == '\n');  // a match is all ones: minus one
        }
        for (std::size_t lane = 0; lane < sizeof(Bytes); ++lane)
            count += sums[lane];
    }
    // The last bytes, fewer than sixteen, are counted one by one.
    return count + static_cast<std::uint64_t>(std::count(text.begin() + at, text.end(), '\n'));
}

// True for every byte except a UTF-8 continuation byte, so in valid text counting these bytes
// counts characters.
bool starts_character(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}

// A file's lines as it is read piece by piece: whether it is text (UTF-8 without NUL), how many
// lines it has as `text::split_lines` counts them, and the page text of the lines from `first` to
// before `end`, each cut as `text::shorten` cuts it, as far as the page's byte bound allows. Lines
// outside the page are only counted.
class LineScan {
  public:
    LineScan(std::uint64_t first, std::uint64_t end) : first_(first), end_(end) {}

    // False once the bytes show that the file is not text.
    bool feed(std::string_view bytes) {
        if (bytes.find('\0') != std::string_view::npos) return false;
        if (!carry_.empty()) {
            // How many bytes the split character still lacks: with E2 carried over, 3 - 1 = 2.
            // `carry_` starts with a lead byte of a longer sequence, because `unfinished_tail`
            // holds back nothing else, so this is at least 1.
            auto need = sequence_length(static_cast<unsigned char>(carry_[0])) - carry_.size();
            auto take = std::min(need, bytes.size());
            carry_.append(bytes.substr(0, take));
            bytes.remove_prefix(take);
            // The piece was too short to complete the character, so it stays carried until the
            // next one; a piece may be a single byte.
            if (take < need) return true;
            if (!core::json::utf8::valid(carry_)) return false;
            add_text(carry_);
            carry_.clear();
        }
        // Cuts the piece before a split character, which would otherwise fail the check although
        // the file is valid text.
        auto whole = bytes.substr(0, bytes.size() - unfinished_tail(bytes));
        if (!core::json::utf8::valid(whole)) return false;
        add_text(whole);
        // Copied into the scan's own string, since `bytes` is a view that the caller replaces with
        // the next piece.
        carry_ = bytes.substr(whole.size());
        return true;
    }

    // At the end of the file; false when it ended inside a character.
    bool finish() {
        if (!carry_.empty()) return false;
        // A last line without a line feed still counts: "a\nb" has 2 lines, "a\n" has 1, and an
        // empty file has 0. This has to run before `lines()` or `take_page()` is used.
        if (open_) end_line(false);
        return true;
    }

    std::uint64_t lines() const { return lines_; }
    // The first line of the range that the page's byte bound left out, if it left one out.
    std::optional<std::uint64_t> bounded_at() const { return bounded_at_; }
    std::string take_page() { return page_.take(); }

  private:
    // Whether the current line belongs on the page. It turns false for good once a line was
    // refused for its size, so a shorter line after it cannot slip in and leave a gap.
    bool keeping() const { return lines_ >= first_ && lines_ < end_ && !bounded_at_; }

    void add_text(std::string_view text) {
        while (!text.empty()) {
            // Checked again for each line, as the page may end in the middle of a piece. Lines
            // before `first_` take the slower path below, where they are counted without being
            // stored.
            if (lines_ >= first_ && !keeping()) {  // past the page: counted alone
                lines_ += line_feeds(text);
                // Tells `finish` whether an unterminated line remains to be counted.
                open_ = text.back() != '\n';
                return;
            }
            auto feed = text.find('\n');
            add_piece(text.substr(0, feed));
            if (feed == std::string_view::npos) break;
            end_line(true);
            text.remove_prefix(feed + 1);
        }
    }

    // Part of the current line.
    void add_piece(std::string_view piece) {
        open_ = true;
        // An empty piece must leave `carriage_return_` alone: when one read ends in "\r" and the
        // next begins with "\n", the piece before the line feed is empty and the earlier carriage
        // return still counts.
        if (piece.empty() || !keeping()) return;
        carriage_return_ = piece.back() == '\r';
        for (char c : piece) {
            bool start = starts_character(c);
            // Counted past the cut too, for the number of omitted characters, while `line_` stops
            // growing. A huge single line therefore takes little memory.
            if (start) ++characters_;
            // the bytes of one character more than a line shows, to know where it is cut
            if (characters_ <= text::max_line_chars + 1) line_ += c;
        }
    }

    // `feed`: the line ended at a line feed, not at the end of the file.
    void end_line(bool feed) {
        if (keeping()) {
            auto characters = characters_;
            if (feed && carriage_return_) {  // one before the line feed is not the line's
                // The carriage return is in `line_` only if it was among the characters kept
                // there; further on it was counted but never stored. Removing it before the length
                // test keeps a line of exactly `max_line_chars` plus "\r\n" from being cut.
                if (line_.size() > 0 && characters <= text::max_line_chars + 1) line_.pop_back();
                --characters;
            }
            if (characters > text::max_line_chars) {
                std::size_t seen = 0;
                std::size_t cut = 0;
                // Stops at the first byte of character number `max_line_chars` + 1, so no
                // character is split. If the maximum were 3, "abcde" would be held as "abcd", cut
                // at byte 3 and shown as "abc… [2 characters omitted]".
                while (cut < line_.size() &&
                       !(starts_character(line_[cut]) && seen++ == text::max_line_chars))
                    ++cut;
                line_.resize(cut);
                line_ +=
                    fmt::format("… [{} characters omitted]", characters - text::max_line_chars);
            }
            // `lines_` is still the zero-based index of this line, so the refused line becomes the
            // excluded end of the page. It must be read before the increment below.
            if (!add_numbered(page_, lines_ + 1, line_)) bounded_at_ = lines_;
            line_.clear();
            characters_ = 0;
            carriage_return_ = false;
        }
        ++lines_;
        open_ = false;
    }

    std::uint64_t first_;
    std::uint64_t end_;
    std::string carry_;  // the first bytes of a character split between two pieces
    // Lines ended so far, which is also the zero-based index of the current one.
    std::uint64_t lines_ = 0;
    PageText page_;
    std::optional<std::uint64_t> bounded_at_;
    bool open_ = false;  // a line has begun since the last line feed
    // The kept part of the current line, at most `max_line_chars` + 1 characters; stays empty for
    // lines outside the page.
    std::string line_;
    // All characters of the current line if it is on the page, with those not stored and a final
    // carriage return.
    std::uint64_t characters_ = 0;
    bool carriage_return_ = false;  // the current line's last byte so far
};

// Rows of a hexdump read at a time.
constexpr std::uint64_t rows_per_read = chunk_bytes / hexdump_width;

// Pages through the rows as `read_file` does through lines, but reads just the rows asked for,
// since the total follows from the size.
io::Result<Reading> hexdump_file(platform::file_io::Reader& reader, const Request& request,
                                 std::uint64_t size, std::string_view label) {
    // Rounded up, so a short last row counts: 33 bytes make 3 rows.
    std::uint64_t total = (size + hexdump_width - 1) / hexdump_width;
    auto range = TRY(page(request, total, lines_noun, label));
    // The text scan has already moved the reader forward, so the position must be set even for the
    // first row.
    if (auto moved = reader.seek(range.start * hexdump_width); !moved)
        return std::unexpected(io::Error::os(moved.error()));
    PageText shown;
    bool bounded = false;
    for (auto row = range.start; row < range.end && !bounded;) {
        auto rows = std::min<std::uint64_t>(range.end - row, rows_per_read);
        auto bytes = reader.read_up_to(static_cast<std::size_t>(rows * hexdump_width));
        if (!bytes) return std::unexpected(io::Error::os(bytes.error()));
        std::string_view rest = *bytes;
        for (; !rest.empty(); ++row) {
            // Rows are labelled with their offset in the file, not in the page: row 2 starts at
            // 32, shown as 00000020.
            if (!shown.add({hexdump_line(row * hexdump_width, rest.substr(0, hexdump_width))})) {
                range.end = row;
                bounded = true;
                break;
            }
            rest.remove_prefix(std::min(rest.size(), hexdump_width));
        }
        if (bytes->size() < rows * hexdump_width) break;  // the file has shrunk since
    }
    return Reading{with_note(shown.take(), range, total, lines_noun.plural, label, bounded),
                   {"hexdump", part(range, total, lines_noun), view::size(size)},
                   false};
}

// Reads to the end of a text file even when the page lies near its start, because the title and
// the note need the total number of lines. Whether it is text is also known only then: a NUL
// anywhere turns the whole result into a hexdump.
io::Result<Reading> read_file(const stdfs::path& path, const Request& request,
                              std::string_view label) {
    auto opened = TRY(open_file(path, label));
    if (!opened) return std::unexpected(not_file_or_directory(label));
    auto& reader = *opened;

    // Relies on an offset of at least 1, which `zero_bound` ensures for calls through `run`; 0
    // would wrap to the largest value. The saturating addition keeps a huge limit from wrapping in
    // the same way.
    std::uint64_t first = request.offset - 1;
    LineScan scan(first, page::saturating_add(first, request.limit));
    std::uint64_t size = 0;
    bool text = true;
    while (text) {
        // The size known to the reader is a hint, not the end: for 100 bytes the first read asks
        // for 101 and gets 100, the next asks for 1 and gets none, which ends the loop. A file
        // that has grown is read on.
        auto left = reader.size() > size ? reader.size() - size : 0;
        auto bytes = reader.read_up_to(static_cast<std::size_t>(
            std::min<std::uint64_t>(chunk_bytes, left + 1)));  // one more, to see the end
        if (!bytes) return std::unexpected(io::Error::os(bytes.error()));
        if (bytes->empty()) break;
        size += bytes->size();
        text = scan.feed(*bytes);
    }
    // `finish` is skipped once a piece has failed. The larger size is taken because more bytes may
    // have been read than the reader's size tells.
    if (!text || !scan.finish())
        return hexdump_file(reader, request, std::max(size, reader.size()), label);

    auto total = scan.lines();
    // The offset can be checked only now that the total is known; the scan has used the same
    // range, not yet limited to the total.
    auto range = TRY(page(request, total, lines_noun, label));
    auto bounded = scan.bounded_at();
    if (bounded) range.end = std::min(range.end, *bounded);
    return Reading{
        with_note(scan.take_page(), range, total, lines_noun.plural, label, bounded.has_value()),
        {"", part(range, total, lines_noun), view::size(size)},
        false};
}

constexpr std::string_view tool_name = "fs_read";
constexpr char32_t icon = U'≡';

namespace json = core::json;
namespace parameters = extension_common::parameters;

constexpr auto range_form = json::record<PathRange>(
    "struct PathRange", json::required("path", &PathRange::path, json::text),
    json::defaulted("offset", &PathRange::offset, parameters::lenient_optional(parameters::size)),
    json::defaulted("limit", &PathRange::limit, parameters::lenient_optional(parameters::size)),
    json::defaulted("depth", &PathRange::depth, parameters::lenient_optional(parameters::size)));

constexpr auto form = json::record<Parameters>(
    "struct Parameters",
    json::required("paths", &Parameters::paths,
                   json::list(parameters::alternatives<Target>("Target", json::text, range_form)
                                  .described("a path, or an object with a `path` and optional "
                                             "`offset`, `limit`, and `depth`"))),
    json::defaulted("offset", &Parameters::offset, parameters::lenient(parameters::size)),
    json::defaulted("limit", &Parameters::limit, parameters::lenient(parameters::size)),
    json::defaulted("depth", &Parameters::depth, parameters::lenient(parameters::size)));

core::Result<Parameters> parse_parameters(const nlohmann::json& arguments) {
    return parameters::parse(tool_name, form, arguments);
}

// For the title only: the same reading, its message dropped.
std::optional<Parameters> read_parameters(const nlohmann::json& arguments) {
    auto parsed = parse_parameters(arguments);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

// The view points into `target`, which must outlive it.
std::string_view target_path(const Target& target) {
    if (const auto* text = std::get_if<std::string>(&target)) return *text;
    return std::get<PathRange>(target).path;
}

// The first check that fails: an empty list, then the call's bounds, then each object's.
std::optional<std::string> zero_bound(const Parameters& parameters) {
    if (parameters.paths.empty()) return "paths must contain at least one path";
    if (parameters.offset == 0) return "offset must be greater than zero";
    if (parameters.limit == 0) return "limit must be greater than zero";
    if (parameters.depth == 0) return "depth must be greater than zero";
    for (const auto& target : parameters.paths) {
        const auto* range = std::get_if<PathRange>(&target);
        if (!range) continue;
        std::array<std::pair<std::string_view, std::optional<std::uint64_t>>, 3> bounds{
            {{"offset", range->offset}, {"limit", range->limit}, {"depth", range->depth}}};
        for (const auto& [name, value] : bounds) {
            // An unset bound compares unequal to 0 and passes; the call's own value, checked
            // above, will take its place.
            if (value == 0u) {
                return fmt::format("{} of `{}` must be greater than zero", name, range->path);
            }
        }
    }
    return std::nullopt;
}

Request request_of(const Target& target, const Parameters& parameters) {
    Request request{std::string(target_path(target)), parameters.offset, parameters.limit,
                    parameters.depth};
    if (const auto* range = std::get_if<PathRange>(&target)) {
        request.offset = range->offset.value_or(request.offset);
        request.limit = range->limit.value_or(request.limit);
        request.depth = range->depth.value_or(request.depth);
    }
    return request;
}

// The spans unchanged, or after a dim " · " when there are any.
core::Spans separated(core::Spans spans) {
    // Keeps a separator from standing after a path that has no details.
    if (spans.empty()) return spans;
    core::Spans result{core::Span::text(" · ", core::Style{.dim = true})};
    result.insert(result.end(), std::make_move_iterator(spans.begin()),
                  std::make_move_iterator(spans.end()));
    return result;
}

core::Spans detail_spans(const Reading& reading) {
    return meta_spans({reading.details[0], reading.details[1], reading.details[2]});
}

extension_common::tool::Title title(const context::Context& context,
                                    const nlohmann::json& arguments) {
    auto parameters = read_parameters(arguments);
    // Arguments that cannot be parsed still need a title; the error itself is reported by `run`.
    if (!parameters) return extension_common::tool::Title::from_text(icon, "Read a path");
    if (parameters->paths.size() == 1) {
        auto text = target_path(parameters->paths.front());
        auto place = located(context, text, context.resolve_existing(text));
        return path_title(icon, "Read", place.display, place.path);
    }
    return extension_common::tool::Title::from_text(
        icon, fmt::format("Read {}", view::count(parameters->paths.size(), "path", "paths")));
}

}  // namespace

core::extension::tool::ToolInfo Read::info() const {
    // Adds the shared type and minimum to a property. `bound({})` passes a null value, which
    // becomes an object at the first assignment.
    auto bound = [](nlohmann::json property) {
        property["type"] = "integer";
        property["minimum"] = 1;
        return property;
    };
    auto range_object = schema::object({{"path", {{"type", "string"}}},
                                        {"offset", bound({})},
                                        {"limit", bound({})},
                                        {"depth", bound({})}},
                                       {"path"});
    auto parameters = schema::object(
        {{"paths",
          {{"type", "array"},
           {"items", {{"anyOf", {{{"type", "string"}}, range_object}}}},
           {"minItems", 1},
           {"description",
            "Paths relative to the workspace root, such as `src/main.rs`, or objects such as "
            "`{\"path\": \"src/main.rs\", \"offset\": 100, \"limit\": 50}` that override the "
            "range of one path; avoid absolute paths."}}},
         {"offset", bound({{"default", 1},
                           {"description",
                            "One-based line or directory entry to start at, in each path "
                            "without its own."}})},
         {"limit", bound({{"default", 2000},
                          {"description",
                           "Maximum number of lines or entries of each path without its own."}})},
         {"depth", bound({{"default", 1},
                          {"description",
                           "Levels of subdirectories that directories list, unless they set "
                           "their own; entries excluded by `.gitignore` are not descended "
                           "into."}})}},
        {"paths"});
    return {std::string(tool_name),
            fmt::format("Reads files or lists directories in the workspace; read several paths in "
                        "one call, each with its own range if needed. Text lines are numbered and "
                        "cut at {} characters, binary files are shown as a hexdump of {} bytes per "
                        "line, and a note tells how to continue when more lines follow.",
                        text::max_line_chars, hexdump_width),
            std::move(parameters)};
}

std::unique_ptr<core::extension::tool::ToolTask> Read::invoke(const nlohmann::json& arguments,
                                                              const core::session::Session&) {
    // The task gets its own copies of the context and the arguments, so its function refers
    // neither to this object nor to the caller's JSON.
    auto context = context_;
    return extension_common::tool::detailed(
        title(context, arguments), {},
        [context, arguments]() -> std::pair<core::session::ToolOutcome, view::Details> {
            auto output = run(context, arguments);
            if (!output)
                return {core::session::ToolOutcome::Failure{std::move(output).error()}, {}};
            return {core::session::ToolOutcome::Output{std::move(output->contents)},
                    view::Details{std::move(output->spans), std::move(output->rows)}};
        });
}

// A single path gives its bare text, and its failure is the failure of the call. Several paths
// each get a header, in the order asked and with repeats kept, and the call fails only if every
// one of them does.
std::expected<Read::Output, std::string> Read::run(const context::Context& context,
                                                   const nlohmann::json& arguments) {
    auto parameters = parse_parameters(arguments);
    if (!parameters) return std::unexpected(parameters.error().message());
    if (auto zero = zero_bound(*parameters)) return std::unexpected(std::move(*zero));

    std::vector<Request> requests;
    for (const auto& target : parameters->paths)
        requests.push_back(request_of(target, *parameters));

    if (requests.size() == 1) {
        auto reading = execute(context, requests.front());
        if (!reading) return std::unexpected(reading.error().message());
        Output output;
        output.spans = detail_spans(*reading);
        output.contents.emplace_back(core::session::Content::Text{std::move(reading->text)});
        return output;
    }

    Output output;
    std::vector<view::tree::Node> nodes;
    std::vector<std::string> texts;  // one per path, in order
    std::vector<std::string> failures;
    std::uint64_t files = 0;
    std::uint64_t directories = 0;
    for (const auto& request : requests) {
        auto place = located(context, request.path, context.resolve_existing(request.path));
        auto header = fmt::format("==> {} <==", place.display);
        core::Spans spans = view::path::path(place.display, place.path);
        core::Spans details;
        auto reading = execute(context, request);
        if (!reading) {
            const auto& message = reading.error().message();
            // The error takes the place of the text, so the contents still match the paths one to
            // one.
            texts.push_back(fmt::format("{}\nerror: {}", header, message));
            details = separated({core::Span::text(view::single_line(message),
                                                  core::Style{.color = core::Color::Red})});
            failures.push_back(message);
        } else {
            reading->text.insert(0, header + "\n");
            texts.push_back(std::move(reading->text));
            details = separated(detail_spans(*reading));
            ++(reading->directory ? directories : files);
        }
        spans.insert(spans.end(), std::make_move_iterator(details.begin()),
                     std::make_move_iterator(details.end()));
        nodes.push_back(view::tree::Node{std::move(spans), {}});
    }
    // At least two requests get here, since an empty list was refused and a single one has
    // returned, so equality means that all failed. Their messages are joined by line feeds.
    if (failures.size() == requests.size()) {
        std::string message;
        for (const auto& failure : failures)
            message += (message.empty() ? "" : "\n") + failure;
        return std::unexpected(std::move(message));
    }
    // A count of zero becomes an empty string rather than "0 files".
    auto files_text = files ? view::count(files, "file", "files") : "";
    auto directories_text = directories ? view::count(directories, "directory", "directories") : "";
    auto failed_text = failures.empty() ? "" : fmt::format("{} failed", failures.size());
    for (auto& text : texts)
        output.contents.emplace_back(core::session::Content::Text{std::move(text)});
    output.spans = meta_spans({files_text, directories_text, failed_text});
    output.rows = view::tree::rows(nodes);
    return output;
}

// Errors and notes name the path by `label`, its form relative to the context, while the disk is
// accessed through the resolved path.
io::Result<Reading> Read::execute(const context::Context& context, const Request& request) {
    auto resolved = TRY(context.resolve_existing(request.path));
    auto label = context.relative(resolved);
    auto metadata = platform::file_io::metadata(resolved, true);
    if (!metadata) return std::unexpected(io::Error::os(metadata.error()));
    switch (metadata->kind) {
        case platform::file_io::Kind::Directory:
            return read_directory(resolved, request, label);
        case platform::file_io::Kind::File:
            return read_file(resolved, request, label);
        default:
            return std::unexpected(not_file_or_directory(label));
    }
}

io::Result<page::Range> page(const Request& request, std::uint64_t total, const page::Noun& noun,
                             std::string_view label) {
    // An empty total accepts any offset and gives the range 0 to 0, so that `with_note` can say it
    // is empty. With 8 lines, offset 5 and limit 10 give 4 to 8, while offset 9 is an error.
    if (total >= 1 && request.offset > total) {
        return std::unexpected(text::invalid_input(
            fmt::format("offset {} is past the end of `{}`, which has {}", request.offset, label,
                        view::count(total, noun.singular, noun.plural))));
    }
    std::uint64_t first = request.offset - 1;
    return page::Range{std::min(first, total),
                       std::min(page::saturating_add(first, request.limit), total)};
}

std::string part(page::Range range, std::uint64_t total, const page::Noun& noun) {
    // The whole range is told as a plain count. Otherwise, 4 to 8 of 10 reads "L5–8 of 10" for
    // lines and "5–8 of 10 entries" for a directory.
    if (range.start == 0 && range.end == total) {
        return view::count(total, noun.singular, noun.plural);
    }
    if (noun.singular == lines_noun.singular) {
        return fmt::format("L{}–{} of {}", range.start + 1, range.end, total);
    }
    return fmt::format("{}–{} of {} {}", range.start + 1, range.end, total, noun.plural);
}

std::string with_note(std::string page_text, page::Range range, std::uint64_t total,
                      std::string_view plural, std::string_view label, bool bounded) {
    if (total == 0) return fmt::format("(`{}` is empty.)", label);
    // The excluded zero-based end equals the one-based number of the last item shown, so only the
    // start needs 1 added. A range of 0 to 50 of 120 says 1-50 and continues at offset=51.
    if (range.end < total) {
        page_text +=
            fmt::format("\n\n(Showing {} {}-{} of {}", plural, range.start + 1, range.end, total);
        if (bounded)
            page_text += fmt::format("; a page holds at most {} KiB", max_page_bytes >> 10);
        page_text += fmt::format(". Use offset={} to continue.)", range.end + 1);
    }
    return page_text;
}

// Takes at most `hexdump_width` bytes. A short row is padded with three blanks for each missing
// byte, so its character column lines up with the full rows; bytes outside printable ASCII show as
// a dot there.
std::string hexdump_line(std::uint64_t offset, std::string_view bytes) {
    std::string hex;
    std::string chars;
    for (std::size_t i = 0; i < hexdump_width; ++i) {
        if (i == 8) hex += ' ';
        if (i < bytes.size()) {
            auto byte = static_cast<unsigned char>(bytes[i]);
            hex += fmt::format("{:02x} ", byte);
            chars += byte >= 0x20 && byte <= 0x7E ? static_cast<char>(byte) : '.';
        } else {
            hex += "   ";
        }
    }
    // The offset is padded to eight hex digits and grows wider from 4 GiB on, where the columns
    // shift to the right.
    return fmt::format("{:08x}  {} |{}|", offset, hex, chars);
}

}  // namespace fs::tools::read
