#include "bin/serve/http/stream.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "bin/serve/http/frames.hpp"
#include "bin/serve/http/wire/response.hpp"
#include "core/timed_iterator.hpp"

namespace korvel::serve::http::stream {

namespace {

// What a writer gathers into one write when updates are waiting.
constexpr std::size_t batch_limit = 1 << 16;

std::string compact(const nlohmann::json& document) {
    return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

using Source = core::TimedIterator<Update>;

// The stream channel's receiving end, filled by a forwarder thread from a sequence that cannot
// be waited on with a deadline; each update taken makes room for the forwarder.
class Channelled : public Source {
  public:
    Channelled(core::Receiver<Update> receiver, std::shared_ptr<Room> room)
        : receiver_(std::move(receiver)), room_(std::move(room)) {}

    std::optional<Update> next() override {
        auto update = receiver_.recv();
        if (update) room_->freed();
        return update;
    }
    std::expected<Update, core::RecvError> next_until(
        std::chrono::steady_clock::time_point deadline) override {
        auto update = receiver_.recv_until(deadline);
        if (update) room_->freed();
        return update;
    }

  private:
    core::Receiver<Update> receiver_;
    std::shared_ptr<Room> room_;
};

// The writing side of one stream; it lets go of its source as soon as it ends.
class Writer {
  public:
    Writer(std::unique_ptr<Source> source, std::chrono::milliseconds keep_alive)
        : source_(std::move(source)), keep_alive_(keep_alive) {}

    // Writes what is waiting, at most `capacity` updates, as one batch of frames, so that a
    // client that lags behind gets fewer, larger writes.
    void run(httplib::DataSink& sink) {
        auto deadline = std::chrono::steady_clock::now() + keep_alive_;
        std::string batch;
        while (source_) {
            auto update = source_->next_until(deadline);
            bool last = false;
            if (!update) {
                if (update.error() == core::RecvError::Closed) break;
                batch = ": keep-alive\n\n";
            } else {
                last = add(*update, batch);
                for (std::size_t taken = 1; !last && taken < capacity && batch.size() < batch_limit;
                     ++taken) {
                    auto more = source_->next_until({});
                    if (!more) break;
                    last = add(*more, batch);
                }
                if (batch.empty()) continue;  // only a repeated state: the deadline stays
            }
            if (!sink.write(batch.data(), batch.size()) || last) break;
            batch.clear();
            deadline = std::chrono::steady_clock::now() + keep_alive_;
        }
        source_.reset();  // the watch closes, or the forwarder's next offer fails
    }

  private:
    // Appends the update's frame; whether it is the stream's last.
    bool add(const Update& update, std::string& batch) {
        if (const auto* event = std::get_if<Update::Event>(&update.kind)) {
            batch += *frames::event(*event);
        } else if (const auto* state = std::get_if<Update::State>(&update.kind)) {
            if (last_state_ == state->state) return false;
            last_state_ = state->state;
            batch += fmt::format("event: state\ndata: {}\n\n",
                                 compact(wire::response::state(state->state)));
        } else {
            batch += "event: removed\ndata: {}\n\n";
            return true;
        }
        return false;
    }

    std::unique_ptr<Source> source_;
    std::chrono::milliseconds keep_alive_;
    std::optional<core::client::State> last_state_;
};

void run_forwarder(core::IteratorPtr<Update> updates, core::Sender<Update> sender,
                   std::shared_ptr<const Room> room) {
    try {
        while (auto update = updates->next())
            if (!forward(sender, *room, std::move(*update))) break;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "Error: a watch stopped: %s\n", failure.what());
    }
}

}  // namespace

void Room::freed() {
    {
        std::lock_guard lock(mutex_);
        ++count_;
    }
    freed_.notify_all();
}

std::uint64_t Room::seen() const {
    std::lock_guard lock(mutex_);
    return count_;
}

void Room::wait(std::uint64_t seen, std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(mutex_);
    freed_.wait_until(lock, deadline, [&] { return count_ != seen; });
}

void send(core::IteratorPtr<Update> updates, const reply::Headers& extra,
          httplib::Response& response, std::chrono::milliseconds keep_alive) {
    std::unique_ptr<Source> source;
    if (auto* timed = dynamic_cast<Source*>(updates.get())) {
        // The writer waits on the watch itself: one hand-off less between the hub and the
        // client.
        updates.release();
        source.reset(timed);
    } else {
        auto [sender, receiver] = core::make_channel<Update>(capacity);
        auto room = std::make_shared<Room>();
        // Detached: it owns all it touches, and ends at the watch's next update once the
        // writer has gone.
        std::thread(run_forwarder, std::move(updates), std::move(sender), room).detach();
        source = std::make_unique<Channelled>(std::move(receiver), std::move(room));
    }

    auto writer = std::make_shared<Writer>(std::move(source), keep_alive);
    response.status = 200;
    response.set_header("Cache-Control", "no-cache");
    response.set_header("Connection", "close");
    for (const auto& [name, value] : extra)
        response.set_header(std::string(name), value);
    response.set_content_provider("text/event-stream",
                                  [writer](std::size_t, httplib::DataSink& sink) {
                                      writer->run(sink);
                                      sink.done();
                                      return true;
                                  });
}

bool forward(const core::Sender<Update>& sender, const Room& room, Update update,
             std::chrono::milliseconds patience) {
    using Offer = core::Sender<Update>::Offer;
    auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        auto seen = room.seen();
        switch (sender.try_send(update)) {
            case Offer::Queued:
                return true;
            case Offer::Closed:
                return false;
            case Offer::Full:
                break;
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        room.wait(seen, std::min(deadline, now + std::chrono::milliseconds(10)));
    }
}

}  // namespace korvel::serve::http::stream
