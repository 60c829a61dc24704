#include "extensions/browser/src/protocol.hpp"

#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "core/json/any.hpp"
#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "extensions/browser/src/devtools_pipe.hpp"
#include "platform/thread.hpp"

namespace browser::protocol {

namespace {

constexpr std::chrono::seconds reply_limit{30};

}  // namespace

struct Connection::Wire {
    explicit Wire(pipe::Writer writer) : writer(std::move(writer)) {}
    std::mutex mutex;
    pipe::Writer writer;
};

struct Connection::Waiters {
    std::mutex mutex;
    std::unordered_map<std::uint64_t, core::Sender<Reply>> table;
    bool closed = false;
};

namespace {

struct Reading {
    pipe::Reader reader;
    std::shared_ptr<Connection::Waiters> waiters;
    std::shared_ptr<state::State> state;
    core::Sender<state::Setup> setup;

    void route(nlohmann::json message) {
        if (!message.is_object()) return;
        auto id = message.find("id");
        if (id != message.end() && id->is_number_unsigned()) {
            std::optional<core::Sender<Reply>> waiter;
            {
                std::lock_guard lock(waiters->mutex);
                auto node = waiters->table.extract(id->get<std::uint64_t>());
                if (!node) return;
                waiter = std::move(node.mapped());
            }
            if (auto error = message.find("error"); error != message.end()) {
                auto text = error->is_object() && error->contains("message") &&
                                    (*error)["message"].is_string()
                                ? (*error)["message"].get<std::string>()
                                : std::string("unknown error");
                waiter->send(std::unexpected(std::move(text)));
            } else {
                auto result = message.find("result");
                waiter->send(result == message.end() ? nlohmann::json() : std::move(*result));
            }
            return;
        }
        auto method = message.find("method");
        if (method == message.end() || !method->is_string()) return;
        Event event{method->get<std::string>(), std::nullopt, nullptr};
        if (auto session = message.find("sessionId");
            session != message.end() && session->is_string())
            event.session = session->get<std::string>();
        if (auto params = message.find("params"); params != message.end())
            event.params = std::move(*params);
        if (auto next = state->apply(event)) (void)setup.send(std::move(*next));
    }

    void run() {
        for (;;) {
            auto message = reader.read();
            if (!message || !*message) break;
            auto parsed = core::json::parse(**message);
            if (parsed.syntax || parsed.trailing) continue;
            route(core::json::to_value(parsed.root));
        }
    }

    // Every waiter sees its channel close, and later commands fail at once.
    void close() {
        std::unordered_map<std::uint64_t, core::Sender<Reply>> dropped;
        std::lock_guard lock(waiters->mutex);
        waiters->closed = true;
        dropped.swap(waiters->table);
    }
};

}  // namespace

std::string closed() {
    return "the connection to the browser closed; it may have exited or crashed, and the next "
           "call starts it again";
}

core::Result<std::shared_ptr<Connection>> Connection::open(platform::process::Pipe commands,
                                                           platform::process::Pipe messages,
                                                           core::Sender<state::Setup> setup,
                                                           std::shared_ptr<state::State> state) {
    auto made = platform::process::Wakeup::make();
    if (!made)
        return core::fail(
            fmt::format("failed to connect to the browser: {}", made.error().message()));
    auto stop = std::make_shared<platform::process::Wakeup>(std::move(*made));
    auto wire = std::make_shared<Wire>(pipe::Writer(std::move(commands)));
    auto waiters = std::make_shared<Waiters>();
    auto connection = std::shared_ptr<Connection>(new Connection(wire, waiters, stop));
    pipe::Source source = [messages = std::move(messages), stop](std::span<char> buffer) mutable {
        return messages.read(buffer, std::nullopt, stop.get());
    };
    auto reading = std::make_shared<Reading>(
        Reading{pipe::Reader(std::move(source)), waiters, std::move(state), std::move(setup)});
    try {
        std::thread([reading] {
            platform::thread::set_name("browser-connection");
            try {
                reading->run();
            } catch (const std::exception&) {
                // closed below: every waiting call fails with the closed connection
            }
            reading->close();
        }).detach();
    } catch (const std::system_error& failure) {
        return core::fail(fmt::format("failed to start a thread: {}", failure.what()));
    }
    return connection;
}

core::Result<core::Receiver<Reply>> Connection::send(std::string_view method,
                                                     const nlohmann::json& params,
                                                     std::optional<std::string_view> session) {
    auto id = next_id_.fetch_add(1);
    auto [sender, receiver] = core::channel<Reply>();
    {
        std::lock_guard lock(waiters_->mutex);
        if (waiters_->closed) return core::fail(closed());
        waiters_->table.insert_or_assign(id, std::move(sender));
    }
    core::json::Writer out;
    out.begin_object();
    out.key("id");
    out.unsigned_number(id);
    out.key("method");
    out.string(method);
    out.key("params");
    out.value(params);
    if (session) {
        out.key("sessionId");
        out.string(*session);
    }
    out.end_object();
    auto text = std::move(out).finish();
    core::Result<void> written = text ? core::Result<void>() : std::unexpected(text.error());
    if (text) {
        std::lock_guard lock(wire_->mutex);
        written = wire_->writer.send(*text);
    }
    if (!written) {
        {
            std::lock_guard lock(waiters_->mutex);
            waiters_->table.erase(id);
        }
        return text ? core::fail(closed()) : std::unexpected(text.error());
    }
    return std::move(receiver);
}

core::Result<nlohmann::json> Connection::call(std::string_view method, const nlohmann::json& params,
                                              std::optional<std::string_view> session) {
    auto receiver = TRY(send(method, params, session));
    return answer(receiver, method);
}

core::Result<nlohmann::json> Connection::answer(core::Receiver<Reply>& receiver,
                                                std::string_view method) {
    auto reply = receiver.recv_for(reply_limit);
    if (!reply) {
        if (reply.error() == core::RecvError::Closed) return core::fail(closed());
        return core::fail(fmt::format("the browser did not answer `{}` within {} s", method,
                                      reply_limit.count()));
    }
    if (!*reply) return core::fail(fmt::format("{}: {}", method, reply->error()));
    return std::move(**reply);
}

bool Connection::is_open() const {
    std::lock_guard lock(waiters_->mutex);
    return !waiters_->closed;
}

Connection::~Connection() {
    {
        std::lock_guard lock(wire_->mutex);
        wire_->writer.close();
    }
    stop_->signal();
}

}  // namespace browser::protocol
