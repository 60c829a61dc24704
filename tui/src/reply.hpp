#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/channel.hpp"
#include "core/span.hpp"
#include "tui/src/app/entry.hpp"
#include "tui/src/event/event.hpp"
#include "tui/src/reply/pool.hpp"
#include "tui/src/reply/update.hpp"

namespace tui::reply {

using Flag = std::shared_ptr<std::atomic<bool>>;

// One piece of work started for the user, running on a thread of the replies' pool, and its way
// back to the UI. Copies share the interrupt flag and the channel. Sends to a UI that is gone are
// dropped.
class Reply {
  public:
    Reply(core::Sender<event::Event> sender, Flag interrupt, std::uint64_t id)
        : sender_(std::move(sender)), interrupt_(std::move(interrupt)), id_(id) {}

    void send(Update update) const;
    void output(app::entry::Output output) const;
    void end_stream() const;
    void start_tool(core::Spans view) const;
    void update_tool(core::Spans view) const;
    void tool(app::entry::ToolCall call) const;
    void view(core::Spans view) const;
    void show(core::Spans view) const;
    bool is_interrupted() const;
    // The prompts the user queued since the reply started, joined; none when nothing was queued,
    // when the reply was interrupted or when the UI is gone. Blocks until the UI answers.
    std::optional<Prompt> queued() const;

    std::uint64_t id() const { return id_; }

  private:
    core::Sender<event::Event> sender_;
    Flag interrupt_;
    std::uint64_t id_;
};

using Handler = std::move_only_function<void(Reply)>;

// Runs the handler on a thread of the replies' bounded pool, reporting "Reply failed" when it
// throws and always ending with `Update::Finished`, also when no thread can be started for it;
// returns the reply's interrupt flag.
Flag spawn(Handler handler, std::uint64_t id, core::Sender<event::Event> sender,
           Pool& pool = Pool::replies());

void interrupt(const Flag& flag);

}  // namespace tui::reply
