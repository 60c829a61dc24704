// A small MCP server over standard input and output for the transport's tests: newline JSON-RPC,
// with its behaviour chosen by the first argument. A second argument names a file that gets
// every line read, as read.
//
// Modes:
// - legacy: answers initialize, tools/list, tools/call (echoing its parameters) and ping;
// - exit: the first request makes it print "boom" on stderr and exit 3;
// - orphan-exit: as exit, leaving behind a child that holds its standard streams open;
// - orphan-answer: answers "tools/call" with two million numbers, slow to read, then exits as
//   orphan-exit does;
// - abort: the first request ends it with SIGABRT;
// - stderr-flood: the first request makes it write 9093 bytes on stderr and exit 1;
// - close: the first request makes it close its stdout; it keeps running past its input's end;
// - late: answers after 1.5 s;
// - ping: pings the client before it answers a call (the client's answer shows in the log);
// - noise: a non-JSON line, a notification and a stray response before each answer;
// - ignore-eof: keeps running after its input ends, deaf to SIGTERM;
// - never-read: never reads its input;
// - ping-flood: never reads its input, and sends ping requests without end;
// - spawn-child: starts a background child, which stays in its group, logs "{own pid} {child
//   pid}" and keeps running after its input ends;
// - long-line: answers with a 17 MiB line;
// - discover-exit: exits at once on "server/discover", as a server that cannot read it might;
// - discover-silent: never answers "server/discover".
// - silent-call: never answers "tools/call", and answers the rest as resources does;
// - unreadable: answers that cannot be read: "tools/list" nested 200 deep with its id first,
//   "tools/call" with invalid UTF-8 and its id last, "ping" with trailing characters, and
//   "resources/list" nested 200 deep without an id;
// - many-tools: lists 100,000 tools;
// - big-result: answers "tools/call" with 3 MiB of text;
// - names: lists tools whose names need making safe, and one definition without a name;
// - slow: answers "initialize" after 1 s;
// - list-fails: "tools/list" fails with an internal error;
// - resources: declares resources: "resources/list" pages ("p2" continues), templates and
//   reads of "text://a", "blob://b", "two://c" and "bad://d";
// - resources-many: declares resources and lists 100,000 of them in one page;
// - resources-slow: as resources, each listing answered after 0.5 s;
// - resources-failing: declares resources and fails every listing.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::string mode;
std::ofstream log_file;

void send(const json& message) {
    std::cout << message.dump() << '\n' << std::flush;
}

[[noreturn]] void forever() {
    for (;;)
        std::this_thread::sleep_for(1h);
}

bool has_resources() {
    return mode.starts_with("resources") || mode == "silent-call";
}

