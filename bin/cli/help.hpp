#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace korvel::cli {

// Help in the layout of the whole program: the about text, a usage line, then the commands, the
// arguments and the options, each as an aligned two-column list. Help and version come last.
class HelpFormatter : public CLI::FormatterBase {
  public:
    std::string make_help(const CLI::App* app, std::string path,
                          CLI::AppFormatMode mode) const override;
};

}  // namespace korvel::cli
