#pragma once

#include <expected>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/process.hpp"

namespace platform::process {

// A child started under a keeper: a small process of this program's own that is the child's
// parent and the reaper of every orphan below it (PR_SET_CHILD_SUBREAPER), and that lives until
// it is released. So whatever the child starts stays below the keeper, whatever group or
// session it moves to and whether the child still runs or not, until `end` ends all of it.
// When this program dies, however it dies, the keeper ends the tree by itself.
//
// The child leads a process group of its own; its signals go to that group. The keeper's group
// is registered with `groups` until it is reaped; the processes it leaves when it is killed come
// back to this program once it adopts orphans (`adopt_orphans`).
class KeptChild {
  public:
    // As `Child::spawn` does, without extra pipes (`command.extra` must be empty).
    static std::expected<KeptChild, std::error_code> spawn(const Command& command);

    KeptChild(KeptChild&& other) noexcept;
    KeptChild& operator=(KeptChild&& other) noexcept;
    ~KeptChild();  // ends the tree, as `end` does, when `end` did not

    // The child's process id, which is also its group's.
    int id() const { return pid_; }

    // The parent's ends of the streams that the command asked to be piped.
    std::optional<Pipe> input;
    std::optional<Pipe> output;
    std::optional<Pipe> error;

    // SIGTERM, SIGKILL or SIGHUP to the child's group, until `end`. The child is reaped only
    // by `end`, so that its group cannot pass to another process meanwhile.
    void terminate();
    void kill();
    void hang_up();
    // Whether some process of the child's group, other than one that has ended, still runs.
    bool group_running() const;
    // Waits until the child itself has ended or `deadline` has passed; true once it has ended.
    // Fails when the keeper ended first (it was killed).
    std::expected<bool, std::error_code> exited(std::optional<Deadline> deadline = {});
    // How the child ended, once `exited` has said that it has.
    std::optional<ExitStatus> status() const { return status_; }
    // Kills every process left below the keeper (SIGKILL), whatever group or session it is in,
    // and waits until they and the keeper are reaped; answers how the child ended. Later calls
    // answer the same.
    std::expected<ExitStatus, std::error_code> end();

  private:
    friend struct Keeper;
    KeptChild() = default;
    // Reads what the keeper reports, waiting until `deadline`; false when nothing came.
    std::expected<bool, std::error_code> read_report(std::optional<Deadline> deadline);

    int pid_ = -1;
    int keeper_ = -1;
    int release_ = -1;  // closing it tells the keeper to end the tree
    int report_ = -1;   // the child's id, then how it ended
    std::optional<ExitStatus> status_;
};

}  // namespace platform::process
