#include "bin/serve/http/engine.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bin/serve/http/reply.hpp"
#include "bin/serve/http/request.hpp"
#include "bin/serve/http/routes.hpp"
#include "bin/serve/http/stream.hpp"
#include "bin/serve/http/wire/response.hpp"
#include "core/channel.hpp"
#include "platform/os.hpp"
#include "platform/poller.hpp"
#include "platform/socket_owner.hpp"
#include "platform/tcp_server.hpp"
#include "platform/thread.hpp"

namespace korvel::serve::http::engine {

namespace {

using Clock = std::chrono::steady_clock;
using platform::tcp_server::Socket;

// How long a closing connection takes in what its client still sends, so that the client reads
// the answer instead of a reset.
constexpr std::chrono::milliseconds linger{1'000};
// How often a stream whose source cannot tell of new updates looks for them.
constexpr std::chrono::milliseconds poll_period{10};
// What one read takes, and what one connection reads at most before the others get their turn.
constexpr std::size_t read_size = 1 << 16;
constexpr std::size_t read_turn = 1 << 20;
// What one stream writes at most in a turn of the loop.
constexpr std::size_t write_turn = 1 << 18;
// Refused connections kept while their refusal is written; more are closed at once.
constexpr std::size_t refused_limit = 64;

constexpr std::uint64_t listener_token = 0;
constexpr std::chrono::milliseconds accept_pause{100};

// What a worker answered to a request.
struct Done {
    std::uint64_t connection = 0;
    routes::Answer answer;
    bool waits = false;  // answered by a worker for routes that may wait
};

// What the workers, the streams' sources and the accepting loop hand a loop, from their threads.
struct Inbox {
    explicit Inbox(platform::poller::Waker waker) : waker(std::move(waker)) {}

    void finish(Done done) {
        bool first = false;
        {
            std::lock_guard lock(mutex);
            first = answers.empty() && ready.empty() && arrived.empty();
            answers.push_back(std::move(done));
        }
        if (first) waker.wake();
    }
    void ring(std::uint64_t connection) {
        bool first = false;
        {
            std::lock_guard lock(mutex);
            first = answers.empty() && ready.empty() && arrived.empty();
            ready.push_back(connection);
        }
        if (first) waker.wake();
    }

    void adopt(Socket socket) {
        bool first = false;
        {
            std::lock_guard lock(mutex);
            first = answers.empty() && ready.empty() && arrived.empty();
            arrived.push_back(std::move(socket));
        }
        if (first) waker.wake();
    }

    std::mutex mutex;
    std::vector<Done> answers;
    std::vector<std::uint64_t> ready;
    std::vector<Socket> arrived;  // connections accepted for this loop
    platform::poller::Waker waker;
};

// A request handed to a worker.
struct Job {
    std::uint64_t connection = 0;
    request::Request request;
    std::expected<std::string, reply::BodyError> body;
    std::shared_ptr<Inbox> inbox;  // of the connection's loop
};

enum class Phase {
    Idle,       // waiting for a request's first byte
    Head,       // reading a head
    Body,       // reading a body
    Working,    // a worker answers
    Writing,    // writing an answer
    Streaming,  // writing an event stream
    Closing,    // written; taking in what the client still sends before closing
};

struct Connection {
    std::uint64_t id = 0;
    Socket socket;
    Phase phase = Phase::Idle;
    bool counted = true;    // holds one of the places (a refused one does not)
    bool stranger = false;  // from a process of another user, or of one that cannot be told
    bool vouched = false;   // a stranger whose request carried the token
    std::optional<std::string> unchecked;  // why its user could not be asked for
    bool ended = false;                    // the client sends no more: it has shut its sending side
    std::uint64_t since = 0;               // when it last became idle, in admissions
    Clock::time_point deadline;            // of the phase
    std::string in;
    std::size_t searched = 0;  // of `in`, for a head's end
    std::string out;
    std::size_t sent = 0;
    bool reading = true, writing = false;  // what the poller watches
    // The request being read or answered.
    std::optional<request::Request> request;
    bool close_after = false;
    std::string body;
    std::uint64_t left = 0;
    std::optional<request::Chunked> chunked;
    // The stream being written.
    std::optional<stream::Writer> writer;
    bool streams = false;  // holds one of the streams' places
    bool polled = false;
    std::uint64_t pumped = 0;       // the loop's turn that last wrote it
    Clock::time_point quiet_until;  // when a comment is due
    Clock::time_point poll_at;      // when a source that cannot tell is looked at

    explicit Connection(Socket s) : socket(std::move(s)) {}
};

std::string refusal(std::uint16_t status, std::string_view code, std::string_view message) {
    if (status == 503) return reply::unavailable(message).serialize({}, false);
    return reply::Reply{.body = wire::response::error(code, message), .status = status}.serialize(
        {}, false);
}

}  // namespace

struct Loop;

// What the loops share: the listener, the places of connections and streams, the workers'
// queues and the stop.
struct Engine::State {
    State(platform::tcp_server::Listener l, std::shared_ptr<const Context> c, Limits given)
        : listener(std::move(l)), context(std::move(c)), limits(given) {}

