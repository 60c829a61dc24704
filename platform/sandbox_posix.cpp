#include <grp.h>
#include <linux/capability.h>
#include <malloc.h>
#include <pwd.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <utility>
#include <vector>

#include "platform/sandbox.hpp"

namespace platform::sandbox {

namespace {

std::error_code error_of(int code) {
    return {code < 0 ? -code : code, std::generic_category()};
}

// Sets the limit to `value`, or to the lower one that the process already has: a shell's
// `ulimit` may have lowered it, and only privilege could raise it again.
std::expected<void, std::error_code> limit(int resource, rlim_t value) {
    rlimit current{};
    if (::getrlimit(resource, &current) != 0) return std::unexpected(error_of(errno));
    // RLIM_INFINITY is the largest value there is
    rlim_t lowest = std::min(value, current.rlim_cur);
    rlimit both{lowest, lowest};
    if (::setrlimit(resource, &both) != 0) return std::unexpected(error_of(errno));
    return {};
}

// The ids a process started as root takes are drawn from those that systems leave to no one:
// above the ranges given to containers' users, below the foreign range and the ids that
// programs reading ids as signed numbers mishandle.
constexpr std::uint32_t unassigned_first = 0x70000000;
constexpr std::uint32_t unassigned_count = 0x0ffe0000;
// nobody's and nogroup's, should the user database not answer
constexpr uid_t nobody = 65534;

// Whether the user database holds the id as a user or as a group. A lookup that fails counts
// as a hit: only an id known to be free is taken.
bool known(std::uint32_t id) {
    std::vector<char> buffer(16 * 1024);
    passwd user{};
    passwd* user_found = nullptr;
    group group_entry{};
    group* group_found = nullptr;
    auto absent = [](int code, const void* found) {
        return found == nullptr &&
               (code == 0 || code == ENOENT || code == ESRCH || code == EBADF || code == EPERM);
    };
    return !absent(::getpwuid_r(id, &user, buffer.data(), buffer.size(), &user_found),
                   user_found) ||
           !absent(::getgrgid_r(id, &group_entry, buffer.data(), buffer.size(), &group_found),
                   group_found);
}

// A user and group id that no account has, chosen afresh for this process: no other process
// runs as it, so none may signal or trace this one, and it owns no file.
uid_t unassigned_id() {
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::uint32_t random = 0;
        if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) break;
        std::uint32_t id = unassigned_first + random % unassigned_count;
        if (!known(id)) return id;
    }
    return nobody;
}

// Gives up root for good: the bounding set emptied while the capability to do so is still
// held, no supplementary groups, then a group and user of no account, which clears the
// permitted and effective capabilities, and last the inheritable ones.
std::expected<void, std::error_code> leave_root() {
    // without the capability to empty it, the set bounds a process that will hold none anyway
    for (int capability = 0; ::prctl(PR_CAPBSET_READ, capability, 0, 0, 0) >= 0; ++capability)
        ::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0);
    uid_t id = unassigned_id();
    if (::setgroups(0, nullptr) != 0 || ::setresgid(id, id, id) != 0 ||
        ::setresuid(id, id, id) != 0)
        return std::unexpected(error_of(errno));
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capset, &header, none) != 0) return std::unexpected(error_of(errno));
    return {};
}

struct Filter {
    scmp_filter_ctx context = seccomp_init(SCMP_ACT_KILL_PROCESS);
    ~Filter() {
        if (context) seccomp_release(context);
    }

