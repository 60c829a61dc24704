#pragma once

#include <functional>
#include <string_view>

namespace korvel::run {

// Where the progress of a turn goes: the answer, everything else, whether that second stream
// is a console (which draws the tool spinner), and whether the answer's stream is one. Each
// write is flushed under the stream's lock.
struct Streams {
    std::function<void(std::string_view)> out;
    std::function<void(std::string_view)> err;
    bool console = false;
    bool out_console = false;

    // Standard output and standard error.
    static Streams standard();
};

}  // namespace korvel::run