    platform::tcp_server::Listener listener;  // accepted on by the first loop
    std::shared_ptr<const Context> context;
    const Limits limits;
    std::atomic<bool> running{false};
    std::atomic<bool> stopping{false};
    std::vector<std::unique_ptr<Loop>> loops;

    std::atomic<std::size_t> open{0};  // counted connections
    // The counted connections of other users: at most half the places, so that however many
    // connections of theirs the loops hold, the server's own user always finds one free.
    std::atomic<std::size_t> strangers{0};
    std::atomic<std::size_t> streaming{0};
    std::atomic<std::size_t> refused{0};  // uncounted ones

    // Takes one of `limit` places counted by `count`, when one is free.
    static bool take(std::atomic<std::size_t>& count, std::size_t limit) {
        auto now = count.load();
        while (now < limit)
            if (count.compare_exchange_weak(now, now + 1)) return true;
        return false;
    }

    std::optional<core::Sender<Job>> jobs;
    // Routes that may wait on the outside world run on workers of their own, one for each such
    // request up to `limits.waiting_workers`, so that they never hold up the others.
    std::optional<core::Sender<Job>> waiting_jobs;
    std::mutex waiting_mutex;
    std::function<void()> add_waiting_worker;
    std::size_t waiting_workers = 0;
    std::size_t waiting = 0;  // requests handed to them and not answered yet
};

// One of the event loops that share the connections: it reads and writes its own connections
// and, for the first, accepts new ones and hands them round.
struct Loop {
    Loop(Engine::State& s, platform::poller::Poller p, std::size_t i)
        : shared(s),
          poller(std::move(p)),
          index(i),
          context(s.context),
          limits(s.limits),
          inbox(std::make_shared<Inbox>(poller.waker())) {}

    Engine::State& shared;
    platform::poller::Poller poller;
    const std::size_t index;
    std::shared_ptr<const Context> context;
    const Limits limits;
    std::shared_ptr<Inbox> inbox;
    bool stopped = false;  // the loop has seen `stopping`
    // Idle connections that could make way, as last counted, for the accepting loop's choice.
    std::atomic<std::size_t> idle{0};

    std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> connections;
    std::uint64_t next_id = 1;
    // Accepting stops for a while after it failed (out of descriptors, say), instead of spinning.
    std::optional<Clock::time_point> accept_paused;
    std::size_t next_loop = 0;  // where the next accepted connection goes
    std::uint64_t admissions = 0;

