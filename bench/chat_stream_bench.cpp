// Decodes a 64 MiB in-memory chat-completions transcript of small text deltas with the xAI,
// DeepSeek, Kimi and LM Studio streams and with the event-stream parser alone, and prints their
// speeds beside the targets (see stream_figures.hpp).

#include <fmt/core.h>

#include <cstddef>
#include <memory>
#include <string>

#include "bench/stream_figures.hpp"
#include "providers/common/chat/tests/pieces.hpp"
#include "providers/deepseek/stream.hpp"
#include "providers/kimi/stream.hpp"
#include "providers/lmstudio/stream.hpp"
#include "providers/xai/stream.hpp"

namespace {

using namespace stream_figures;

std::string transcript(const std::string& model) {
    std::string text;
    text.reserve(transcript_size + 4096);
    for (std::size_t i = 0; text.size() < transcript_size; ++i)
        text += fmt::format(
            "data: {{\"id\":\"r1\",\"object\":\"chat.completion.chunk\",\"created\":1767000000,"
            "\"model\":\"{}\",\"choices\":[{{\"index\":0,\"delta\":{{\"content\":\"word{} \"}},"
            "\"finish_reason\":null}}]}}\n\n",
            model, i % 1000);
    text +=
        "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}],"
        "\"usage\":{\"prompt_tokens\":100,\"completion_tokens\":20}}\n\ndata: [DONE]\n\n";
    return text;
}

}  // namespace

int main() {
    std::string grok = transcript("grok-4-fast");
    std::string deepseek = transcript("deepseek-chat");
    std::string kimi = transcript("kimi-k2");
    std::string local = transcript("qwen-test");

    Figures parser = yardstick(grok);

    auto xai_source = std::make_unique<chat_fake::Pieces>(grok, read_size);
    xai::Stream xai_stream(std::move(xai_source), std::nullopt);
    Figures xai = measure(grok.size(), [&] { return decode(xai_stream); });

    auto deepseek_source = std::make_unique<chat_fake::Pieces>(deepseek, read_size);
    deepseek::Stream deepseek_stream(std::move(deepseek_source), std::nullopt);
    Figures ds = measure(deepseek.size(), [&] { return decode(deepseek_stream); });

    auto kimi_source = std::make_unique<chat_fake::Pieces>(kimi, read_size);
    kimi::Stream kimi_stream(std::move(kimi_source), std::nullopt);
    Figures moonshot = measure(kimi.size(), [&] { return decode(kimi_stream); });

    auto lmstudio_source = std::make_unique<chat_fake::Pieces>(local, read_size);
    lmstudio::stream::Stream lmstudio_stream(std::move(lmstudio_source));
    Figures lms = measure(local.size(), [&] { return decode(lmstudio_stream); });

    bool met = report("xai::Stream", xai, parser.mb_per_s);
    met = report("deepseek::Stream", ds, parser.mb_per_s) && met;
    met = report("kimi::Stream", moonshot, parser.mb_per_s) && met;
    met = report("lmstudio::Stream", lms, parser.mb_per_s) && met;
    return met ? 0 : 1;
}
