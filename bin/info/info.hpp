#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

// `korvel info`: the executable, the store's files and the environment that korvel uses.
namespace korvel::info {

// How a piece of the report is painted on a terminal.
enum class Kind {
    Value,     // plain
    Name,      // the program name in the heading: bold, accent colour
    Note,      // notes and missing values: dim
    Terminal,  // a stream that is a terminal: success colour
    Other,     // a stream that is not: failure colour
};

struct Part {
    std::string text;
    Kind kind = Kind::Value;
};

struct Row {
    std::string label;
    std::vector<Part> parts;

    static Row value(std::string label, std::string text);
    static Row missing(std::string label, std::string text);
    // Appends " · {text}" as a note.
    Row& note(std::string_view text);
};

struct Section {
    std::string title;
    std::vector<Row> rows;
};

// The text with a URL password hidden as "***".
std::string secret_url(std::string_view text);

std::vector<Part> heading();
Section binary_section();
Section store_section();
Section network_section();
Section terminal_section();
// Each standard stream with a mark for whether it is a terminal.
Row streams();

// The report as text: painted when `paint`, with the labels padded to the longest one.
std::string render(const std::vector<Part>& heading, const std::vector<Section>& sections,
                   bool paint);

// Prints the report on standard output; never fails.
core::Result<void> run();

}  // namespace korvel::info