    void loop();
    void accept_all();
    // Tells the connections waiting while no descriptor is left to come back, in the place of
    // the listener's spare, rather than leave them unanswered.
    void turn_away();
    void admit(Socket socket);
    void on_event(Connection& c, const platform::poller::Event& event);
    void read_some(Connection& c);
    void advance(Connection& c);
    void take(Connection& c);
    void start_request(Connection& c, request::Request request);
    void read_body(Connection& c);
    void dispatch(Connection& c, std::expected<std::string, reply::BodyError> body);
    void answer(Connection& c, routes::Answer answer);
    void pump(Connection& c);
    std::vector<std::uint64_t> again;  // streams with more to write after their turn
    std::uint64_t turn = 0;            // of the loop, counted from 1
    void flush(Connection& c);
    void written(Connection& c);
    void refuse(Connection& c, std::uint16_t status, std::string_view code,
                std::string_view message);
    void begin_close(Connection& c);
    void end_stream(Connection& c);
    // A counted connection's place is let go, unless it is `kept` for the caller.
    void close(Connection& c, bool kept = false);
    void watch(Connection& c);
    void expire(Connection& c, Clock::time_point now);
    Clock::time_point next_deadline(const Connection& c) const;
    // Another user's head has less time until its token has been seen.
    std::chrono::milliseconds head_time(const Connection& c) const {
        return c.stranger && !c.vouched ? std::min(limits.head_time, limits.stranger)
                                        : limits.head_time;
    }
    void begin_stop();
};

namespace {

bool alive(const Connection& c) {
    return c.socket.native() >= 0;
}

// Another user's connection that has shown no token yet and is not being answered: the first
// to make way when every place is taken.
bool unvouched(const Connection& c) {
    return c.stranger && !c.vouched &&
           (c.phase == Phase::Idle || c.phase == Phase::Head || c.phase == Phase::Body);
}

}  // namespace

void Loop::watch(Connection& c) {
    if (!alive(c)) return;
    bool reading =
        !c.ended && (c.phase == Phase::Idle || c.phase == Phase::Head || c.phase == Phase::Body ||
                     c.phase == Phase::Streaming || c.phase == Phase::Closing);
    bool writing = c.sent < c.out.size();
    if (reading == c.reading && writing == c.writing) return;
    c.reading = reading;
    c.writing = writing;
    (void)poller.modify(c.socket.native(), c.id, reading, writing);
}

void Loop::end_stream(Connection& c) {
    c.writer.reset();  // the watch closes
    if (c.streams) --shared.streaming;
    c.streams = false;
}

void Loop::close(Connection& c, bool kept) {
    if (!alive(c)) return;
    poller.remove(c.socket.native());
    c.socket.close();
    end_stream(c);
    if (!c.counted)
        --shared.refused;
    else if (!kept)
        --shared.open;
    if (c.counted && c.stranger) --shared.strangers;
}

void Loop::begin_close(Connection& c) {
    if (c.ended) {
        close(c);  // nothing is left to take in
        return;
    }
    c.socket.shutdown_write();
    c.phase = Phase::Closing;
    c.in.clear();
    end_stream(c);
    c.deadline = Clock::now() + linger;
    watch(c);
}

void Loop::refuse(Connection& c, std::uint16_t status, std::string_view code,
                  std::string_view message) {
    c.out += refusal(status, code, message);
    c.close_after = true;
    c.phase = Phase::Writing;
    c.deadline = Clock::now() + limits.write;
    flush(c);
}

void Loop::flush(Connection& c) {
    while (alive(c) && c.sent < c.out.size()) {
        auto n = c.socket.write(std::string_view(c.out).substr(c.sent));
        if (!n) {
            if (platform::tcp_server::would_block(n.error())) break;
            close(c);
            return;
        }
        c.sent += *n;
        c.deadline = Clock::now() + limits.write;
    }
    if (!alive(c)) return;
    if (c.sent == c.out.size()) {
        // A large answer's room is given back; a stream's usual writes keep theirs.
        if (c.out.capacity() > (1u << 16))
            std::string().swap(c.out);
        else
            c.out.clear();
        c.sent = 0;
        written(c);
    }
    watch(c);
}

// An answer written: the connection closes, or waits for the next request.
void Loop::written(Connection& c) {
    if (c.phase != Phase::Writing) return;
    if (c.close_after || stopped) {
        begin_close(c);
        return;
    }
    c.phase = Phase::Idle;
    c.request.reset();
    c.since = admissions++;
    c.deadline = Clock::now() + limits.idle;
    advance(c);  // a request sent behind the last one
}

void Loop::admit(Socket socket) {
    if (stopped) return;
    bool stranger = false;
    std::optional<std::string> unchecked;
    if (context->guard.serves_own_user_only()) {
        auto own = platform::socket_owner::peer_is_own_user(socket.native());
        if (!own)
            unchecked = fmt::format("the server cannot tell whose connection this is now: {}",
                                    own.error().message());
        stranger = !own || !*own;
    }
    auto stranger_places = std::max<std::size_t>(1, limits.connections / 2);
    bool placed = !stranger || Engine::State::take(shared.strangers, stranger_places);
    bool counted = placed && Engine::State::take(shared.open, limits.connections);
    if (!counted) {
        // A stranger's waiting connection makes way first, then, for the server's own user, the
        // connection idle longest; when none can, this one is refused.
        Connection* oldest = nullptr;
        auto before = [&](const Connection& other) {
            return !oldest || unvouched(other) > unvouched(*oldest) ||
                   (unvouched(other) == unvouched(*oldest) && other.since < oldest->since);
        };
        for (auto& [id, other] : connections) {
            if (!alive(*other) || !other->counted) continue;
            bool may = unvouched(*other) ||
                       (!stranger && other->phase == Phase::Idle && other->in.empty());
            if (may && before(*other)) oldest = other.get();
        }
        // Its place passes straight to this one: let go, it could be taken meanwhile by a
        // connection arriving on another loop.
        if (oldest) {
            close(*oldest, true);
            counted = true;
            // A stranger making way for a stranger gives up its place among theirs too.
            if (!placed) placed = Engine::State::take(shared.strangers, stranger_places);
        }
    }
    if (stranger && placed != counted) {
        if (placed) --shared.strangers;
        if (counted) --shared.open;
        placed = counted = false;
    }
    if (!counted && !Engine::State::take(shared.refused, refused_limit)) return;  // closed at once
    auto c = std::make_unique<Connection>(std::move(socket));
    c->id = next_id++;
    c->counted = counted;
    c->since = admissions++;
    c->stranger = stranger;
    c->unchecked = std::move(unchecked);
    c->deadline = Clock::now() + (stranger ? std::min(limits.idle, limits.stranger) : limits.idle);
    if (!poller.add(c->socket.native(), c->id, true, false)) {
        if (counted)
            --shared.open;
        else
            --shared.refused;
        if (counted && stranger) --shared.strangers;
        return;
    }
    auto& added = *c;
    connections.emplace(c->id, std::move(c));
    if (!counted)
        refuse(added, 503, "unavailable", "the server holds as many connections as it can");
}

void Loop::accept_all() {
    auto& listener = shared.listener;
    auto& loops = shared.loops;
    for (;;) {
        auto socket = listener.accept();
        if (!socket) {
            if (platform::tcp_server::out_of_descriptors(socket.error())) turn_away();
            if (!platform::tcp_server::would_block(socket.error())) {
                (void)poller.modify(listener.native(), listener_token, false, false);
                accept_paused = Clock::now() + accept_pause;
            }
            return;
        }
        // In turn; when every place is taken, to the loop with the most idle connections, one
        // of which makes way.
        std::size_t to = next_loop++ % loops.size();
        if (shared.open >= limits.connections) {
            for (std::size_t i = 0; i < loops.size(); ++i)
                if (loops[i]->idle > loops[to]->idle) to = i;
        }
        if (to == index)
            admit(std::move(*socket));
        else
            loops[to]->inbox->adopt(std::move(*socket));
    }
}

void Loop::turn_away() {
    auto& listener = shared.listener;
    auto answer =
        refusal(503, "unavailable", "the server has no descriptor left for another connection");
    for (std::size_t i = 0; i < refused_limit; ++i) {
        auto socket = listener.accept_spared();
        if (!socket) break;
        // What the client sent is taken in first, so that the close does not reset the answer;
        // a fresh connection takes so short an answer at once.
        std::array<char, read_size> discard;
        (void)socket->read(discard);
        (void)socket->write(answer);
        socket->shutdown_write();
    }
    (void)listener.keep_spare();
}

void Loop::read_some(Connection& c) {
    std::array<char, read_size> buffer;
    std::size_t taken = 0;
    while (alive(c) && taken < read_turn) {
        bool discard = c.phase == Phase::Streaming || c.phase == Phase::Closing;
        if (!discard && c.phase != Phase::Body && c.in.size() > limits.head) break;
        auto n = c.socket.read(buffer);
        if (!n) {
            if (platform::tcp_server::would_block(n.error())) break;
            close(c);
            return;
        }
        if (*n == 0) {
            if (c.phase == Phase::Streaming || c.phase == Phase::Closing) {
                close(c);  // the client has left its stream, or has read its last answer
                return;
            }
            // The client sends no more requests: those it sent in full are still answered.
            c.ended = true;
            break;
        }
        taken += *n;
        if (discard) continue;
        c.in.append(buffer.data(), *n);
        if (c.phase == Phase::Body) c.deadline = Clock::now() + limits.read;
        if (c.phase == Phase::Body || c.in.size() > limits.head) advance(c);
        if (c.phase != Phase::Idle && c.phase != Phase::Head && c.phase != Phase::Body) break;
    }
    if (alive(c) && (c.phase == Phase::Idle || c.phase == Phase::Head || c.phase == Phase::Body))
        advance(c);
    watch(c);
}

void Loop::advance(Connection& c) {
    take(c);
    // After the end of the client's input, a request cut off by it is dropped.
    if (alive(c) && c.ended &&
        (c.phase == Phase::Idle || c.phase == Phase::Head || c.phase == Phase::Body))
        close(c);
}

void Loop::take(Connection& c) {
    if (!alive(c)) return;
    if (c.phase == Phase::Body) {
        read_body(c);
        return;
    }
    if (c.phase != Phase::Idle && c.phase != Phase::Head) return;
    if (auto blank = request::blank_prefix(c.in); blank > 0) {
        c.in.erase(0, blank);
        c.searched = 0;
    }
    if (c.in.empty()) return;
    if (c.phase == Phase::Idle) {
        if (stopped) {
            close(c);
            return;
        }
        c.phase = Phase::Head;
        c.deadline = Clock::now() + head_time(c);
        c.searched = 0;
    }
    auto end = request::head_end(c.in, c.searched);
    if (!end) {
        c.searched = c.in.size();
        if (c.in.size() > limits.head)
            refuse(c, 431, "invalid",
                   fmt::format("the request's headers are larger than {} KiB", limits.head >> 10));
        return;
    }
    if (*end > limits.head) {
        refuse(c, 431, "invalid",
               fmt::format("the request's headers are larger than {} KiB", limits.head >> 10));
        return;
    }
    auto parsed = request::parse(std::string_view(c.in).substr(0, *end));
    c.in.erase(0, *end);
    c.searched = 0;
    if (!parsed) {
        refuse(c, parsed.error().status, "invalid", parsed.error().message);
        return;
    }
    if (c.unchecked) {
        refuse(c, 503, "unavailable", *c.unchecked);
        return;
    }
    // Another user without the token gets no further than the head.
    if (c.stranger) {
        if (!context->guard.has_token() ||
            !context->guard.admits(reply::header(*parsed, "Authorization"))) {
            refuse(c, 403, "forbidden", "this server serves only its own user");
            return;
        }
        c.vouched = true;
    }
    parsed->stranger = c.stranger;
    start_request(c, std::move(*parsed));
}

void Loop::start_request(Connection& c, request::Request request) {
    c.close_after = !request.keep_alive;
    c.body.clear();
    bool reads = routes::reads_body(*context, request);
    bool has_body = request.has_body();
    c.request = std::move(request);
    if (!reads) {
        // A body left unread would be taken for the next request.
        if (has_body) c.close_after = true;
        dispatch(c, std::string());
        return;
    }
    if (!has_body) {
        dispatch(c, std::string());
        return;
    }
    if (c.request->length && *c.request->length > reply::body_limit) {
        c.close_after = true;
        dispatch(c, std::unexpected(reply::too_large()));
        return;
    }
    if (c.request->chunked)
        c.chunked.emplace();
    else
        c.chunked.reset();
    c.left = c.request->length.value_or(0);
    if (c.request->expects_continue && c.request->minor >= 1 && c.in.empty())
        c.out += "HTTP/1.1 100 Continue\r\n\r\n";
    c.phase = Phase::Body;
    c.deadline = Clock::now() + limits.read;
    if (!c.out.empty()) flush(c);
    if (alive(c)) read_body(c);
}

void Loop::read_body(Connection& c) {
    if (c.chunked) {
        auto step = c.chunked->feed(c.in, c.body, reply::body_limit);
        c.in.erase(0, step.used);
        using Status = request::Chunked::Status;
        if (step.status == Status::More) return;
        c.chunked.reset();
        if (step.status == Status::Done) {
            dispatch(c, std::move(c.body));
        } else {
            c.close_after = true;
            dispatch(c, std::unexpected(step.status == Status::TooLarge
                                            ? reply::too_large()
                                            : reply::BodyError{"cannot read the body: its chunks "
                                                               "are malformed",
                                                               400}));
        }
        return;
    }
    auto n = static_cast<std::size_t>(std::min<std::uint64_t>(c.left, c.in.size()));
    c.body.append(c.in, 0, n);
    c.in.erase(0, n);
    c.left -= n;
    if (c.left == 0) dispatch(c, std::move(c.body));
}

void Loop::dispatch(Connection& c, std::expected<std::string, reply::BodyError> body) {
    c.phase = Phase::Working;
    c.body.clear();
    watch(c);
    Job job{c.id, *c.request, std::move(body), inbox};
    if (routes::waits(*context, *c.request)) {
        std::lock_guard lock(shared.waiting_mutex);
        if (!shared.waiting_jobs || !shared.waiting_jobs->send(std::move(job))) {
            close(c);
            return;
        }
        if (++shared.waiting > shared.waiting_workers &&
            shared.waiting_workers < limits.waiting_workers) {
            shared.add_waiting_worker();
            ++shared.waiting_workers;
        }
        return;
    }
    if (!shared.jobs || !shared.jobs->send(std::move(job))) close(c);
}

void Loop::answer(Connection& c, routes::Answer answer) {
    if (!alive(c) || c.phase != Phase::Working) return;
    if (answer.stream && !Engine::State::take(shared.streaming, limits.streams)) {
        answer.stream.reset();
        answer.reply = reply::unavailable("the server holds as many event streams as it can");
    }
    if (answer.stream) {
        c.streams = true;
        c.out += stream::head(answer.extra);
        c.writer.emplace(std::move(answer.stream));
        auto inbox_ptr = std::weak_ptr<Inbox>(inbox);
        auto id = c.id;
        c.polled = !c.writer->notify([inbox_ptr, id] {
            if (auto shared = inbox_ptr.lock()) shared->ring(id);
        });
        c.phase = Phase::Streaming;
        c.in.clear();
        c.quiet_until = Clock::now() + limits.keep_alive;
        c.poll_at = Clock::now() + poll_period;
        pump(c);
        return;
    }
    bool keep = !c.close_after && !stopped;
    c.close_after = !keep;
    c.out += answer.reply.serialize(answer.extra, keep, c.request->method == "HEAD");
    c.phase = Phase::Writing;
    c.deadline = Clock::now() + limits.write;
    flush(c);
}

// Writes what the stream has while the client takes it: a client that lags behind gets larger
// writes, and at most one write waits for it. The connection closes after the stream's end. A
// stream writes so much in a turn of the loop, so that a busy one does not starve the others.
void Loop::pump(Connection& c) {
    std::size_t taken = 0;
    while (alive(c) && c.phase == Phase::Streaming && c.writer) {
        if (taken >= write_turn) {
            again.push_back(c.id);
            return;
        }
        if (c.sent < c.out.size()) {
            flush(c);
            if (!alive(c) || c.sent < c.out.size()) return;
        }
        if (c.writer->ended()) break;
        auto batch = c.writer->take();
        if (batch.empty() && !c.writer->ended()) return;
        taken += batch.size();
        c.out += batch;
        c.quiet_until = Clock::now() + limits.keep_alive;
    }
    if (alive(c) && c.phase == Phase::Streaming && c.sent == c.out.size()) begin_close(c);
}

void Loop::on_event(Connection& c, const platform::poller::Event& event) {
    if (event.writable && c.sent < c.out.size()) {
        flush(c);
        if (alive(c) && c.phase == Phase::Streaming) pump(c);
    }
    if (!alive(c)) return;
    if (event.readable || (event.hung_up && c.reading)) {
        read_some(c);
    } else if (event.hung_up) {
        close(c);
    }
}

Clock::time_point Loop::next_deadline(const Connection& c) const {
    switch (c.phase) {
        case Phase::Working:
            return Clock::time_point::max();
        case Phase::Streaming: {
            if (c.sent < c.out.size()) return c.deadline;
            auto at = c.quiet_until;
            if (c.polled) at = std::min(at, c.poll_at);
            return at;
        }
        default:
            return c.deadline;
    }
}

void Loop::expire(Connection& c, Clock::time_point now) {
    // A deadline judges the client, not the loop: what it sent or took while the loop was busy
    // elsewhere counts before its time is up.
    auto phase = c.phase;
    if ((phase == Phase::Idle || phase == Phase::Head || phase == Phase::Body) &&
        now >= c.deadline) {
        read_some(c);
        if (!alive(c) || c.phase != phase || next_deadline(c) > now) return;
    }
    if ((phase == Phase::Writing || phase == Phase::Streaming) && c.sent < c.out.size() &&
        now >= c.deadline) {
        flush(c);
        // A stream whose client took the rest of its write here, with no event to say so, goes
        // on with what waits; nothing else would wake it.
        if (alive(c) && c.phase == Phase::Streaming) pump(c);
        if (!alive(c) || c.phase != phase || next_deadline(c) > now) return;
    }
    switch (c.phase) {
        case Phase::Working:
            return;
        case Phase::Idle:
        case Phase::Closing:
            if (now >= c.deadline) close(c);
            return;
        case Phase::Head:
            if (now >= c.deadline)
                refuse(c, 408, "invalid",
                       fmt::format("the request's headers did not arrive within {} s",
                                   head_time(c).count() / 1000));
            return;
        case Phase::Body:
            if (now >= c.deadline) {
                c.close_after = true;
                c.chunked.reset();
                dispatch(c, std::unexpected(reply::BodyError{
                                "cannot read the body: the connection failed", 400}));
            }
            return;
        case Phase::Writing:
            if (now >= c.deadline) close(c);  // the client does not take the answer
            return;
        case Phase::Streaming:
            if (c.sent < c.out.size()) {
                if (now >= c.deadline) close(c);  // a client that takes no more is dropped
                return;
            }
            if (c.polled && now >= c.poll_at) {
                c.poll_at = now + poll_period;
                pump(c);
            }
            if (alive(c) && c.sent == c.out.size() && now >= c.quiet_until) {
                c.out += stream::keep_alive;
                c.quiet_until = now + limits.keep_alive;
                flush(c);
            }
            return;
    }
}

void Loop::begin_stop() {
    stopped = true;
    if (index == 0) {
        poller.remove(shared.listener.native());
        shared.listener.close();
    }
    for (auto& [id, c] : connections) {
        if (!alive(*c)) continue;
        if (c->phase == Phase::Working || c->phase == Phase::Writing)
            c->close_after = true;
        else
            close(*c);
    }
}

void Loop::loop() {
    auto& listener = shared.listener;
    if (index == 0) (void)poller.add(listener.native(), listener_token, true, false);
    for (;;) {
        if (shared.stopping && !stopped) begin_stop();
        // Closed connections go; the loop ends once stopped with none left.
        std::erase_if(connections, [](const auto& entry) { return !alive(*entry.second); });
        if (stopped && connections.empty()) break;

        auto now = Clock::now();
        auto next = Clock::time_point::max();
        std::size_t idle_now = 0;
        for (auto& [id, c] : connections) {
            next = std::min(next, next_deadline(*c));
            if (c->counted && (c->phase == Phase::Idle || unvouched(*c))) ++idle_now;
        }
        idle = idle_now;
        if (accept_paused) next = std::min(next, *accept_paused);
        std::optional<std::chrono::milliseconds> timeout;
        if (!again.empty())
            timeout = std::chrono::milliseconds(0);
        else if (next != Clock::time_point::max())
            timeout = std::max(std::chrono::milliseconds(0),
                               std::chrono::ceil<std::chrono::milliseconds>(next - now));
        auto events = poller.wait(timeout);
        if (!events) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        for (const auto& event : *events) {
            if (event.token == listener_token) {
                if (!stopped) accept_all();
                continue;
            }
            auto found = connections.find(event.token);
            if (found != connections.end() && alive(*found->second))
                on_event(*found->second, event);
        }
        std::vector<Done> answers;
        std::vector<std::uint64_t> ready;
        std::vector<Socket> arrived;
        {
            std::lock_guard lock(inbox->mutex);
            answers.swap(inbox->answers);
            ready.swap(inbox->ready);
            arrived.swap(inbox->arrived);
        }
        for (auto& socket : arrived)
            admit(std::move(socket));  // closed at once once stopped
        for (auto& done : answers) {
            if (done.waits) {
                std::lock_guard lock(shared.waiting_mutex);
                --shared.waiting;
            }
            auto found = connections.find(done.connection);
            if (found != connections.end()) answer(*found->second, std::move(done.answer));
        }
        ++turn;
        std::vector<std::uint64_t> more;
        more.swap(again);
        for (auto* ids : {&more, &ready}) {
            for (auto id : *ids) {
                auto found = connections.find(id);
                if (found == connections.end() || !alive(*found->second)) continue;
                auto& c = *found->second;
                if (c.pumped == turn) continue;  // rung more than once
                c.pumped = turn;
                pump(c);
            }
        }
        now = Clock::now();
        if (index == 0 && accept_paused && now >= *accept_paused && !stopped) {
            accept_paused.reset();
            (void)poller.modify(listener.native(), listener_token, true, false);
        }
        for (auto& [id, c] : connections)
            if (alive(*c) && next_deadline(*c) <= now) expire(*c, now);
    }
}

Engine::Engine(std::unique_ptr<State> state) : state_(std::move(state)) {}
Engine::~Engine() = default;

std::expected<std::unique_ptr<Engine>, std::error_code> Engine::listen(
    const platform::tcp::Address& address, std::shared_ptr<const Context> context, Limits limits) {
    auto listener = platform::tcp_server::Listener::listen(address);
    if (!listener) return std::unexpected(listener.error());
    auto state = std::make_unique<State>(std::move(*listener), std::move(context),
                                         within(limits, platform::os::descriptor_limit()));
    auto count = limits.loops;
    if (count == 0) count = std::clamp<std::size_t>(platform::thread::usable_cores(), 1, 4);
    for (std::size_t i = 0; i < count; ++i) {
        auto poller = platform::poller::Poller::create();
        if (!poller) return std::unexpected(poller.error());
        state->loops.push_back(std::make_unique<Loop>(*state, std::move(*poller), i));
    }
    return std::unique_ptr<Engine>(new Engine(std::move(state)));
}

std::uint16_t Engine::port() const {
    return state_->listener.port();
}

bool Engine::is_running() const {
    return state_->running;
}

void Engine::run() {
    auto& state = *state_;
    auto context = state.context;
    // A worker answers the jobs of its queue until the queue is closed and empty.
    auto worker = [context](std::shared_ptr<core::Receiver<Job>> queue, bool waits) {
        return [context, queue = std::move(queue), waits] {
            while (auto job = queue->recv()) {
                Done done{job->connection, {}, waits};
                try {
                    done.answer = routes::handle(*context, job->request, [&] { return job->body; });
                } catch (const std::exception& failure) {
                    std::fprintf(stderr, "Error: a request failed: %s\n", failure.what());
                    done.answer.reply =
                        reply::Reply{.body = wire::response::error("internal",
                                                                   "the server failed; its error "
                                                                   "output says why"),
                                     .status = 500};
                } catch (...) {
                    std::fputs("Error: a request failed\n", stderr);
                    done.answer.reply = reply::Reply{.status = 500};
                }
                job->inbox->finish(std::move(done));
            }
        };
    };
    std::vector<std::thread> workers;
    auto [sender, receiver] = core::channel<Job>();
    state.jobs.emplace(std::move(sender));
    auto queue = std::make_shared<core::Receiver<Job>>(std::move(receiver));
    for (std::size_t i = 0; i < std::max<std::size_t>(1, state.limits.workers); ++i)
        workers.emplace_back(worker(queue, false));
    auto [waiting_sender, waiting_receiver] = core::channel<Job>();
    state.waiting_jobs.emplace(std::move(waiting_sender));
    auto waiting_queue = std::make_shared<core::Receiver<Job>>(std::move(waiting_receiver));
    state.add_waiting_worker = [&] { workers.emplace_back(worker(waiting_queue, true)); };
    auto serve = [](Loop& loop) {
        try {
            loop.loop();
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "Error: the server failed: %s\n", failure.what());
        }
    };
    std::vector<std::thread> others;
    for (std::size_t i = 1; i < state.loops.size(); ++i)
        others.emplace_back(serve, std::ref(*state.loops[i]));
    state.running = true;
    serve(*state.loops[0]);
    for (auto& thread : others)
        thread.join();
    state.running = false;
    // The workers end once their queues are empty.
    {
        std::lock_guard lock(state.waiting_mutex);
        state.jobs.reset();
        state.waiting_jobs.reset();
    }
    for (auto& thread : workers)
        thread.join();
    state.add_waiting_worker = nullptr;
    for (auto& loop : state.loops) {
        loop->connections.clear();
        std::lock_guard lock(loop->inbox->mutex);
        loop->inbox->answers.clear();
        loop->inbox->arrived.clear();
    }
}

void Engine::stop() {
    state_->stopping = true;
    for (auto& loop : state_->loops)
        loop->poller.waker().wake();
}

}  // namespace korvel::serve::http::engine
