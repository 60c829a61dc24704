/*
 * Feeds a pipe::Reader from memory and checks how it cuts a byte stream into messages that end in
 * a NUL byte. reader_of builds the source, read_all drains the reader into a list of strings, and
 * the tests compare that list with the expected one. The list closes with "end" or an "error: "
 * text, so one comparison covers both the messages and the way the stream stopped.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "extensions/browser/src/devtools_pipe.hpp"

namespace {

namespace pipe = browser::pipe;

// A reader of the bytes, handed out `piece` at a time.
pipe::Reader reader_of(std::string bytes, std::size_t piece,
                       std::size_t limit = pipe::message_limit) {
    return pipe::Reader(
        [bytes = std::move(bytes), at = std::size_t{0},
         piece](std::span<char> buffer) mutable -> std::expected<std::size_t, std::error_code> {
            // Once the bytes are used up n is 0, which the reader takes as the end. Ten bytes in
            // pieces of 7 arrive as 7, 3 and 0.
            std::size_t n = std::min({buffer.size(), bytes.size() - at, piece});
            std::copy_n(bytes.data() + at, n, buffer.data());
            at += n;
            return n;
        },
        limit);
}

// Every message until the end, then "end", or the error's text.
std::vector<std::string> read_all(pipe::Reader& reader) {
    std::vector<std::string> messages;
    for (;;) {
        auto message = reader.read();
        if (!message) {
            messages.push_back("error: " + message.error().render());
            return messages;
        }
        // The result has two layers: the outer one holds an error, the inner one is empty at the
        // end of the stream. An empty message is still a message and must not stop the loop.
        if (!*message) {
            messages.push_back("end");
            return messages;
        }
        messages.push_back(std::move(**message));
    }
}

TEST(DevToolsPipeReader, SplitsMessagesAtTheirNulWhateverPiecesTheyArriveIn) {
    using namespace std::string_literals;
    // The changing letters make a shifted or swapped chunk compare unequal, which a run of equal
    // bytes would hide.
    std::string large(5'000'000, 'x');
    for (std::size_t i = 0; i < large.size(); i += 7)
        large[i] = static_cast<char>('a' + i % 26);
    struct Case {
        std::string bytes;
        std::vector<std::string> messages;
    };
    // The `s` suffix keeps the bytes after an embedded NUL; a plain literal would be cut at the
    // first one. Bytes that no NUL closes, such as "unended", are dropped at the end.
    const Case cases[] = {
        {"{\"id\":1}\0{\"id\":2}\0"s, {"{\"id\":1}", "{\"id\":2}", "end"}},
        {"\0\0one\0"s, {"", "", "one", "end"}},
        {"whole\0unended"s, {"whole", "end"}},
        {"", {"end"}},
        // A large message is handed over, and what came after it stays.
        {large + "\0after\0"s, {large, "after", "end"}},
        {"before\0"s + large + "\0"s, {"before", large, "end"}},
    };
    for (std::size_t piece :
         {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{1} << 22}) {
        for (const auto& [bytes, messages] : cases) {
            // Byte by byte, a large case would cost five million calls of the source.
            if (piece == 1 && bytes.size() > 100'000) continue;
            auto reader = reader_of(bytes, piece);
            EXPECT_EQ(read_all(reader), messages) << "pieces of " << piece;
        }
    }
}

TEST(DevToolsPipeReader, RefusesAMessageLongerThanTheLimit) {
    using namespace std::string_literals;
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
        // The limit of 10 leaves out the NUL and applies per message: ten digits pass, "abc" after
        // them passes too, and the eleven characters of the last one fail.
        auto fits = reader_of("0123456789\0"s + "abc\0"s + "0123456789A\0"s, piece, 10);
        EXPECT_EQ(read_all(fits),
                  (std::vector<std::string>{"0123456789", "abc",
                                            "error: a message of the browser is too large"}))
            << piece;
    }
}

TEST(DevToolsPipeReader, PassesOnTheErrorsOfItsSource) {
    pipe::Reader reader([](std::span<char>) -> std::expected<std::size_t, std::error_code> {
        return std::unexpected(std::make_error_code(std::errc::io_error));
    });
    EXPECT_EQ(read_all(reader),
              (std::vector<std::string>{"error: " +
                                        std::make_error_code(std::errc::io_error).message()}));
}

}  // namespace
