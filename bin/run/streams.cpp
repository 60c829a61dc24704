#include "bin/run/streams.hpp"

#include "bin/console/output.hpp"
#include "platform/terminal.hpp"

namespace korvel::run {

Streams Streams::standard() {
    using platform::terminal::Stream;
    return {console::print, console::print_error, platform::terminal::is_terminal(Stream::Error),
            platform::terminal::is_terminal(Stream::Output)};
}

}  // namespace korvel::run
