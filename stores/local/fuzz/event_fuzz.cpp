// Fuzzes the readers of stored events and views: any text either fails with a message or gives
// a value whose text reads back to the same value.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "stores/local/event.hpp"
#include "stores/local/event/view.hpp"

namespace {

[[noreturn]] void broken(std::string_view what, std::string_view text) {
    std::fprintf(stderr, "%.*s for the input:\n%.*s\n", static_cast<int>(what.size()), what.data(),
                 static_cast<int>(text.size()), text.data());
    std::abort();
}

void check_event(std::string_view text) {
    auto event = local::event::decode(text);
    if (!event) {
        if (event.error().message().empty()) broken("an empty message", text);
        return;
    }
    auto written = local::event::encode(*event);
    if (!written) broken("a decoded event that cannot be encoded", text);
    auto again = local::event::decode(*written);
    if (!again)
        broken("an encoded event that cannot be decoded: " + again.error().message(), *written);
    auto rewritten = local::event::encode(*again);
    if (!rewritten || *rewritten != *written)
        broken("an event that changes on a second round", *written);
}

void check_view(std::string_view text) {
    auto spans = local::event::view::decode(text);
    if (!spans) return;
    std::string written = local::event::view::encode(*spans);
    auto again = local::event::view::decode(written);
    if (!again || *again != *spans) broken("a view that changes on a round trip", written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    check_event(text);
    check_view(text);
    return 0;
}

// Texts to start from: every kind of event and view, in the forms the reader accepts.
std::vector<std::string> fuzz_seeds() {
    return {
        R"({"type":"interrupt"})",
        R"({"type":"rollback","to":3})",
        R"({"type":"prompt","provider":"openai","model":{"name":"gpt","variant":"low","context_window":200000,"max_output_tokens":64000,"fast_mode":true,"fast":true},"system":"be brief","text":"look","attachments":[{"media_type":"image/png","data":"AQID"},{"media_type":"a","data":"/w=="}]})",
        R"({"type":"tool_start","id":"c"})",
        R"({"type":"tool_result","id":"c","outcome":{"type":"output","contents":[{"type":"text","text":"done"},{"type":"json","value":{"a":{},"b":[1,2.5,null,-3,"\u00e9"]}},{"type":"file","file":{"media_type":"image/jpeg","data":"CQg="}}]}})",
        R"({"type":"tool_result","id":"c","outcome":{"type":1,"message":"m"}})",
        R"({"type":"tool_result","id":"c","outcome":{"type":"not_run","reason":"r"}})",
        R"({"type":"workspace_changed","workspace":{"directory":"/w","home":"/h"}})",
        R"({"type":"title","title":"t","generation":{"provider":"p","model":"m","variant":"v","usage":{"input":1,"cost":0.5}}})",
        R"({"type":"compaction","provider":"p","model":"m","variant":"v","summary":"s","usage":{"input":1,"output":2,"cache_read":3,"cache_write":4,"reasoning":5,"cost":1e-7}})",
        R"({"type":"task","id":"t","event":{"type":"task","id":"u","event":{"type":8,"id":"v","event":["interrupt"]}}})",
        R"({"type":"invocation","provider":"p","model":"m","variant":"v"})",
        R"({"type":"response","response":{"type":"provider_state","provider":"p","state":"s","display":"d"},"usage":{}})",
        R"({"type":"response","response":{"type":"tool_arguments","id":"c","arguments":"{}"},"usage":[1,2]})",
        R"({"type":"completion","info":{"stop_reason":{"other":"weird"},"model":"m","request_id":"r"},"usage":{},"error":{"type":"retryable","error":{"type":"api","status":529,"message":"overloaded"},"after":{"secs":1,"nanos":1500000000}}})",
        R"({"type":"completion","info":{"stop_reason":"end_turn"},"usage":{},"error":{"type":"config","message":"c"}})",
        R"(["tool_result","c",["failure","m"]])",
        R"(["title","t",null])",
        R"([{"type":"text","text":"a","style":{"color":"red","bold":true}},{"type":"spinner"}])",
        R"([{"type":"elapsed","since":-5,"until":7,"style":{"background":{"gray":null}}},{"type":"link","text":"t","url":"u"},{"type":"code","language":"c","text":"x"},["text","hi",{}]])",
    };
}
