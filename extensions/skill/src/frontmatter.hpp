#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "stores/local/yaml.hpp"

// The YAML front matter of a SKILL.md: the text between a first line "---" and the next such
// line, followed by the Markdown body.
namespace skill::frontmatter {

struct Parts {
    std::string front;  // as written, line ends included
    std::string body;   // trimmed of white space at both ends
};

// The front matter and body, or none when the text does not open with a closed front matter.
// A leading byte-order mark is skipped; a delimiter may carry trailing white space only.
std::optional<Parts> split(std::string_view text);

// The front matter's one mapping (empty for no or a null document), or the reader's message. A
// key given twice in any mapping is refused.
core::Result<local::yaml::Node> load(std::string_view front);

// `load`, and when that fails, `load` of a copy in which plain values holding ": " are quoted;
// the first failure is reported when the copy fails too.
core::Result<local::yaml::Node> parse(std::string_view front);

}  // namespace skill::frontmatter
