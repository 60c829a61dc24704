#include "bin/serve/worker.hpp"

#include <exception>
#include <functional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "bin/serve/conversation.hpp"

namespace korvel::serve::worker {

namespace {

// What the starter waits for: the hub of a session whose input can be taken.
using Started = std::expected<std::shared_ptr<hub::Hub>, std::string>;

// A crash of the job loop is an exception: the conversation is still whole enough to close its
// tasks and publish. A fatal signal still ends the process.
void guarded_serve(Conversation& conversation, Inbox& inbox) {
    try {
        conversation.serve(inbox);
        return;
    } catch (...) {
    }
    conversation.error("The session stopped after a failure; the next input starts it again");
    conversation.hub->stop();
}

// Tells those who wait for the worker's tools what became of them, once.
void settle(Door& door, Ready ready) {
    {
        std::lock_guard lock(door.mutex);
        if (door.tools) return;
        door.tools = std::move(ready);
    }
    door.changed.notify_all();
}

// The worker takes no more jobs; the inputs that it was sent, already answered, are taken back
// from the hub; whether there were any.
bool give_back(Door& door, core::Receiver<Job>& jobs, hub::Hub& hub) {
    std::vector<Job::Input> inputs;
    {
        std::lock_guard lock(door.mutex);
        door.closed = true;
        while (auto job = jobs.try_recv())
            if (auto* input = std::get_if<Job::Input>(&job->kind))
                inputs.push_back(std::move(*input));
    }
    for (const auto& input : inputs)
        hub.withdraw(prompt_text(input.input), input.queued);
    return !inputs.empty();
}

// The session's conversation. A new one is answered once it is saved. A stored one is answered
// once its claim, events and model are settled, so that its first input is not held up by the
// start of its MCP servers; when its tools then fail, the inputs sent meanwhile are taken back
// and the failure is recorded in the session for its clients.
std::expected<Conversation, std::string> begin(Start start, ToolOptions options,
                                               const Handover& handover,
                                               const std::function<void(Started)>& answer,
                                               core::Receiver<Job>& jobs, Door& door) {
    if (auto* fresh = std::get_if<Start::New>(&start.kind)) {
        auto made = Conversation::create(std::move(fresh->session), std::move(options));
        if (made)
            answer(made->hub);
        else
            answer(std::unexpected(made.error()));
        return made;
    }
    auto resuming = Conversation::open(std::get<Start::Resume>(start.kind).hub, handover.find(),
                                       std::move(options));
    if (!resuming) {
        answer(std::unexpected(resuming.error()));
        return std::unexpected(std::move(resuming).error());
    }
    answer(resuming->hub);
    auto equipped = [&]() -> std::expected<Conversation, std::string> {
        try {
            return Conversation::equip(*resuming);
        } catch (const std::exception& failure) {
            return std::unexpected(std::string(failure.what()));
        }
    }();
    if (!equipped && give_back(door, jobs, *resuming->hub)) resuming->fail(equipped.error());
    return equipped;
}

void body(Start start, ToolOptions options, std::shared_ptr<Handover> handover,
          core::OneshotSender<Started> oneshot, core::Receiver<Job> jobs,
          std::weak_ptr<JobSender::element_type> sender, std::shared_ptr<Door> door) {
    // Told when the thread ends, after the conversation is gone, whichever way it goes.
    struct Ending {
        std::shared_ptr<Door> door;
        ~Ending() {
            {
                std::lock_guard lock(door->mutex);
                door->ended = true;
            }
            door->changed.notify_all();
        }
    } ending{door};
    std::optional<core::OneshotSender<Started>> started(std::move(oneshot));
    auto answer = [&](Started message) {
        if (started) std::move(*std::exchange(started, std::nullopt)).send(std::move(message));
    };
    auto idle = options.idle;
    auto linger = options.linger;
    try {
        auto conversation =
            begin(std::move(start), std::move(options), *handover, answer, jobs, *door);
        if (!conversation) return settle(*door, std::unexpected(std::move(conversation.error())));
        conversation->handover = handover;
        conversation->attach(std::move(sender));
        std::vector<std::string> names;
        for (const auto& command : conversation->tools.commands)
            names.push_back(command->info().name);
        settle(*door, std::move(names));
        Inbox inbox{std::move(jobs),
                    {},
                    0,
                    idle,
                    [&] { return conversation->working(); },
                    [&] { return conversation->holding(); },
                    linger,
                    door};
        guarded_serve(*conversation, inbox);
        conversation->close();
    } catch (const std::exception& failure) {
        // Only the start or the closing can get here; a start that failed so is reported.
        answer(std::unexpected(std::string(failure.what())));
        settle(*door, std::unexpected(std::string(failure.what())));
    } catch (...) {
        // The starter then hears that the session stopped unexpectedly.
    }
}

}  // namespace

void Handover::leave(Carried carried) {
    std::lock_guard lock(mutex_);
    carried_ = std::move(carried);
}

std::optional<Carried> Handover::find() const {
    std::lock_guard lock(mutex_);
    return carried_;
}

std::expected<std::pair<Worker, std::shared_ptr<hub::Hub>>, std::string> Worker::start(
    Start start, ToolOptions options) {
    auto [job_sender, job_receiver] = core::channel<Job>();
    auto [started, starting] = core::oneshot<Started>();
    auto sender = std::make_shared<core::Sender<Job>>(std::move(job_sender));
    std::weak_ptr<core::Sender<Job>> weak = sender;
    auto door = std::make_shared<Door>();
    std::shared_ptr<Handover> handover;
    if (auto* resume = std::get_if<Start::Resume>(&start.kind)) handover = resume->handover;
    if (!handover) handover = std::make_shared<Handover>();
    try {
        std::thread(body, std::move(start), std::move(options), handover, std::move(started),
                    std::move(job_receiver), std::move(weak), door)
            .detach();
    } catch (const std::system_error& failure) {
        return std::unexpected(
            fmt::format("cannot start the session's thread: {}", failure.code().message()));
    }
    auto answer = starting.recv();
    if (!answer) return std::unexpected(std::string("the session stopped unexpectedly"));
    if (!*answer) return std::unexpected(std::move(answer->error()));
    return std::pair(Worker(std::move(sender), std::move(door), std::move(handover)),
                     std::move(**answer));
}

Ready Worker::ready() const {
    std::unique_lock lock(door_->mutex);
    door_->changed.wait(lock, [&] { return door_->tools || door_->ended; });
    if (door_->tools) return *door_->tools;
    return std::unexpected(std::string("the session stopped unexpectedly"));
}

bool Worker::send(Job job) const {
    std::lock_guard lock(door_->mutex);
    if (door_->closed || door_->ended) return false;
    return sender_->send(std::move(job));
}

bool Worker::is_stopped() const {
    std::lock_guard lock(door_->mutex);
    return door_->closed || door_->ended;
}

void Worker::wait_ended() const {
    std::unique_lock lock(door_->mutex);
    door_->changed.wait(lock, [&] { return door_->ended; });
}

bool Worker::release(std::chrono::milliseconds limit) const {
    std::unique_lock lock(door_->mutex);
    if (door_->closed || door_->ended) return door_->ended;
    auto declined = door_->declined;
    if (!sender_->send(Job::Release{})) return false;
    door_->changed.wait_for(lock, limit,
                            [&] { return door_->ended || door_->declined != declined; });
    return door_->ended;
}

}  // namespace korvel::serve::worker