json tools() {
    if (mode == "many-tools") {
        json listed = json::array();
        for (int i = 0; i < 100'000; ++i)
            listed.push_back(
                {{"name", "tool-" + std::to_string(i)}, {"inputSchema", {{"type", "object"}}}});
        return {{"tools", listed}};
    }
    if (mode == "names")
        return {{"tools",
                 {{{"name", "read"}, {"title", "Read"}},
                  {{"description", "nameless"}},
                  {{"name", "do it!"}, {"inputSchema", {{"required", {"x"}}}}},
                  {{"name", "a.b"}, {"inputSchema", {{"properties", json::object()}}}},
                  {{"name", "a/b"}, {"description", "  "}, {"annotations", {{"title", "AB"}}}}}}};
    return {{"tools",
             {{{"name", "echo"},
               {"description", "Echoes back the input"},
               {"inputSchema", {{"type", "object"}}}}}}};
}

// The result of a resources method in `result`; false when an error was sent instead.
bool resources(const json& request, json& result) {
    std::string method = request["method"];
    const json params = request.value("params", json::object());
    if (mode == "resources-failing" && method != "resources/read") {
        send({{"jsonrpc", "2.0"},
              {"id", request["id"]},
              {"error", {{"code", -32603}, {"message", "listing is broken"}}}});
        return false;
    }
    if (mode == "resources-slow" && method != "resources/read") std::this_thread::sleep_for(500ms);
    if (method == "resources/list" && mode == "resources-many") {
        json listed = json::array();
        for (int i = 0; i < 100'000; ++i)
            listed.push_back({{"uri", "text://r" + std::to_string(i)}, {"name", "r"}});
        result = {{"resources", listed}};
    } else if (method == "resources/list") {
        if (params.value("cursor", "") == "p2") {
            result = {{"resources", {{{"uri", "text://later"}, {"name", "later"}}}}};
        } else {
            result = {{"resources",
                       {{{"uri", "text://a"},
                         {"name", "a"},
                         {"_meta", {{"x", 1}}},
                         {"icons", json::array()}},
                        "not an object"}},
                      {"nextCursor", "p2"}};
        }
    } else if (method == "resources/templates/list") {
        result = {{"resourceTemplates", {{{"uriTemplate", "text://{name}"}, {"name", "t"}}}}};
    } else {
        std::string uri = params.value("uri", "");
        if (uri == "text://a")
            result = {{"contents", {{{"uri", uri}, {"mimeType", "text/plain"}, {"text", "A"}}}}};
        else if (uri == "blob://b")
            result = {{"contents", {{{"uri", uri}, {"blob", "AAEC"}}}}};
        else if (uri == "two://c")
            result = {{"contents",
                       {{{"uri", uri}, {"text", "1"}, {"_meta", {{"m", 1}}}},
                        {{"uri", uri}, {"text", "2"}}}}};
        else if (uri == "bad://d")
            result = {{"contents", {{{"uri", uri}, {"blob", "AA="}}}}};
        else
            result = {{"nothing", true}};
    }
    return true;
}

// The answer to the request with `id`, after the mode's own extras.
void answer(const json& request) {
    const auto& id = request["id"];
    std::string method = request.value("method", "");
    json result = json::object();
    if (mode == "unreadable") {
        const std::string deep = std::string(200, '[') + std::string(200, ']');
        if (method == "tools/list")
            std::cout << R"({"id":)" << id.dump() << R"(,"jsonrpc":"2.0","result":)" << deep
                      << "}\n";
        else if (method == "tools/call")
            std::cout << R"({"jsonrpc":"2.0","result":{"text":")" << '\xff' << R"("},"id":)"
                      << id.dump() << "}\n";
        else if (method == "ping")
            std::cout << R"({"id":)" << id.dump() << R"(,"jsonrpc":"2.0","result":{}} and more)"
                      << "\n";
        else
            std::cout << R"({"jsonrpc":"2.0","result":)" << deep << "}\n";
        std::cout << std::flush;
        return;
    }
    if (mode == "discover-exit" && method == "server/discover") std::exit(0);
    if (mode == "discover-silent" && method == "server/discover") return;
    if (mode == "silent-call" && method == "tools/call") return;
    if (method == "initialize") {
        if (mode == "slow") std::this_thread::sleep_for(1s);
        json capabilities = {{"tools", json::object()}};
        if (has_resources()) capabilities["resources"] = json::object();
        result = {{"protocolVersion", "2025-06-18"},
                  {"capabilities", capabilities},
                  {"serverInfo", {{"name", "fake"}, {"version", "1.0.0"}}}};
    } else if (method == "tools/list" && mode == "list-fails") {
        send({{"jsonrpc", "2.0"},
              {"id", id},
              {"error", {{"code", -32603}, {"message", "tools are broken"}}}});
        return;
    } else if (method == "tools/list") {
        result = tools();
    } else if (has_resources() && method.starts_with("resources/")) {
        if (!resources(request, result)) return;
    } else if (method == "tools/call" && mode == "big-result") {
        result = {{"content", {{{"type", "text"}, {"text", std::string(3 << 20, 'x')}}}}};
    } else if (method == "tools/call") {
        // a request without parameters has no "params" member at all
        result = {
            {"content", {{{"type", "text"}, {"text", request.value("params", json()).dump()}}}}};
    } else if (method != "ping") {
        send({{"jsonrpc", "2.0"},
              {"id", id},
              {"error", {{"code", -32601}, {"message", "Method not found"}}}});
        return;
    }
    if (mode == "orphan-answer" && method == "tools/call") {
        if (std::system("sleep 1004 &") != 0) std::exit(1);
        std::cout << R"({"jsonrpc":"2.0","id":)" << id.dump() << R"(,"result":{"numbers":[0)";
        for (int i = 1; i < 2'000'000; ++i)
            std::cout << ",0";
        std::cout << "]}}\n" << std::flush;
        std::exit(0);
    }
    if (mode == "orphan-exit" && std::system("sleep 1003 &") != 0) std::exit(1);
    if (mode == "exit" || mode == "orphan-exit") {
        std::cerr << "boom\n" << std::flush;
        std::exit(3);
    }
    if (mode == "abort") std::abort();
    if (mode == "stderr-flood") {
        std::cerr << std::string(5000, 'a') << std::string(4093, 'b') << "end" << std::flush;
        std::exit(1);
    }
    if (mode == "close") {
        std::fclose(stdout);
        return;
    }
    if (mode == "late") std::this_thread::sleep_for(1500ms);
    if (mode == "noise") {
        std::cout << "this is not JSON\n";
        send({{"jsonrpc", "2.0"}, {"method", "notifications/message"}, {"params", {}}});
        send({{"jsonrpc", "2.0"}, {"id", 999999}, {"result", {}}});
    }
    if (mode == "long-line") {
        std::cout << "{\"jsonrpc\":\"2.0\",\"id\":" << id.dump() << ",\"result\":{\"text\":\""
                  << std::string(17 * 1024 * 1024, 'x') << "\"}}\n"
                  << std::flush;
        return;
    }
    if (mode == "ping" && method == "tools/call")
        send({{"jsonrpc", "2.0"}, {"id", "ping-1"}, {"method", "ping"}});
    send({{"jsonrpc", "2.0"}, {"id", id}, {"result", result}});
}

}  // namespace

int main(int argc, char** argv) {
    mode = argc > 1 ? argv[1] : "legacy";
    if (argc > 2) log_file.open(argv[2], std::ios::app);
    std::ios::sync_with_stdio(false);
    if (mode == "never-read") forever();
    if (mode == "ping-flood")
        for (long id = 1;; ++id)
            std::cout << R"({"id":)" << id << R"(,"jsonrpc":"2.0","method":"ping"})" << '\n';
    if (mode == "ignore-eof") std::signal(SIGTERM, SIG_IGN);
    if (mode == "spawn-child") {
        std::string command = "sleep 300 & echo $PPID $! >> " + std::string(argv[2]);
        if (std::system(command.c_str()) != 0) return 1;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        if (log_file) log_file << line << '\n' << std::flush;
        auto message = json::parse(line, nullptr, false);
        if (message.is_discarded() || !message.contains("method") || !message.contains("id"))
            continue;
        answer(message);
    }
    if (mode == "ignore-eof" || mode == "spawn-child" || mode == "close") forever();
    return 0;
}
