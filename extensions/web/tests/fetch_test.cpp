/*
 * Runs the fetch tool against an HTTP server on the loopback interface and checks results, failure
 * messages, saved files and the requests that arrived. `call` parses JSON arguments and executes
 * the fetch directly, while tests of cancelling, of running out of memory and of the task itself
 * invoke the registered tool and advance it until it has an outcome. The `Served` fixture owns the
 * server and records each request under a mutex, since handlers run on the server's threads.
 * Handlers capture a test's local variables by reference, so these must stay alive and unchanged
 * while requests are answered.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/session.hpp"
#include "extensions/web/src/tools/fetch/exchange.hpp"
#include "extensions/web/src/tools/fetch/fetch.hpp"
#include "extensions/web/src/tools/fetch/title.hpp"
#include "extensions/web/src/web.hpp"
#include "extensions/web/tests/child.hpp"
#include "extensions/web/tests/oracle.hpp"
#include "net/tests/brotli.hpp"
#include "net/tests/limited.hpp"
#include "net/tests/loopback.hpp"
#include "platform/env.hpp"

namespace {

namespace fs = std::filesystem;
using core::session::ToolOutcome;
using testing::HasSubstr;
using web::tools::fetch::Fetch;
using web::tools::fetch::Parameters;
using namespace std::chrono_literals;

// The outcome of one fetch together with the spans it left as details. The accessors differ on the
// wrong kind of outcome: `failure` and `json` still return something that can be compared or
// printed, while `contents` throws `std::bad_variant_access`.
struct Call {
    ToolOutcome outcome;
    core::Spans details;

    std::string failure() const {
        auto* failed = std::get_if<ToolOutcome::Failure>(&outcome.kind);
        return failed ? failed->message : "(not a failure)";
    }
    const std::vector<core::session::Content>& contents() const {
        return std::get<ToolOutcome::Output>(outcome.kind).contents;
    }
    nlohmann::json json() const {
        auto* output = std::get_if<ToolOutcome::Output>(&outcome.kind);
        // A failure is wrapped as an object with the key "failure", so a test that expected a
        // result can show the message instead of ending in an exception.
        if (!output) return {{"failure", failure()}};
        return std::get<core::session::Content::Json>(output->contents.at(0).kind).value;
    }
};

// A parse error is turned into the same kind of failure that executing gives, so tests read both
// through `failure()`. Without a `root` there is no workspace, so tests that save a file pass one.
Call call(const nlohmann::json& arguments, std::optional<fs::path> root = std::nullopt,
          web::tools::fetch::Timeouts timeouts = {}) {
    auto parameters = Parameters::parse(arguments);
    if (!parameters) return {ToolOutcome::Failure{parameters.error().message()}, {}};
    core::Spans details;
    // `details` is filled by reference during the call, so it may be moved into the result only
    // after `execute` has returned.
    auto outcome = Fetch::execute(*parameters, root, details, timeouts);
    return {std::move(outcome), std::move(details)};
}

// Empties the directory first, since some tests count the entries or check that a file is absent,
// and leftovers of an earlier run would spoil that. `canonical` needs an existing path, hence the
// creation before it; its result contains no symbolic links.
fs::path workspace(const std::string& name) {
    auto dir = web_test::scratch(name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return fs::canonical(dir);
}

// Removes the proxy variables of the process before a test runs, so that requests go straight to
// the loopback server and not to a proxy set on the machine.
class Served : public testing::Test {
  protected:
    Served() {
        for (const char* proxy :
             {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
            platform::env::set(proxy, std::nullopt);
        // Runs before the routes are looked up. `Unhandled` lets the request go on to the route of
        // the test; `Handled` would end it here. Requests without a matching route are recorded
        // too.
        server->set_pre_routing_handler(
            [this](const httplib::Request& request, httplib::Response&) {
                std::lock_guard lock(mutex);
                seen.push_back(request);
                return httplib::Server::HandlerResponse::Unhandled;
            });
    }
    // Returns a copy made under the lock, because the server's threads may add to `seen` while a
    // test looks at the list.
    std::vector<httplib::Request> requests() {
        std::lock_guard lock(mutex);
        return seen;
    }
    loopback::HttpServer server;
    std::mutex mutex;
    std::vector<httplib::Request> seen;
};

// Each case must fail with exactly its message and before anything is sent, which the empty list
// of requests shows at the end. The URL points at the running server, so a request that slipped
// out would be recorded.
TEST_F(Served, ValidationSendsNothing) {
    std::string url = server.url("/x");
    struct Case {
        nlohmann::json arguments;
        std::string message;
    };
    // Numbers are taken as JSON numbers or as strings, as `offset` 0 and `limit` "0" show. The NUL
    // is added through `std::string(1, '\0')`, since a literal converted from a C string would end
    // at it; the message shows it escaped.
    const Case cases[] = {
        {{{"url", url}, {"offset", 0}}, "offset must be greater than zero"},
        {{{"url", url}, {"limit", "0"}}, "limit must be greater than zero"},
        {{{"url", url}, {"selector", "main"}, {"saveTo", "a"}},
         "`selector` cannot be used with `saveTo`, which saves the whole body"},
        {{{"url", "ftp://127.0.0.1/x"}}, "URL scheme `ftp` is not supported (use http or https)"},
        {{{"url", "mailto:x"}}, "URL scheme `mailto` is not supported (use http or https)"},
        {{{"url", "http://"}}, "invalid URL `http://`: no host part in the URL"},
        {{{"url", url}, {"method", "GE T"}}, "invalid HTTP method `GE T`"},
        {{{"url", url}, {"headers", {{"X-A", "one\ntwo"}}}}, "invalid value of header `X-A`"},
        {{{"url", url}, {"headers", {{"Bad Name", "v"}}}}, "invalid header name `Bad Name`"},
        {{{"url", url}, {"saveTo", "../x"}}, "`../x` is outside the workspace"},
        {{{"url", url}, {"saveTo", "."}}, "`.` is not a file path"},
        {{{"url", url + std::string(1, '\0') + "y"}},
         "invalid web_fetch parameters: url: text `" + url + "\\u{0}y` contains a NUL byte"},
        {{{"url", url}, {"format", "pdf"}},
         "invalid web_fetch parameters: format: unknown variant `pdf`, expected one of "
         "`markdown`, `text`, `html`"},
    };
    // The cases with `saveTo` need a workspace to be measured against, so all of them get one.
    auto root = workspace("validation");
    for (const auto& c : cases)
        EXPECT_EQ(call(c.arguments, root).failure(), c.message);
    EXPECT_TRUE(requests().empty());
}

TEST_F(Served, ReturnsPagesAsMarkdownTextOrSections) {
    std::string page =
        "<html><head><title>T</title><script>x()</script></head><body><h1>One</h1><p>first</p>"
        "<h2>Install</h2><p>steps</p><h2>Usage</h2><p>use</p></body></html>";
    // The handler reads `page` when a request comes in, so the string has to outlive the last
    // call.
    server->Get("/page", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(page, "text/html; charset=utf-8");
    });
    server->Get("/latin", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content("caf\xE9\nna\xEFve\n", "text/plain; charset=ISO-8859-1");
    });
    server->Get("/empty-png", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content("", "image/png");
    });
    auto md = call({{"url", server.url("/page")}}).json();
    EXPECT_EQ(md["content"], "# One\n\nfirst\n\n## Install\n\nsteps\n\n## Usage\n\nuse");
    EXPECT_EQ(md["contentType"], "text/html; charset=utf-8");
    // Counts the lines of the converted text, blank ones included: three headings, three
    // paragraphs and the five blank lines between them make 11.
    EXPECT_EQ(md["total"], 11);
    EXPECT_EQ(md["url"], server.url("/page"));
    EXPECT_FALSE(md.contains("nextOffset"));
    EXPECT_FALSE(md.contains("bodyTruncated"));
    // The page has no `install` element; the word matches the heading "Install" whatever its case,
    // and the section runs up to the next heading of the same level.
    EXPECT_EQ(call({{"url", server.url("/page")}, {"selector", "install"}}).json()["content"],
              "## Install\n\nsteps");
    auto window = call({{"url", server.url("/page")}, {"offset", "3"}, {"limit", 2}}).json();
    EXPECT_EQ(window["content"], "first\n");
    EXPECT_EQ(window["nextOffset"], 5);
    EXPECT_EQ(call({{"url", server.url("/page")}, {"format", "html"}}).json()["content"], page);
    // The bytes 0xE9 and 0xEF become é and ï by way of the charset in the header. The line break
    // at the end of the body is not part of the content.
    EXPECT_EQ(call({{"url", server.url("/latin")}}).json()["content"], "café\nnaïve");
    // An empty body comes back as empty text with a total of 0, even though its type is that of an
    // image.
    auto empty = call({{"url", server.url("/empty-png")}}).json();
    EXPECT_EQ(empty["content"], "");
    EXPECT_EQ(empty["total"], 0);
    EXPECT_EQ(requests().at(0).get_header_value("Accept"),
              "text/markdown, text/html;q=0.9, text/plain;q=0.8, */*;q=0.1");
    EXPECT_EQ(requests().at(0).get_header_value("User-Agent"), "korvel/0.0.87");
}

