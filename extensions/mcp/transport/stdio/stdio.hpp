#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/duration.hpp"
#include "extensions/mcp/transport/stdio/shared.hpp"
#include "extensions/mcp/transport/stdio/tree.hpp"
#include "extensions/mcp/transport/transport.hpp"

namespace mcp::transport::stdio {

// A server started as a child process, spoken to in lines of JSON on its standard input and
// output. Four threads serve it: the writer, the stdout reader, the stderr reader and the
// supervisor.
class Stdio final : public Transport {
  public:
    // `command` names the server in every message, as configured (after expansion).
    static std::expected<std::unique_ptr<Stdio>, error::Error> spawn(
        std::string command, std::vector<std::string> arguments,
        std::map<std::string, std::string> environment, std::optional<std::filesystem::path> cwd,
        core::Duration server_timeout, core::Duration shutdown_grace);

    // Ends the server's input, gives it the shutdown grace to exit, then ends its whole group.
    ~Stdio() override;

    status::TransportKind kind() const override { return status::TransportKind::Stdio; }
    std::expected<protocol::Reply, error::Error> request(Call call) override;
    std::expected<void, error::Error> notify(Call call) override;
    void answer_requests(bool answering) override { shared_->answering = answering; }
    bool is_closed() const override { return shared_->is_closed(); }

  private:
    Stdio(std::string command, std::chrono::nanoseconds shutdown_grace,
          std::shared_ptr<Shared> shared, platform::process::Child child, tree::Tree tree)
        : command_(std::move(command)),
          shutdown_grace_(shutdown_grace),
          shared_(std::move(shared)),
          child_(std::move(child)),
          tree_(tree) {}

    // How a wait for a reply ended without one.
    enum class Unanswered { Timeout, Closed, Interrupted };

    // The reply, waited for until `deadline` or until the call is interrupted; Closed once the
    // server has exited and nothing that it wrote is left to read.
    std::expected<Answer, Unanswered> await(core::Receiver<Answer>& replies, Deadline deadline,
                                            const Call& call);
    // The `Closed` error: how the server ended, or that its output ended, with its stderr tail.
    error::Error closed(Deadline deadline);
    // Forgets request `id`, so that a late answer is dropped, and queues its cancellation.
    void cancel(std::uint64_t id, std::string_view reason);
    std::string exit_text();

    std::string command_;
    std::chrono::nanoseconds shutdown_grace_;
    std::shared_ptr<Shared> shared_;
    std::mutex child_mutex_;
    platform::process::Child child_;
    tree::Tree tree_;
    std::thread supervisor_;
    std::atomic<std::uint64_t> next_id_{1};
};

}  // namespace mcp::transport::stdio