    int allow(int call) { return seccomp_rule_add(context, SCMP_ACT_ALLOW, call, 0); }
    int allow(int call, scmp_arg_cmp condition) {
        return seccomp_rule_add(context, SCMP_ACT_ALLOW, call, 1, condition);
    }
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// The calls that reading the input, writing the answer, the allocator, the engine's clocks and
// the end of the process (abort included) make; memory is never made executable.
int add_rules(Filter& filter) {
    const auto not_executable = SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0);
    int result = 0;
    auto add = [&](int outcome) {
        if (result == 0) result = outcome;
    };
    if constexpr (sanitized) {
        // The sanitizers' runtimes test whether memory is readable by writing it into a pipe,
        // handle faults on a stack of their own and sleep while another thread reports.
        for (int call : {SCMP_SYS(read), SCMP_SYS(write), SCMP_SYS(pipe), SCMP_SYS(pipe2),
                         SCMP_SYS(close), SCMP_SYS(sigaltstack), SCMP_SYS(nanosleep),
                         SCMP_SYS(clock_nanosleep), SCMP_SYS(sched_getaffinity), SCMP_SYS(prctl),
                         SCMP_SYS(getrlimit), SCMP_SYS(prlimit64)})
            add(filter.allow(call));
    } else {
        add(filter.allow(SCMP_SYS(read), SCMP_A0(SCMP_CMP_EQ, STDIN_FILENO)));
        add(filter.allow(SCMP_SYS(write), SCMP_A0(SCMP_CMP_EQ, STDOUT_FILENO)));
        add(filter.allow(SCMP_SYS(write), SCMP_A0(SCMP_CMP_EQ, STDERR_FILENO)));
    }
    add(filter.allow(SCMP_SYS(mmap), not_executable));
    add(filter.allow(SCMP_SYS(mprotect), not_executable));
    add(filter.allow(SCMP_SYS(tgkill),
                     SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(::getpid()))));
    // rt_sigaction: abort() puts SIGABRT's default action back before raising it
    for (int call :
         {SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(brk), SCMP_SYS(madvise), SCMP_SYS(futex),
          SCMP_SYS(clock_gettime), SCMP_SYS(clock_getres), SCMP_SYS(gettimeofday), SCMP_SYS(time),
          SCMP_SYS(getrandom), SCMP_SYS(sched_yield), SCMP_SYS(rt_sigreturn),
          SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigaction), SCMP_SYS(getpid), SCMP_SYS(gettid),
          SCMP_SYS(exit), SCMP_SYS(exit_group)})
        add(filter.allow(call));
    // every thread, should a library have started one
    add(seccomp_attr_set(filter.context, SCMP_FLTATR_CTL_TSYNC, 1));
    return result;
}

// the standard streams, and room for the sanitizers' pipes
constexpr rlim_t open_files = sanitized ? 16 : 3;

}  // namespace

std::expected<Confined, std::error_code> confine(const Limits& limits) {
    // The C library reads the zone's file on first use of local time, which the filter forbids
    ::tzset();
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return std::unexpected(error_of(errno));
    Confined confined;
    if (::geteuid() == 0) {
        if (auto left = leave_root(); !left) confined.still_root = left.error();
    }
    // the sanitizers reserve terabytes of address space for their shadow memory
    if (!sanitized) {
        if (auto set = limit(RLIMIT_AS, limits.address_space); !set)
            return std::unexpected(set.error());
    }
    for (auto [resource, value] : {std::pair<int, rlim_t>{RLIMIT_CPU, limits.cpu_seconds},
                                   {RLIMIT_FSIZE, 0},
                                   {RLIMIT_NPROC, 0},
                                   {RLIMIT_NOFILE, open_files}})
        if (auto set = limit(resource, value); !set) return std::unexpected(set.error());

    Filter filter;
    if (!filter.context) return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
    if (int failed = add_rules(filter); failed != 0) return std::unexpected(error_of(failed));
    if (int failed = seccomp_load(filter.context); failed != 0)
        return std::unexpected(error_of(failed));
    return confined;
}

void keep_freed_memory(std::uint64_t bytes) {
    int most = bytes > INT_MAX ? INT_MAX : static_cast<int>(bytes);
    // fixed thresholds, which also stop the allocator from moving them as it goes
    ::mallopt(M_MMAP_THRESHOLD, most);
    ::mallopt(M_TRIM_THRESHOLD, most);
}

}  // namespace platform::sandbox
