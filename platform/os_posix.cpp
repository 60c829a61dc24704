/*
 * Answers questions about the kernel and this process with direct system calls, keeping nothing
 * between calls.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>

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

bool descriptors_exhausted() {
    // Finds out by taking a descriptor and giving it back, so the answer holds only for that
    // moment. A failure for another reason, such as a missing /dev/null, counts as not exhausted.
    int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (probe >= 0) {
        ::close(probe);
        return false;
    }
    return errno == EMFILE || errno == ENFILE;
}

std::optional<std::size_t> descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    return static_cast<std::size_t>(limit.rlim_cur);
}

unsigned set_umask(unsigned mask) {
    return static_cast<unsigned>(::umask(static_cast<mode_t>(mask & 0777)));
}

}  // namespace platform::os
