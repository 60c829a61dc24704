#pragma once

// The interface the runtime tests drive: a scripted prompt handler that streams Markdown,
// thinking and tool calls, a command that copies, a widget.
//
// Prompts: "slow" reads files (an activity label) until interrupted; "spin" shows a spinning
// tool call for 3 seconds; "count" streams 300 numbered paragraphs over about 3 seconds; "prose"
// streams one paragraph of 600 numbered words over about 3 seconds, then "end of prose"; "rows"
// answers a code block of 100,000 numbered rows at once; anything else thinks, runs a tool call
// for half a second and answers in Markdown.

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "tui/src/tui.hpp"

namespace tui::demo {

using namespace std::chrono_literals;

inline core::Spans call(const std::string& title, core::Time since,
                        std::optional<core::Time> until = std::nullopt) {
    using core::Span;
    return {Span(Span::Spinner{{core::Color::Cyan}}), Span::text(" " + title + " "),
            Span(Span::Elapsed{{.dim = true}, since, until})};
}

// Waits up to `time`, in steps, and tells whether the reply was interrupted meanwhile.
inline bool interrupted_within(const reply::Reply& reply, std::chrono::milliseconds time) {
    for (auto waited = 0ms; waited < time; waited += 20ms) {
        if (reply.is_interrupted()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return reply.is_interrupted();
}

inline void answer(reply::Prompt prompt, reply::Reply reply) {
    using app::entry::Output;
    auto now = std::chrono::system_clock::now();
    if (prompt.text == "slow") {
        reply.send(reply::Update::Activity{"Reading files"});
        interrupted_within(reply, 60s);
        return;
    }
    if (prompt.text == "count") {
        for (int i = 1; i <= 300 && !reply.is_interrupted(); ++i) {
            reply.output(Output::Stream{"line " + std::to_string(i) + " of 300\n\n", true});
            std::this_thread::sleep_for(10ms);
        }
        reply.end_stream();
        return;
    }
    if (prompt.text == "prose") {
        for (int i = 1; i <= 600 && !reply.is_interrupted(); i += 2) {
            reply.output(Output::Stream{fmt::format("w{} w{} ", i, i + 1), true});
            std::this_thread::sleep_for(10ms);
        }
        reply.output(Output::Stream{"\n\nend of prose\n", true});
        reply.end_stream();
        return;
    }
    if (prompt.text == "rows") {
        std::string block = "```\n";
        for (int i = 1; i <= 100'000; ++i)
            block += "row " + std::to_string(i) + "\n";
        reply.output(Output::Stream{block + "```\n", true});
        reply.end_stream();
        return;
    }
    if (prompt.text == "spin") {
        reply.start_tool(call("Reading files", now));
        if (interrupted_within(reply, 3s)) return;
        reply.tool({call("Reading files", now, std::chrono::system_clock::now()), std::nullopt});
        return;
    }
    reply.output(Output::Stream{"Considering the question.\n", false});
    reply.end_stream();
    reply.start_tool(call("Reading files", now));
    if (interrupted_within(reply, 500ms)) return;
    reply.tool({call("Reading files", now, std::chrono::system_clock::now()), std::nullopt});
    for (const char* piece : {"# Answer\n\n", "The answer to **", prompt.text.c_str(), "** is ",
                              "forty-two.\n\n", "- one\n", "- two\n"}) {
        reply.output(Output::Stream{piece, true});
        std::this_thread::sleep_for(20ms);
    }
    reply.end_stream();
}

class Copy : public command::Command {
  public:
    std::string name() const override { return "copy"; }
    std::string description() const override { return "Copy a fixed text"; }
    void run(const std::string&, command::Context& context) override {
        context.copy("copied by the demo");
    }
};

inline Tui make() {
    using core::Span;
    return Tui()
        .command(std::make_unique<Copy>())
        .widget(widget::Placement::CommandLeft,
                widget::from_fn("mode",
                                [](const core::client::State&) {
                                    return core::Spans{Span::text("demo", {core::Color::Green})};
                                }))
        .welcome({{Span(Span::Spinner{}), Span::text(" korvel demo")}})
        .on_prompt(answer)
        .on_exit([] {
            std::fputs("on_exit ran\n", stdout);
            std::fflush(stdout);
        });
}

}  // namespace tui::demo