TEST_F(Served, SendsTheMethodHeadersAndBody) {
    server->Post("/echo", [&](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.method + "|" + req.get_header_value("Content-Type") + "|" + req.body,
                        "application/json");
    });
    server->Get("/echo", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content("a body HEAD never reads", "text/plain");
    });
    // The method is trimmed and upper-cased before it is sent, so " post " reaches the POST route.
    auto posted = call({{"url", server.url("/echo")},
                        {"method", " post "},
                        {"headers", {{"Content-Type", "application/json"}}},
                        {"body", "{\"a\":1}"}})
                      .json();
    EXPECT_EQ(posted["content"], "POST|application/json|{\"a\":1}");
    // The server answers HEAD through its GET route, so that handler does run, but a response to
    // HEAD carries no body and the result is empty.
    auto head = call({{"url", server.url("/echo")}, {"method", "HEAD"}}).json();
    EXPECT_EQ(requests().back().method, "HEAD");
    EXPECT_EQ(head["content"], "");
    EXPECT_EQ(head["total"], 0);
}

TEST_F(Served, ImagesComeBackAsFiles) {
    // The length 8 covers the PNG signature. The server declares a general binary type, so the
    // expected `image/png` can only come from looking at these bytes.
    std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
    server->Get("/logo", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(png, "application/octet-stream");
    });
    auto result = call({{"url", server.url("/logo")}, {"headers", {{"accept", "image/*"}}}});
    // The first content is the JSON description and the second the file itself.
    ASSERT_EQ(result.contents().size(), 2u);
    auto& file = std::get<core::session::File>(result.contents()[1].kind);
    EXPECT_EQ(file.media_type, "image/png");
    EXPECT_EQ(std::string(file.data.begin(), file.data.end()), png);
    EXPECT_EQ(result.json()["size"], png.size());
    EXPECT_EQ(requests().at(0).get_header_value("Accept"), "image/*");
    // The caller wrote `accept` in lower case. A count of 1 shows that it replaced the default
    // header instead of being sent beside it.
    EXPECT_EQ(requests().at(0).get_header_value_count("Accept"), 1u);
    EXPECT_EQ(call({{"url", server.url("/logo")}, {"selector", "p"}}).failure(),
              "`selector` only applies to HTML pages");
}

