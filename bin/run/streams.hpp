#pragma once

#include <functional>
#include <string_view>

namespace korvel::run {

// Where the progress of a turn goes: the answer, everything else, and whether that second stream
// is a console (which draws the tool spinner). Each write is flushed under the stream's lock.
struct Streams {
    std::function<void(std::string_view)> out;
    std::function<void(std::string_view)> err;
    bool console = false;

    // Standard output and standard error.
    static Streams standard();
};

}  // namespace korvel::run
