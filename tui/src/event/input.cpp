#include "tui/src/event/input.hpp"

#include <array>
#include <optional>
#include <string>
#include <thread>

#include "tui/src/event/decoder.hpp"

namespace tui::event::input {

namespace {

// Sends each chunk the reader delivers until the input ends, a read fails or nobody receives.
void read_chunks(core::Sender<std::string> chunks,
                 std::shared_ptr<platform::terminal::Reader> reader) noexcept {
    try {
        std::array<char, 1024> buffer;
        for (;;) {
            auto got = reader->read(buffer);
            if (!got || *got == 0) return;
            if (!chunks.send(std::string(buffer.data(), *got))) return;
        }
    } catch (...) {
        // out of memory: the input ends, which ends the decoding loop too
    }
}

// Decodes chunks until the input ends or nobody receives the events.
void decode(core::Receiver<std::string>& chunks, const core::Sender<Event>& events,
            std::chrono::milliseconds escape_timeout) {
    decoder::Decoder decoder;
    for (;;) {
        std::vector<Event> decoded;
        bool ended = false;
        std::expected<std::string, core::RecvError> chunk;
        if (decoder.has_pending_escape())
            chunk = chunks.recv_for(escape_timeout);
        else if (decoder.awaits_pause())
            chunk = chunks.recv_for(decoder::open_pause);
        else if (auto next = chunks.recv())
            chunk = std::move(*next);
        else
            chunk = std::unexpected(core::RecvError::Closed);
        if (chunk) {
            decoded = decoder.feed(*chunk);
        } else {
            decoded = decoder.has_pending_escape() ? decoder.flush_escape() : decoder.end_open();
            ended = chunk.error() == core::RecvError::Closed;
        }
        for (auto& event : decoded)
            if (!events.send(std::move(event))) return;
        if (ended) return;
    }
}

}  // namespace

void run(core::Sender<Event> events, std::chrono::milliseconds escape_timeout,
         std::shared_ptr<platform::terminal::Reader> reader) {
    auto [chunk_sender, chunk_receiver] = core::bounded_channel<std::string>();
    std::optional<core::Receiver<std::string>> chunks(std::move(chunk_receiver));
    std::thread reading(read_chunks, std::move(chunk_sender), reader);
    try {
        decode(*chunks, events, escape_timeout);
    } catch (...) {
        // out of memory: the input ends here as if the console had closed
    }
    reader->stop();
    chunks.reset();  // a reader blocked in a send sees nobody receiving
    reading.join();
}

}  // namespace tui::event::input