TEST_F(Served, KeepsFiveMebibytesAndCutsBeforeASplitCharacter) {
    // 5 * 1024 * 1024 is 5,242,880 bytes. A body of exactly this size is whole; one byte more
    // makes it truncated.
    const std::size_t cap = 5 * 1024 * 1024;
    std::string exact(cap, 'a');
    std::string longer(cap - 1, 'b');
    longer += "€€";  // the cap falls in the first one, after its first byte
    server->Get("/exact", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(exact, "text/plain");
    });
    server->Get("/longer", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(longer, "text/plain");
    });
    auto whole = call({{"url", server.url("/exact")}, {"limit", 1}}).json();
    // The body is one line without a break, which is divided into pieces of 2,000 characters.
    // 5,242,880 / 2,000 gives 2,621 full pieces, and the remaining 880 characters make piece
    // 2,622. The total counts them all though `limit` returns one.
    EXPECT_EQ(whole["total"], cap / 2000 + 1);
    EXPECT_FALSE(whole.contains("bodyTruncated"));
    auto cut = call({{"url", server.url("/longer")}, {"offset", cap / 2000 + 1}});
    EXPECT_EQ(cut.json()["bodyTruncated"], true);
    // The cap leaves one byte of the three-byte euro sign, and that byte is dropped rather than
    // shown as a broken character. This leaves 5,242,879 letters, so the last piece holds 879.
    EXPECT_EQ(cut.json()["content"], std::string((cap - 1) % 2000, 'b'));
    EXPECT_EQ(extension_common::view::text(cut.details), "200 · 5.0 MB+ · text/plain");
}

TEST_F(Served, ReportsHttpErrorsAndTimeouts) {
    server->Get("/x", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("  page\nnot here  ", "Text/HTML; charset=utf-8");
    });
    server->Get("/long", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 503;
        res.set_content(std::string(2000, 'z'), "text/plain");
    });
    server->Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(2500ms);
        res.set_content("late", "text/plain");
    });
    server->Get("/trickle", [&](const httplib::Request&, httplib::Response& res) {
        // The first chunk goes out at once and the second after 2.5 s. The headers and some of the
        // body thus arrive within the limit of 1 s, and the time runs out in the middle of the
        // body.
        res.set_chunked_content_provider("text/plain",
                                         [](std::size_t offset, httplib::DataSink& sink) {
                                             if (offset > 0) std::this_thread::sleep_for(2500ms);
                                             sink.write("some", 4);
                                             if (offset > 0) sink.done();
                                             return true;
                                         });
    });
    auto missing = call({{"url", server.url("/x")}});
    // The message has the body trimmed at both ends with its inner line break kept. The details
    // count the raw body, 17 bytes with its four spaces, and give the media type in lower case
    // without parameters.
    EXPECT_EQ(missing.failure(),
              server.url("/x") + " responded with HTTP 404 Not Found: page\nnot here");
    EXPECT_EQ(extension_common::view::text(missing.details), "404 · 17 B · text/html");
    // The quoted body is cut after 500 characters and an ellipsis shows the cut.
    EXPECT_EQ(call({{"url", server.url("/long")}}).failure(),
              server.url("/long") +
                  " responded with HTTP 503 Service Unavailable: " + std::string(500, 'z') + "…");
    auto stalled = call({{"url", server.url("/stall")}}, std::nullopt, {1s, 1s});
    EXPECT_EQ(stalled.failure(), "request timed out after 1 s");
    // The one limit covers the body too, and is told in the same words.
    EXPECT_EQ(call({{"url", server.url("/trickle")}}, std::nullopt, {1s, 1s}).failure(),
              "request timed out after 1 s");
    // Only the start of the message is compared, since the reason after it comes from the failed
    // connection and may differ between systems.
    EXPECT_THAT(call({{"url", "http://127.0.0.1:1/"}}).failure(), HasSubstr("request failed: "));
}

