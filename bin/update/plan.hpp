#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bin/update/remote.hpp"
#include "core/result.hpp"

// Whether the published build replaces the installed one.
namespace korvel::update::plan {

enum class Mode { Normal, SkipVersionCheck, Force };

enum class Outcome {
    Install,
    Identical,    // the published checksum is the installed one
    SameVersion,  // another checksum, the same version
    Older,        // another checksum, a lower version
};

struct Installed {
    std::string version;
    std::string sha256;
};

// The numbers of a version text such as "v1.2.3"; fails with "`{}` is not a version".
core::Result<std::vector<std::uint64_t>> numbers(std::string_view text);

core::Result<Outcome> decide(const Installed& installed, const remote::Info& published, Mode mode);

// Two checksums that differ only in the case of their letters are the same.
bool same_checksum(std::string_view a, std::string_view b);

}  // namespace korvel::update::plan
