// Records the DevTools events of one short real run of chromium as JSON lines, for the fold's
// fixture: console calls, an exception, a three-hop redirect, a failed request, a WebSocket, two
// popups, a download and an alert; then every tab is closed and a new one opened.
//
//     korvel_browser_record extensions/browser/tests/fixtures/events.jsonl
#include <httplib.h>

#include <fmt/format.h>
#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "core/json/any.hpp"
#include "core/json/parse.hpp"
#include "extensions/browser/src/devtools_pipe.hpp"
#include "extensions/browser/tests/chromium.hpp"

namespace {

using nlohmann::json;
namespace pipe = browser::pipe;

// The script's order carries the recording. `fetch` follows both redirects by itself, and the
// WebSocket finds no matching route on the server, so its error, or the 2 s timer, lets the script
// go on. The second before the alert gives the popups and the download time to show up. `alert`
// blocks the script, so "done" is logged only after the dialog has been answered.
constexpr std::string_view page = R"(<!doctype html><title>Fold fixture</title>
<a id="download" href="/file.txt" download="notes.txt">notes</a>
<img src="data:image/gif;base64,R0lGODlhAQABAAAAACw=">
<script>
console.log("a", 1, {k: true});
console.debug("d");
console.warn("w");
console.error("e");
console.assert(false, "assertion");
setTimeout(() => { throw new Error("boom"); }, 0);
(async () => {
  await fetch("data:text/plain,inline");
  await fetch("/redirect/1");
  try { await fetch("http://127.0.0.1:1/refused"); } catch (e) { console.log("failed", String(e)); }
  const socket = new WebSocket("ws://" + location.host + "/socket");
  await new Promise(r => { socket.onerror = socket.onclose = r; setTimeout(r, 2000); });
  window.open("/popup?1");
  window.open("/popup?2");
  document.getElementById("download").click();
  await new Promise(r => setTimeout(r, 1000));
  alert("hello");
  console.log("done");
})();
</script>
)";

// Steers the run purely by reacting to events; replies to its commands are never looked at. The
// stages are: first page navigated, `done` and `downloaded` both seen, tabs being closed
// (`closing`), last tab gone and a new one requested (`reopened`), new tab attached.
struct Recorder {
    pipe::Reader reader;
    pipe::Writer writer;
    std::ofstream out;
    std::uint64_t next_id = 1;
    // Filled when a page attaches and emptied as targets are destroyed, so an empty set while
    // `closing` means that the last known tab has gone.
    std::set<std::string> pages;  // target ids
    std::string first_session;
    // Each flag changes once, from false to true, and is never reset.
    bool done = false, downloaded = false, closing = false, reopened = false;

    // An empty session leaves the field out, which addresses the browser itself and not a target.
    // The outcome of the write is dropped; the loop in `main` ends when reading does.
    void send(std::string_view method, json params, std::string_view session = "") {
        json message = {{"id", next_id++}, {"method", method}, {"params", std::move(params)}};
        if (!session.empty()) message["sessionId"] = session;
        (void)writer.send(message.dump());
    }

