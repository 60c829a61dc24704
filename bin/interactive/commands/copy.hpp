#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bin/interactive/commands/table.hpp"
#include "bin/interactive/messages.hpp"
#include "bin/interactive/worker/worker.hpp"

namespace korvel::interactive::commands::copy {

// /copy: the last response, or the n-th message from the end, to the clipboard.
class Copy : public Builtin {
  public:
    explicit Copy(worker::Worker worker) : Builtin("copy"), worker_(std::move(worker)) {}
    void run(const std::string& argument, tui::command::Context& context) override;
    // The message numbers that the argument starts, or whose text contains it.
    std::vector<core::extension::command::Completion> complete(
        const std::string& argument) override;

  private:
    worker::Worker worker_;
};

// The text's words joined by single spaces, cut to 80 characters and "…" when longer.
std::string preview(std::string_view text);

// The completions of `argument` over the messages.
std::vector<core::extension::command::Completion> completions(const messages::Messages& messages,
                                                              std::string_view argument);

}  // namespace korvel::interactive::commands::copy
