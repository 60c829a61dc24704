#pragma once

namespace korvel::update {

// The options of the `update` command.
struct Options {
    bool skip_version_check = false;
    bool force = false;
};

}  // namespace korvel::update
