/*
 * Walks /proc for the processes below a child, stops those outside the child's process group, and
 * later kills exactly the pids it recorded. The search starts at the child's own /proc entry, so
 * it has to run before the child is ended; terminate_tree keeps that order and carries the list
 * across the grace period.
 */
#include "platform/process_tree.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace platform::process {

namespace {

// The processes that descend from `root`, found through the children of each of their threads.
std::vector<int> descendants_of(int root) {
    std::vector<int> found;
    std::vector<int> next{root};
    // The cap is tested between processes, so the result can pass 4096 by the children of the last
    // one walked.
    while (!next.empty() && found.size() < 4096) {
        int pid = next.back();
        next.pop_back();
        std::error_code error;
        auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
        for (std::filesystem::directory_iterator task(tasks, error), end; !error && task != end;
             task.increment(error)) {
            std::ifstream listed(task->path() / "children");
            for (int child = 0; listed >> child;) {
                if (std::find(found.begin(), found.end(), child) != found.end()) continue;
                found.push_back(child);
                next.push_back(child);
            }
        }
    }
    return found;
}

}  // namespace

Strays Strays::stop(const Child& child) {
    Strays strays;
    int group = child.id();
    if (group <= 0) return strays;
    // A process that ended since the walk makes kill fail and is not recorded.
    for (int pid : descendants_of(group))
        if (::getpgid(pid) != group && ::kill(pid, SIGSTOP) == 0) strays.pids_.push_back(pid);
    return strays;
}

void Strays::kill() const {
    for (int pid : pids_)
        ::kill(pid, SIGKILL);
}

void terminate_tree(Child& child, std::chrono::milliseconds grace) {
    auto strays = Strays::stop(child);
    child.terminate();
    (void)child.exited(Clock::now() + grace);
    child.kill();
    // SIGKILL ends stopped processes too, so no SIGCONT has to come first.
    strays.kill();
}

}  // namespace platform::process
