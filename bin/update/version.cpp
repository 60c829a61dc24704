#include "bin/update/version.hpp"

namespace korvel::update {

std::string_view installed_version() {
    return KORVEL_VERSION;
}

}  // namespace korvel::update