TEST_F(Served, DecodesGzipAndBrotliBodies) {
    std::string text;
    // Numbered lines make a lost, doubled or reordered part of the decoded body show up, which a
    // body of one repeated letter would hide.
    for (int i = 0; text.size() < 40000; ++i)
        text += "line " + std::to_string(i) + "\n";
    server->Get("/text", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(text, "text/plain");
    });
    for (std::string coding : {"gzip", "br"}) {
        auto result = call({{"url", server.url("/text")},
                            {"headers", {{"Accept-Encoding", coding}}},
                            {"limit", 100000}})
                          .json();
        // The content lacks the final line break of the body, so it is put back for the
        // comparison. `EXPECT_TRUE` keeps a mismatch from printing two texts of 40,000 characters.
        EXPECT_TRUE(result["content"].get<std::string>() + "\n" == text) << coding;
    }
}

TEST_F(Served, FollowsRedirectsOurOwnWay) {
    // `/hop/n` redirects n times before it answers, so the number in the path is the number of
    // redirects a call needs.
    server->Get(R"(/hop/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
        int n = std::stoi(req.matches[1]);
        if (n == 0) return res.set_content("arrived", "text/plain");
        res.status = 302;
        res.set_header("Location", "/hop/" + std::to_string(n - 1));
    });
    server->Get("/to-ftp", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", "ftp://127.0.0.1/file");
    });
    server->Get("/to-file", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", "file:///etc/passwd");
    });
    auto method_and_body = [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.method + "|" + req.body + "|" + req.get_header_value("Content-Type"),
                        "text/plain");
    };
    server->Get("/landing", method_and_body);
    server->Put("/landing", method_and_body);
    server->Delete("/see-other", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 303;
        res.set_header("Location", "/landing");
    });
    server->Put("/moved", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 301;
        res.set_header("Location", "/landing");
    });
    // `server.url("")` is the address with the port at its end, so cutting off the prefix leaves
    // the port's digits.
    int port = std::stoi(server.url("").substr(std::string("http://127.0.0.1:").size()));
    server->Get("/elsewhere", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 307;
        res.set_header("Location", fmt::format("http://localhost:{}/headers", port));
    });
    server->Get("/headers", [&](const httplib::Request& req, httplib::Response& res) {
        res.set_content(
            fmt::format("{}|{}|{}|{}", req.get_header_value("X-Api-Key"),
                        req.get_header_value("Authorization"), req.get_header_value("Accept"),
                        req.get_header_value("Accept-Language")),
            "text/plain");
    });

    // Ten redirects are still followed, and the reported URL is the last one reached. `/hop/11`
    // would need an eleventh and fails.
    auto ten = call({{"url", server.url("/hop/10")}}).json();
    EXPECT_EQ(ten["content"], "arrived");
    EXPECT_EQ(ten["url"], server.url("/hop/0"));
    EXPECT_EQ(call({{"url", server.url("/hop/11")}}).failure(),
              "request failed: stopped after 10 redirects");
    EXPECT_EQ(call({{"url", server.url("/to-ftp")}}).failure(),
              "request failed: refused to follow a redirect to a `ftp` URL (only http and https "
              "are followed)");
    EXPECT_EQ(call({{"url", server.url("/to-file")}}).failure(),
              "request failed: refused to follow a redirect to a `file` URL (only http and https "
              "are followed)");
    // After a 303 the DELETE becomes a GET that has neither body nor Content-Type, hence the empty
    // fields in "GET||".
    EXPECT_EQ(call({{"url", server.url("/see-other")}, {"method", "DELETE"}, {"body", "gone"}})
                  .json()["content"],
              "GET||");
    // A 301 keeps method, body and Content-Type for a PUT, unlike the 303 above.
    EXPECT_EQ(call({{"url", server.url("/moved")},
                    {"method", "put"},
                    {"body", "kept"},
                    {"headers", {{"Content-Type", "text/x-kept"}}}})
                  .json()["content"],
              "PUT|kept|text/x-kept");
    auto crossed =
        call({{"url", server.url("/elsewhere")},
              {"headers",
               {{"X-Api-Key", "k"}, {"Authorization", "Bearer t"}, {"Accept-Language", "de"}}}})
            .json();
    // The first two fields are empty because `X-Api-Key` and `Authorization` are not passed on to
    // another host. Accept-Language does cross over, and the tool's own Accept is sent again.
    EXPECT_EQ(crossed["content"],
              "||text/markdown, text/html;q=0.9, text/plain;q=0.8, */*;q=0.1|de");
    EXPECT_EQ(crossed["url"], fmt::format("http://localhost:{}/headers", port));
}

