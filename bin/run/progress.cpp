#include "bin/run/progress.hpp"

#include <fmt/format.h>

#include "bin/agent/outcome.hpp"
#include "core/text.hpp"

namespace korvel::run {

namespace {

constexpr std::string_view marker = "✦ ";

std::string cyan(std::string_view text) {
    return fmt::format("\x1b[36m{}\x1b[0m", text);
}

}  // namespace

void Progress::end_block() {
    if (open_ == Block::Answer) {
        if (auto rest = answer_escaper_.finish(); !rest.empty()) streams_.out(rest);
    } else if (open_ == Block::Thinking) {
        if (auto rest = thinking_escaper_.finish(); !rest.empty()) streams_.err(coloured(rest));
    }
    if (open_ != Block::None && !line_ended_) {
        if (open_ == Block::Answer)
            streams_.out("\n");
        else
            streams_.err("\n");
    }
    open_ = Block::None;
}

void Progress::write(Block kind, std::string_view piece) {
    if (open_ != kind) {
        end_block();
        if (kind == Block::Thinking) {
            streams_.err(colour_ ? cyan(marker) : std::string(marker));
        } else if (printed_) {
            streams_.out("\n");  // a blank line between the answers of two invocations
        } else {
            printed_ = true;
        }
        open_ = kind;
        line_ended_ = false;
    }
    // Model text reaches a console escaped, and a pipe byte for byte.
    if (kind == Block::Thinking)
        streams_.err(
            coloured(streams_.console ? thinking_escaper_.feed(piece) : std::string(piece)));
    else
        streams_.out(streams_.out_console ? answer_escaper_.feed(piece) : std::string(piece));
    if (!piece.empty()) line_ended_ = piece.back() == '\n';  // an empty piece changes nothing
}

std::string Progress::coloured(std::string text) const {
    return colour_ ? cyan(text) : text;
}

void Progress::notice(std::string_view message) {
    end_block();
    streams_.err(fmt::format("{}\n", core::text::escape_controls(message)));
}

void Progress::tool_started(std::string_view, core::Spans view) {
    end_block();
    loader_.reset();
    loader_.emplace(std::move(view), streams_);
}

void Progress::tool_updated(core::Spans view) {
    if (loader_) loader_->update(std::move(view));
}

void Progress::tool_finished(std::string_view, core::Spans view,
                             const core::session::ToolOutcome& outcome) {
    // Said in words, as the interface does, so that it shows without colour too.
    if (auto mark = agent::outcome::failure_mark(outcome)) {
        view.push_back(core::Span::text("\n└ ", {.dim = true}));
        view.push_back(
            core::Span::text(core::text::escape_controls(*mark), {.color = core::Color::Red}));
    }
    auto loader = std::move(loader_);
    loader_.reset();
    if (!loader) loader.emplace(view, streams_);
    loader->finish(std::move(view));
}

}  // namespace korvel::run
