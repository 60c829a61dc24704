/*
 * Searches a message for the system's own text of four error codes; one match anywhere in it is
 * enough, and an empty message matches none.
 */
#include "bin/serve/shortage.hpp"

#include <system_error>

namespace korvel::serve {

bool short_of_resources(std::string_view message) {
    for (auto code : {std::errc::too_many_files_open, std::errc::too_many_files_open_in_system,
                      std::errc::resource_unavailable_try_again, std::errc::not_enough_memory})
        if (message.find(std::make_error_code(code).message()) != std::string_view::npos)
            return true;
    return false;
}

}  // namespace korvel::serve