TEST_F(Served, SavesFilesInsideTheWorkspaceOnly) {
    // Bytes of 0x7F are no image whatever the header says; they must reach the file as they are,
    // since saving does not convert the body.
    std::string forty(40, '\x7F');
    server->Get("/logo.png", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(forty, "image/png");
    });
    server->Get("/fail", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content("broken", "text/plain");
    });
    const std::size_t limit = 100 * 1024 * 1024;
    server->Get("/huge", [&](const httplib::Request&, httplib::Response& res) {
        // The body is one byte over the limit and is sent from one block of 64 KiB again and
        // again, so the server never holds 100 MiB. `length` is what is still to be sent, and
        // `min` keeps the last write from passing the declared size.
        res.set_content_provider(
            limit + 1, "application/octet-stream",
            [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                static const std::string block(1 << 16, 'h');
                (void)offset;
                sink.write(block.data(), std::min(length, block.size()));
                return true;
            });
    });
    auto root = workspace("save");
    // The `assets` directory does not exist yet, so saving has to create it. A later case relies
    // on it being there.
    auto saved = call({{"url", server.url("/logo.png")}, {"saveTo", "assets/logo.png"}}, root);
    EXPECT_EQ(saved.json()["message"], "Saved 40 B to `assets/logo.png`.");
    EXPECT_EQ(saved.json()["path"], "assets/logo.png");
    EXPECT_EQ(saved.json()["size"], 40);
    EXPECT_EQ(web_test::read_file(root / "assets/logo.png"), forty);
    EXPECT_EQ(requests().back().get_header_value("Accept"), "*/*");

    EXPECT_THAT(call({{"url", server.url("/fail")}, {"saveTo", "failed.txt"}}, root).failure(),
                HasSubstr("responded with HTTP 500 Internal Server Error: broken"));
    // An error status is reported before a file appears under the name asked for, so an error page
    // is never taken for the download.
    EXPECT_FALSE(fs::exists(root / "failed.txt"));

    EXPECT_EQ(call({{"url", server.url("/huge")}, {"saveTo", "huge.bin"}}, root).failure(),
              "the response is larger than 100 MiB, so it was not saved");
    EXPECT_FALSE(fs::exists(root / "huge.bin"));
    // The download that was broken off must also leave no temporary file, whose name would end in
    // `.part`. The loop looks at the top level, where `huge.bin` would have been placed.
    for (const auto& entry : fs::directory_iterator(root))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << entry.path();

    EXPECT_EQ(call({{"url", server.url("/logo.png")}, {"saveTo", "assets"}}, root).failure(),
              "`assets` is a directory");
    // An absolute path is accepted when it lies inside the workspace, and is reported relative to
    // it.
    EXPECT_EQ(call({{"url", server.url("/logo.png")}, {"saveTo", (root / "in.png").string()}}, root)
                  .json()["path"],
              "in.png");
    // The dots are resolved by the path's spelling: `a` does not exist in the workspace, and the
    // file is still saved as `b.png`.
    EXPECT_EQ(
        call({{"url", server.url("/logo.png")}, {"saveTo", "a/../b.png"}}, root).json()["path"],
        "b.png");
}

TEST_F(Served, SavingFollowsNoPlantedLinkAndNoLinkOutside) {
    server->Get("/logo.png", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content("fresh", "image/png");
    });
    auto root = workspace("links");
    auto outside = workspace("links-outside");
    web_test::write_file(outside / "victim", "untouched");
    fs::create_directories(root / "assets");
    // A link waits under a name that a temporary file for `logo.png` could have. Writing through
    // it would replace the content of `victim`, which lies outside the workspace.
    fs::create_symlink(outside / "victim", root / "assets/.logo.png.part");
    // By its spelling `out/x.png` is inside the workspace, but the link leads out of it. The path
    // must therefore be judged after links are resolved.
    fs::create_directory_symlink(outside, root / "out");
    EXPECT_EQ(call({{"url", server.url("/logo.png")}, {"saveTo", "assets/logo.png"}}, root)
                  .json()["size"],
              5);
    EXPECT_EQ(web_test::read_file(outside / "victim"), "untouched");
    EXPECT_EQ(web_test::read_file(root / "assets/logo.png"), "fresh");
    EXPECT_EQ(call({{"url", server.url("/logo.png")}, {"saveTo", "out/x.png"}}, root).failure(),
              "`out/x.png` is outside the workspace");
    EXPECT_FALSE(fs::exists(outside / "x.png"));
}

