#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "platform/os.hpp"

namespace platform::os {

std::optional<Version> version() {
    utsname names{};
    if (::uname(&names) != 0) return std::nullopt;
    return Version{names.release, names.machine};
}

int process_id() {
    return static_cast<int>(::getpid());
}

bool elevated() {
    return ::geteuid() == 0;
}

unsigned set_umask(unsigned mask) {
    return static_cast<unsigned>(::umask(static_cast<mode_t>(mask & 0777)));
}

}  // namespace platform::os
