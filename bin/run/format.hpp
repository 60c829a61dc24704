#pragma once

namespace korvel::run {

// What `run` writes to standard output.
enum class Format {
    Text,    // the answer's text; thinking and tool calls on standard error
    Events,  // every event of the session as one JSON object a line
};

}  // namespace korvel::run