TEST_F(Served, ParallelSavesLeaveOneWholeFile) {
    // 3 MiB per body makes the two downloads likely to overlap. Different letters make a file
    // mixed from both easy to tell from a whole one.
    std::string a(3 << 20, 'a'), b(3 << 20, 'b');
    server->Get("/a", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(a, "application/octet-stream");
    });
    server->Get("/b", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(b, "application/octet-stream");
    });
    auto root = workspace("parallel");
    // Which thread finishes last is left to chance, so either body is accepted. Later rounds also
    // replace a file that already exists.
    for (int round = 0; round < 3; ++round) {
        std::thread first([&] { call({{"url", server.url("/a")}, {"saveTo", "same.bin"}}, root); });
        std::thread second([&] {
            call({{"url", server.url("/b")}, {"saveTo", "same.bin"}}, root);
        });
        first.join();
        second.join();
        auto content = web_test::read_file(root / "same.bin");
        // `EXPECT_TRUE` instead of `EXPECT_EQ`, so that a failure does not print megabytes of
        // letters.
        EXPECT_TRUE(content == a || content == b);
    }
    std::size_t entries = std::distance(fs::directory_iterator(root), fs::directory_iterator());
    // The one entry is `same.bin`; a second would be a temporary file left by one of the saves.
    EXPECT_EQ(entries, 1u);
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Pages whose parsed tree is far deeper or larger than their text, or whose converted text is:
// none ends the process or takes memory out of proportion to the page.
TEST_F(Served, HostilePagesNeitherCrashNorTakeMemoryBeyondTheirSize) {
    IN_CHILD_BELOW(900);
    // The ids keep the elements different from each other. An HTML parser keeps at most three
    // identical formatting elements to reopen, so 400 plain `<b>` would not build up the long list
    // this page is about.
    std::string differing;
    for (int i = 0; i < 400; ++i)
        differing += "<b id=" + std::to_string(i) + ">";
    std::string attributes;
    for (char c = 'a'; c <= 'z'; ++c)
        attributes += std::string(" ") + c + "=1";
    // The divisors are the byte lengths of the repeated pieces, so that each page about fills the
    // cap: a table row has 15, `<p>` has 3, and a `<br>` with 26 attributes of 4 bytes has 3 + 104
    // + 1 = 108. One `<p>` less leaves room for "end".
    const std::size_t most = web::tools::fetch::body_cap;
    std::map<std::string, std::string> pages = {
        // Formatting elements closed around blocks keep every block open: 20,000 deep.
        {"/deep", "<html><body>" + repeated("<font><div>x</font>", 20000)},
        // 400 bold elements left open in the paragraph: each x re-creates only the oldest three.
        {"/reopened", "<p>" + differing + "</p>" + repeated("<div>x</div>", 30000)},
        // Deep quotes repeat their markers on every line of the converted text.
        {"/quotes", repeated("<blockquote>", 500) + repeated("<p>a</p>", 600000)},
        // Flat pages as large as a page may be, whose trees grow with them.
        {"/table", "<table>" + repeated("<tr><td>1<td>2\n", most / 15)},
        {"/paragraphs", repeated("<p>", most / 3 - 1) + "end"},
        {"/attributes", repeated("<br" + attributes + ">", most / 108) + "end"},
        {"/lines", repeated("<p>x\n", (std::size_t{1} << 20) / 5)},
    };
    for (const auto& [path, page] : pages) {
        // `page` names the value inside the map, not a copy made by the loop, so the captured
        // reference stays valid as long as `pages` does.
        server->Get(path, [&page](const httplib::Request&, httplib::Response& res) {
            res.set_content(page, "text/html");
        });
    }
    // `starts` is what the text must begin with and `holds` what it must contain. For "/reopened"
    // in markdown, six asterisks on each side of x are three nested bold elements.
    struct Case {
        std::string path;
        std::string format;
        std::string starts;
        std::string holds;
    };
    const Case cases[] = {
        {"/deep", "markdown", "x\n\nx\n\nx", "x"},
        {"/deep", "text", "x\n\nx\n\nx", "x"},
        {"/reopened", "markdown", "******x******\n\n******x******", "x"},
        {"/reopened", "text", "x\n\nx", "x"},
        {"/table", "markdown", "| 1 | 2 |", "| 1 | 2 |"},
        {"/table", "text", "1", "2"},
        {"/paragraphs", "markdown", "end", "end"},
        {"/attributes", "text", "end", "end"},
        {"/lines", "markdown", "x\n\nx", "x"},
        {"/lines", "text", "x\n\nx", "x"},
        {"/quotes", "markdown", "> > > ", "\n"},
        {"/quotes", "text", "    ", "\n"},
    };
    for (const auto& c : cases) {
        // A limit of 5 lines keeps the result small, while the whole page still has to be parsed
        // and converted.
        auto result = call({{"url", server.url(c.path)}, {"format", c.format}, {"limit", 5}});
        // A failed call has no "content", so its message takes the place of the text and shows up
        // in the assertion.
        std::string text = result.json().contains("failure")
                               ? "failure: " + result.failure()
                               : result.json()["content"].get<std::string>();
        EXPECT_THAT(text, testing::StartsWith(c.starts)) << c.path << " " << c.format;
        EXPECT_THAT(text, HasSubstr(c.holds)) << c.path << " " << c.format;
    }
    // The last lines say where the text was cut, and that the deepest content is plain text.
    for (std::string path : {"/quotes", "/deep"}) {
        // `total` is the number of the last line, since lines count from 1. Passing it as `offset`
        // therefore returns just the end of the text, where the notes stand.
        auto first = call({{"url", server.url(path)}, {"limit", 1}}).json();
        auto last = call({{"url", server.url(path)}, {"offset", first["total"]}}).json();
        EXPECT_THAT(last["content"].get<std::string>(),
                    HasSubstr(path == "/quotes"
                                  ? "its converted text is longer than 8 MiB; pass a `selector`"
                                  : "nested deeper than 576 elements are given as plain text."));
    }
    EXPECT_THAT(call({{"url", server.url("/deep")}, {"selector", "div div div"}}).json().dump(),
                HasSubstr("x"));
    web_test::report_peak();
}

