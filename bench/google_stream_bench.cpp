// Decodes a 64 MiB in-memory Gemini transcript of small text pieces with the Gemini stream and
// with the event-stream parser alone, and prints their speeds beside the targets (see
// stream_figures.hpp).

#include <cstddef>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "bench/stream_figures.hpp"
#include "providers/common/chat/tests/pieces.hpp"
#include "providers/google/stream.hpp"

namespace {

using namespace stream_figures;

std::string transcript() {
    std::string text;
    text.reserve(transcript_size + 4096);
    for (std::size_t i = 0; text.size() < transcript_size; ++i)
        text += fmt::format(
            "data: {{\"candidates\": [{{\"content\": {{\"parts\": [{{\"text\": \"word{} \"}}],"
            "\"role\": \"model\"}},\"index\": 0}}],\"usageMetadata\": {{\"promptTokenCount\": 100,"
            "\"candidatesTokenCount\": {},\"totalTokenCount\": {}}},\"modelVersion\": "
            "\"gemini-2.5-flash\",\"responseId\": \"r1\"}}\r\n\r\n",
            i % 1000, i + 1, i + 101);
    text +=
        "data: {\"candidates\": [{\"content\": {\"parts\": [{\"text\": \".\"}]},"
        "\"finishReason\": \"STOP\"}]}\r\n\r\n";
    return text;
}

}  // namespace

int main() {
    std::string gemini = transcript();

    Figures parser = yardstick(gemini);

    google::Stream stream(std::make_unique<chat_fake::Pieces>(gemini, read_size));
    Figures decoded = measure(gemini.size(), [&] { return decode(stream); });
    return report("google::Stream", decoded, parser.mb_per_s) ? 0 : 1;
}
