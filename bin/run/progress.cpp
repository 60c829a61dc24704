#include "bin/run/progress.hpp"

#include <fmt/format.h>

namespace korvel::run {

namespace {

constexpr std::string_view marker = "✦ ";

std::string cyan(std::string_view text) {
    return fmt::format("\x1b[36m{}\x1b[0m", text);
}

}  // namespace

void Progress::end_block() {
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
    if (kind == Block::Thinking)
        streams_.err(colour_ ? cyan(piece) : std::string(piece));
    else
        streams_.out(piece);
    if (!piece.empty()) line_ended_ = piece.back() == '\n';  // an empty piece changes nothing
}

void Progress::notice(std::string_view message) {
    end_block();
    streams_.err(fmt::format("{}\n", message));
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
                             const core::session::ToolOutcome&) {
    auto loader = std::move(loader_);
    loader_.reset();
    if (!loader) loader.emplace(view, streams_);
    loader->finish(std::move(view));
}

}  // namespace korvel::run