// Under a limit of the address space, a page that needs more memory than is left is named as
// such, not as too complex or as a call that failed unexpectedly.
TEST_F(Served, RunningOutOfMemoryIsNamedAsSuch) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the address sanitizer reserves more address space than any limit allows";
#endif
    IN_LIMITED_CHILD("--as=650000000");
    // Each row is 15 bytes of text but becomes several nodes of the tree, so the page takes far
    // more memory once parsed than it did to download.
    const std::string page =
        "<table>" + repeated("<tr><td>1<td>2\n", web::tools::fetch::body_cap / 15);
    server->Get("/table", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(page, "text/html");
    });
    // Takes the fetch tool from the extension, where it is the second item. `call` would go
    // straight to `Fetch::execute` and leave out the task that `invoke` creates.
    auto tool = std::get<std::shared_ptr<core::extension::tool::Tool>>(
        web::Web::extension().items.at(1).kind);
    core::session::Session session;
    for (std::string format : {"markdown", "text"}) {
        auto task = tool->invoke({{"url", server.url("/table")}, {"format", format}}, session);
        auto outcome = task->advance();
        // `advance` returns an empty optional while the call is still going on, so it is asked
        // again until there is an outcome.
        while (!outcome)
            outcome = task->advance();
        auto* failure = std::get_if<ToolOutcome::Failure>(&outcome->kind);
        ASSERT_NE(failure, nullptr) << format;
        EXPECT_EQ(failure->message, "not enough memory to read the page") << format;
    }
}

// Sibling positions and the `~` combinator over 100,000 siblings; a page whose parse alone takes
// longer than the call's limit; a failed selection on a page with a heading of 5 MB.
TEST_F(Served, WorkOnThePageKeepsToTheCallsLimitAndSaysLittle) {
    // The list has 100,001 items, and only the first has the class and another text. Each of the
    // three selectors therefore starts with a plain `<li>item</li>`, which is 13 characters long.
    std::string list = "<ul><li class=x>first</li>" + repeated("<li>item</li>", 100000) + "</ul>";
    std::string slow = "<html><body>" + repeated("<font><div>x</font>", 60000);
    std::string heading = "<h1>" + repeated("word ", 1000000) + "</h1>";
    server->Get("/list", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(list, "text/html");
    });
    server->Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(slow, "text/html");
    });
    server->Get("/heading", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(heading, "text/html");
    });
    auto started = std::chrono::steady_clock::now();
    for (std::string selector : {"li.x ~ li", "li:nth-child(2)", "li:nth-last-of-type(3)"}) {
        auto result =
            call({{"url", server.url("/list")}, {"selector", selector}, {"format", "html"}});
        EXPECT_EQ(result.json()["content"].get<std::string>().substr(0, 13), "<li>item</li>")
            << selector;
    }
    // Counting an item's position anew from the start of the list would take some 5 billion steps
    // for 100,000 items; the bound is there to catch work that grows like that.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);

    started = std::chrono::steady_clock::now();
    // The limit of 1 s is used up by the parse, not by the network, so the failure has words of
    // its own and not those of a request that timed out.
    auto stopped = call({{"url", server.url("/slow")}}, std::nullopt, {1s, 1s});
    EXPECT_THAT(stopped.failure(),
                testing::StartsWith("the call was stopped after 1 s, since working through the "
                                    "page took too long"));
    // Looser than the limit itself, since the parse has to notice that the time is up and
    // everything built so far has to be released.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

    auto unmatched = call({{"url", server.url("/heading")}, {"selector", "nothing"}}).failure();
    // The heading is 5,000,000 characters long, and a failed selection names the headings of the
    // page. The bound shows that they are shortened, with an ellipsis at the cut.
    EXPECT_LT(unmatched.size(), 400u);
    EXPECT_THAT(unmatched, HasSubstr("(the headings of the page are: word word"));
    EXPECT_THAT(unmatched, HasSubstr("word…)"));
}

// A cancel reaches a call that is busy with its page.
TEST_F(Served, ACancelledCallEndsSoon) {
    std::string slow = "<html><body>" + repeated("<font><div>x</font>", 60000);
    server->Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(slow, "text/html");
    });
    auto tool = std::get<std::shared_ptr<core::extension::tool::Tool>>(
        web::Web::extension().items.at(1).kind);
    core::session::Session session;
    auto task = tool->invoke({{"url", server.url("/slow")}}, session);
    auto started = std::chrono::steady_clock::now();
    // The first `advance` starts the call and must come back without an outcome. A cancel before
    // it would give `NotRun` instead of the failure expected here.
    auto outcome = task->advance();
    EXPECT_FALSE(outcome);
    task->cancel();
    // Cancelling does not give the outcome by itself; the task is advanced until it reports one.
    while (!outcome)
        outcome = task->advance();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(std::get<ToolOutcome::Failure>(outcome->kind).message, "the call was cancelled");
}

