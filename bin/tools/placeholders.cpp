/*
 * Builds named extensions that contribute nothing, their text joining a phrase and an ending, as
 * in "Browser tools (not available yet)."
 */
#include "bin/tools/placeholders.hpp"

#include <string>

namespace korvel::tools::placeholders {

namespace {

using core::extension::Extension;

Extension unavailable(std::string name, std::string what) {
    return {std::move(name), what + " (not available yet).", {}};
}

}  // namespace

Extension browser() {
    return unavailable("browser", "Browser tools");
}

}  // namespace korvel::tools::placeholders
