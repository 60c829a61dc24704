#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/session.hpp"

// The Markdown form of a session: a title, then the effective conversation in level-2 sections,
// answers as Markdown, reasoning as block quotes, tool calls in fenced code blocks.
namespace korvel::export_::markdown {

// The render state.
struct Writer {
    enum class Section { None, User, Assistant };
    enum class Block { None, Answer, Thinking };
    struct Call {
        std::string id;
        std::string name;
        std::string arguments;
    };

    std::string buffer;
    std::vector<Call> calls;  // since the last model invocation
    std::size_t block_start = 0;
    Section section = Section::None;
    Block block = Block::None;

    // Closes the open block: an answer gets the fence it left open closed.
    void end_block();
};

// The document, ending with a line feed.
std::string render(const core::session::Session& session);

// The text in a code fence longer than any backtick run in it (at least three), with the info
// string; no line feed before or after.
std::string fenced(std::string_view info, std::string_view text);

// What closes a code fence that the text leaves open; empty when none is.
std::string closing(std::string_view text);

}  // namespace korvel::export_::markdown