// Brotli bodies of under 1,000 bytes that decode to 90 and 110 MiB: what is decoded goes to the
// file as it comes, so `saveTo` reaches its own limit of 100 MiB.
TEST_F(Served, SavingReachesItsOwnLimitWithBodiesThatExpandFar) {
    // The map owns the packed bodies and the handlers refer to its values, so it has to stay alive
    // until the last call.
    const std::map<std::string, std::string> bodies = {
        {"/90", loopback::brotli(std::string(std::size_t{90} << 20, 'a'))},
        {"/110", loopback::brotli(std::string(std::size_t{110} << 20, 'a'))},
    };
    for (const auto& [path, packed] : bodies) {
        // The cases are about bodies that grow while being decoded, so a packed body that is not
        // tiny would defeat them.
        ASSERT_LT(packed.size(), 1000u);
        server->Get(path, [&packed](const httplib::Request&, httplib::Response& res) {
            // The body is already packed, so the coding has to be named by hand for the client to
            // decode it.
            res.set_header("Content-Encoding", "br");
            res.set_content(packed, "application/octet-stream");
        });
    }
    auto root = workspace("expanding");
    auto saved = call({{"url", server.url("/90")}, {"saveTo", "big.bin"}}, root);
    EXPECT_EQ(saved.json()["size"], std::size_t{90} << 20) << saved.json().dump();
    EXPECT_EQ(fs::file_size(root / "big.bin"), std::size_t{90} << 20);
    // Under 1,000 bytes travel, but the limit counts decoded bytes, so 110 MiB goes past 100 MiB
    // and no file remains.
    EXPECT_EQ(call({{"url", server.url("/110")}, {"saveTo", "bigger.bin"}}, root).failure(),
              "the response is larger than 100 MiB, so it was not saved");
    EXPECT_FALSE(fs::exists(root / "bigger.bin"));
    // Kept in memory, the body is cut at its cap rather than failing to read.
    EXPECT_EQ(call({{"url", server.url("/90")}}).failure(),
              "content type `application/octet-stream` is not text; use `saveTo` to save it to a "
              "file");
    // Only `big.bin` is left, so the refused save left no temporary file either.
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
    fs::remove_all(root);
}

// The title shows the URL in normal form: user and password are gone, the host is in lower case,
// port 8080 stays and port 443 is dropped, being the default of https. The method is trimmed and
// upper-cased, and a very long one is cut with an ellipsis.
TEST(Title, ShowsMethodUrlAndTarget) {
    auto spans = web::tools::fetch::title({{"url", "http://user:pw@Example.com:8080/p?q=1#f"},
                                           {"method", "  post "},
                                           {"saveTo", "out/file"}})
                     .spans;
    ASSERT_EQ(spans.size(), 6u);
    EXPECT_EQ(extension_common::view::text(spans),
              "POST http://example.com:8080/p?q=1#f → out/file");
    EXPECT_EQ(spans[0].style().color, core::Color::Blue);
    // The fourth span is a link that holds the whole URL, so the host leads to the full address
    // and not just to the site.
    auto& host = std::get<core::Span::Link>(spans[3].kind);
    EXPECT_EQ(host.url, "http://example.com:8080/p?q=1#f");
    auto plain = web::tools::fetch::title(
                     {{"url", "https://example.com:443/"}, {"method", std::string(20, 'x')}})
                     .spans;
    EXPECT_EQ(extension_common::view::text(plain), "XXXXXXXXXXX… https://example.com/");
    EXPECT_EQ(plain[0].style().color, core::Color::Cyan);
    // A `url` that is not a string leaves nothing to show, so the title falls back to a fixed text
    // instead of spans.
    EXPECT_EQ(web::tools::fetch::title({{"url", 3}}).text, "Fetch");
}

TEST(Timed, RunsOnceAndThenReportsNotRun) {
    auto extension = web::Web::extension();
    EXPECT_EQ(extension.name, "web");
    auto tool = std::get<std::shared_ptr<core::extension::tool::Tool>>(extension.items.at(1).kind);
    EXPECT_EQ(tool->info().name, "web_fetch");
    core::session::Session session;
    // An offset of 0 is refused during validation, so the outcome comes without a connection being
    // tried.
    auto task = tool->invoke({{"url", "http://127.0.0.1:1/"}, {"offset", 0}}, session);
    auto first = task->advance();
    while (!first)
        first = task->advance();
    EXPECT_EQ(std::get<ToolOutcome::Failure>(first->kind).message,
              "offset must be greater than zero");
    // A task gives its outcome once. Advancing it again reports `NotRun`, with the same reason as
    // a call cancelled before its start.
    auto second = task->advance();
    EXPECT_EQ(std::get<ToolOutcome::NotRun>(second->kind).reason,
              "the call was cancelled before it started");
    // Cancelled before the first `advance`, the call does not start, so the unusable URL "x" is
    // not reported as a failure.
    auto cancelled = tool->invoke({{"url", "x"}}, session);
    cancelled->cancel();
    EXPECT_TRUE(std::holds_alternative<ToolOutcome::NotRun>(cancelled->advance()->kind));
}

}  // namespace
