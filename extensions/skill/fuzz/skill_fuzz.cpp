// Fuzzes the reading of a SKILL.md: the split into front matter and body, the front matter's
// YAML (with its repair of plain values that hold ": ") and the skill read from a file of the
// input. Invariants: no fault; failures have messages; a split gives a front matter of whole
// lines without a closing line among them and a trimmed body, and splitting the text that
// the parts make again gives the same parts; a front matter that loads is what parsing gives;
// a skill has a trimmed, non-blank description, allowed tools without white space, integers
// in plain decimal, and the warnings of its sizes (description up to 1,024 characters,
// compatibility 1 to 500, name 1 to 64) exactly when it breaks them.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/utf8.hpp"
#include "core/text.hpp"
#include "extensions/common/src/chars.hpp"
#include "extensions/skill/src/catalog/metadata.hpp"
#include "extensions/skill/src/catalog/name.hpp"
#include "extensions/skill/src/frontmatter.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace skill;

[[noreturn]] void broken(std::string_view what, std::string_view text) {
    std::fprintf(stderr, "broken invariant: %.*s; the text: %.*s\n", static_cast<int>(what.size()),
                 what.data(), static_cast<int>(text.size()), text.data());
    std::abort();
}

constexpr std::string_view directory_name = "my-skill";

// A folder in memory where there is one: a file written to disk for every input is slow.
stdfs::path scratch() {
    std::error_code error;
    if (stdfs::is_directory("/dev/shm", error)) return "/dev/shm";
    return stdfs::temp_directory_path();
}

// The folder of the program's life, removed at exit.
struct Folder {
    stdfs::path root =
        scratch() / ("korvel-skill-fuzz-" +
                     std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    Folder() { stdfs::create_directories(root / directory_name); }
    ~Folder() {
        std::error_code ignored;
        stdfs::remove_all(root, ignored);
    }
    stdfs::path file() const { return root / directory_name / "SKILL.md"; }
};

const Folder& folder() {
    static const Folder shared;
    return shared;
}

std::size_t length(std::string_view text) {
    std::size_t n = 0;
    extension_common::chars::each(text, [&](char32_t) { ++n; });
    return n;
}

bool is_delimiter(std::string_view line) {
    return core::text::trim_end(line) == "---";
}

bool has_warning(const std::vector<std::string>& warnings, std::string_view start) {
    for (const auto& warning : warnings)
        if (warning.starts_with(start)) return true;
    return false;
}

bool is_decimal(std::string_view text) {
    if (text.starts_with('-')) text.remove_prefix(1);
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
    return text.find_first_not_of("0123456789") == std::string_view::npos;
}

void check_split(std::string_view text) {
    auto parts = frontmatter::split(text);
    if (!parts) return;
    const auto& front = parts->front;
    if (!front.empty() && !front.ends_with('\n')) broken("a front matter of a part line", text);
    for (std::size_t at = 0; at < front.size();) {
        auto end = front.find('\n', at);
        if (is_delimiter(std::string_view(front).substr(at, end - at + 1)))
            broken("a closing line inside the front matter", text);
        at = end + 1;
    }
    if (core::text::trim(parts->body) != parts->body) broken("a body not trimmed", text);
    auto again = frontmatter::split("---\n" + front + "---\n" + parts->body);
    if (!again || again->front != front || again->body != parts->body)
        broken("the parts split otherwise when joined again", text);

    auto loaded = frontmatter::load(front);
    auto parsed = frontmatter::parse(front);
    if (!parsed && parsed.error().message().empty()) broken("a fault without message", text);
    if (loaded && !parsed) broken("a front matter that loads but does not parse", text);
    if (parsed && parsed->kind != local::yaml::Node::Kind::Mapping)
        broken("a front matter that is not a mapping", text);
}

void check_skill(std::string_view text) {
    {
        std::ofstream out(folder().file(), std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!out) broken("cannot write the input", text);
    }
    auto read = catalog::metadata::read(folder().file(), directory_name);
    if (!read) {
        if (read.error().empty()) broken("a fault without message", text);
        return;
    }
    if (!core::json::utf8::valid(text)) broken("a skill of a text that is not UTF-8", text);
    if (!frontmatter::split(text)) broken("a skill without front matter", text);
    const auto& skill = read->skill;
    const auto& warnings = read->warnings;
    for (const auto& warning : warnings)
        if (warning.empty()) broken("an empty warning", text);
    if (core::text::is_blank(skill.description) ||
        core::text::trim(skill.description) != skill.description)
        broken("a description blank or not trimmed", text);
    if ((length(skill.description) > 1024) !=
        has_warning(warnings, "`description` is longer than 1024 characters"))
        broken("the description's warning does not tell its size", text);
    if (skill.compatibility) {
        auto n = length(*skill.compatibility);
        if ((n == 0 || n > 500) != has_warning(warnings, "`compatibility` must have 1 to 500"))
            broken("the compatibility's warning does not tell its size", text);
    }
    auto name_length = length(skill.name);
    if ((name_length < 1 || name_length > catalog::name::max_length) !=
        has_warning(warnings, "`name` must have 1 to 64 characters"))
        broken("the name's warning does not tell its size", text);
    for (const auto& tool : skill.allowed_tools) {
        bool white = tool.empty();
        extension_common::chars::each(tool,
                                      [&](char32_t c) { white |= core::text::is_white_space(c); });
        if (white) broken("an allowed tool with white space", text);
    }

    // Integers in the front matter read in decimal, unless beyond 64 bits.
    auto parts = frontmatter::split(text);
    auto front = frontmatter::parse(parts->front);
    if (!front) broken("a skill of a front matter that does not parse", text);
    for (const auto& [key, value] : front->entries) {
        if (local::yaml::type(value) != local::yaml::Type::Integer) continue;
        auto decimal = catalog::metadata::text(value);
        if (!decimal || (*decimal != value.text && !is_decimal(*decimal)))
            broken("an integer that does not read in decimal", text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    check_split(text);
    check_skill(text);
    return 0;
}
