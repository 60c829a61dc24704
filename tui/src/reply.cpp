#include "tui/src/reply.hpp"

namespace tui::reply {

using app::entry::Entry;
using app::entry::Output;

void Answer::send(std::optional<Prompt> prompt) {
    std::lock_guard lock(mutex_);
    if (!sender_) return;
    auto sender = std::move(*sender_);
    sender_.reset();
    std::move(sender).send(std::move(prompt));
}

void Reply::send(Update update) const {
    sender_.send(event::Reply{id_, std::move(update)});
}

void Reply::output(Output output) const {
    send(Update::Output{std::move(output)});
}

void Reply::end_stream() const {
    output(Output::EndStream{});
}

void Reply::start_tool(core::Spans view) const {
    output(Output::ToolStart{std::move(view)});
}

void Reply::update_tool(core::Spans view) const {
    output(Output::ToolUpdate{std::move(view)});
}

void Reply::tool(app::entry::ToolCall call) const {
    output(Output::Entry{Entry::Tool{std::move(call)}});
}

void Reply::view(core::Spans view) const {
    output(Output::Entry{Entry::View{std::move(view)}});
}

void Reply::show(core::Spans view) const {
    send(Update::Show{std::move(view)});
}

bool Reply::is_interrupted() const {
    return interrupt_->load();
}

std::optional<Prompt> Reply::queued() const {
    if (is_interrupted()) return std::nullopt;
    auto [tx, rx] = core::oneshot<std::optional<Prompt>>();
    send(Update::Queued{std::make_shared<Answer>(std::move(tx))});
    // Closes with nothing when the UI drops the answer, or dropped the request with the channel.
    if (auto answer = rx.recv()) return std::move(*answer);
    return std::nullopt;
}

Flag spawn(Handler handler, std::uint64_t id, core::Sender<event::Event> sender, Pool& pool) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    Reply reply(std::move(sender), flag, id);
    bool posted = pool.post([handler = std::move(handler), reply]() mutable {
        try {
            handler(reply);
        } catch (...) {
            reply.output(Output::Entry{Entry::Notice{"Reply failed"}});
        }
        reply.send(Update::Finished{});
    });
    if (!posted) {
        reply.output(
            Output::Entry{Entry::Notice{"Reply failed: no thread could be started for it"}});
        reply.send(Update::Finished{});
    }
    return flag;
}

void interrupt(const Flag& flag) {
    flag->store(true);
}

}  // namespace tui::reply