    // Handles one event; false once the recording is complete.
    bool event(const json& message, const std::string& url) {
        // Relies on the caller to pass on only messages that have a method.
        const std::string method = message["method"];
        // Null when the event has no parameters. The conditional yields a temporary, which the
        // reference keeps alive until the function returns.
        const json& params = message.contains("params") ? message["params"] : json();
        std::string session = message.value("sessionId", "");
        if (method == "Target.attachedToTarget") {
            std::string child = params["sessionId"];
            if (params["targetInfo"]["type"] != "page") {
                // Auto-attachment holds new targets at their start, so this one is resumed before
                // it is let go; after the detachment its session could no longer carry the
                // command.
                send("Runtime.runIfWaitingForDebugger", json::object(), child);
                send("Target.detachFromTarget", {{"sessionId", child}});
                return true;
            }
            pages.insert(params["targetInfo"]["targetId"].get<std::string>());
            // These go out before the target is resumed, so that the first events of a popup are
            // not missed.
            for (auto command : {"Page.enable", "Runtime.enable", "Network.enable", "Log.enable"})
                send(command, json::object(), child);
            send("Page.setLifecycleEventsEnabled", {{"enabled", true}}, child);
            send("Runtime.runIfWaitingForDebugger", json::object(), child);
            // The page that attaches after the reopening is the last thing to record. Its event is
            // already in the file, because `main` writes before it calls this.
            if (reopened) return false;
            // Only the first page is sent to the fixture; popups load the address they were opened
            // with.
            if (first_session.empty()) {
                first_session = child;
                send("Page.navigate", {{"url", url}}, child);
            }
        } else if (method == "Page.javascriptDialogOpening") {
            // Without an answer the alert would hold up the script, and "done" would never be
            // logged.
            send("Page.handleJavaScriptDialog", {{"accept", true}}, session);
        } else if (method == "Runtime.consoleAPICalled" &&
                   params["args"][0].value("value", json()) == "done") {
            done = true;
        } else if (method == "Target.targetDestroyed") {
            pages.erase(params["targetId"].get<std::string>());
            // Later destroyed targets would find the set still empty, so `reopened` keeps a second
            // tab from being requested.
            if (closing && pages.empty() && !reopened) {
                reopened = true;
                send("Target.createTarget", {{"url", "about:blank"}});
            }
        }
        if (method == "Browser.downloadProgress" && params["state"] == "completed")
            downloaded = true;
        // Looked at after every event that gets this far, because the script and the download can
        // finish in either order. `closing` keeps the close commands from going out twice.
        if (done && downloaded && !closing) {
            closing = true;
            for (const auto& target : pages)
                send("Target.closeTarget", {{"targetId", target}});
        }
        return true;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fmt::print(stderr, "usage: {} OUTPUT.jsonl\n", argv[0]);
        return 2;
    }
    httplib::Server server;
    server.Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(page), "text/html");
    });
    // The digit is the hop: /redirect/1 leads to 2 and 2 to 3, which answers with the text. That
    // makes three requests, two of them answered with 302.
    server.Get(R"(/redirect/(\d))",
               [](const httplib::Request& request, httplib::Response& response) {
                   int hop = std::stoi(request.matches[1]);
                   if (hop < 3) {
                       response.status = 302;
                       response.set_header("Location", fmt::format("/redirect/{}", hop + 1));
                   } else {
                       response.set_content("arrived", "text/plain");
                   }
               });
    server.Get("/popup", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(
            "<!doctype html><title>Popup</title><script>console.log('popup')</script>",
            "text/html");
    });
    server.Get("/file.txt", [](const httplib::Request&, httplib::Response& response) {
        response.set_header("Content-Disposition", "attachment; filename=\"notes.txt\"");
        // The fold's test expects this size, 4096 bytes, as the amount received.
        response.set_content(std::string(4096, 'n'), "application/octet-stream");
    });
    // Binding before the thread starts makes the port known here.
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });

    auto browser = browser::testing::Chromium::start();
    if (!browser) {
        fmt::print(stderr, "{}\n", browser.error());
        // The server has to stop and its thread be joined on this path too: destroying a joinable
        // std::thread ends the program.
        server.stop();
        serving.join();
        return 1;
    }
    auto messages = std::make_shared<platform::process::Pipe>(browser->take_messages());
    Recorder recorder{
        pipe::Reader([messages](std::span<char> buffer) { return messages->read(buffer); }),
        pipe::Writer(browser->take_commands()), std::ofstream(argv[1])};
    std::atomic<bool> finished = false;
    // A stalled run ends when the browser is killed, which ends the reads.
    std::thread watchdog([&] {
        // 600 rounds of 100 ms give the run about a minute. Sleeping in short steps lets the
        // thread notice `finished` soon after it is set.
        for (int i = 0; i < 600 && !finished; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!finished) browser->kill();
    });
    recorder.send("Browser.setDownloadBehavior",
                  {{"behavior", "allowAndName"},
                   {"downloadPath", (browser->profile() / "downloads").string()},
                   {"eventsEnabled", true}});
    // Discovery is what makes the browser report destroyed targets, which `event` needs to tell
    // when all tabs are closed.
    recorder.send("Target.setDiscoverTargets", {{"discover", true}});
    recorder.send("Target.setAutoAttach",
                  {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}});
    auto url = fmt::format("http://127.0.0.1:{}/", port);
    bool complete = false;
    for (;;) {
        auto message = recorder.reader.read();
        // The read can fail, or succeed without a message. Either way the run ends with `complete`
        // still false.
        if (!message || !*message) break;
        const std::string* text = &**message;
        auto parsed = core::json::parse(*text);
        if (parsed.syntax) continue;
        auto value = core::json::to_value(parsed.root);
        // Replies have no method, so the output holds events alone.
        if (!value.contains("method")) continue;
        recorder.out << *text << '\n';
        if (!recorder.event(value, url)) {
            complete = true;
            break;
        }
    }
    // Set before the join; otherwise the watchdog would sit out its minute and kill the browser.
    finished = true;
    watchdog.join();
    server.stop();
    serving.join();
    if (!complete) fmt::print(stderr, "the run did not complete\n");
    return complete ? 0 : 1;
}
