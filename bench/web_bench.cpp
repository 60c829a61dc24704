// The web tools against their peers: the Markdown of the first 1 MiB of Node.js's all.html
// beside gumbo's own parse of it (target at most 1.3x); 1,000,000 nested divisions (5 MiB)
// converted within 2 s and 64 MiB; sibling selectors over 100,000 list items; web_fetch of a
// 5 MiB page over loopback
// beside `curl -s` plus that conversion (at most 1.2x); and saveTo of 100 MiB beside
// `curl -s -o` (at most 1.2x) with at most 16 MiB of extra peak memory; and what gumbo makes
// for each byte of flat pages and of re-opened formatting elements, beside the tree's budget;
// and the peak memory of converting each of those shapes as a 5 MiB page (target within 32x).
#include <fmt/core.h>
#include <gumbo.h>
#include <httplib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/child_timing.hpp"
#include "bench/statistics.hpp"
#include "extensions/web/src/convert/document.hpp"
#include "extensions/web/src/html/tree.hpp"
#include "extensions/web/src/tools/fetch/fetch.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"

namespace {

using child_timing::command;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const fs::path node_page = "/usr/share/doc/nodejs/api/all.html";

double best_ms(int runs, const std::function<void()>& work) {
    double fastest = 1e300;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        work();
        fastest = std::min(fastest,
                           std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return fastest;
}

double wall_ms(const platform::process::Command& command) {
    auto start = Clock::now();
    auto child = platform::process::Child::spawn(command);
    if (!child) return -1;
    std::array<char, 4096> buffer{};
    while (true) {
        auto got = child->output->read(buffer, Clock::now() + 120s);
        if (!got || *got == 0) break;
    }
    auto status = child->wait(Clock::now() + 120s);
    if (!status || !status->success()) return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median_ms(const platform::process::Command& command, int rounds) {
    wall_ms(command);
    std::vector<double> walls;
    for (int i = 0; i < rounds; ++i)
        walls.push_back(wall_ms(command));
    return statistics::median(std::move(walls));
}

// Peak resident memory of one run in bytes, as GNU time reports it.
double peak_bytes(const platform::process::Command& measured, const fs::path& report) {
    std::vector<std::string> arguments{"-f", "%M", "-o", report.string(),
                                       measured.program.string()};
    arguments.insert(arguments.end(), measured.arguments.begin(), measured.arguments.end());
    if (wall_ms(command("/usr/bin/time", arguments)) < 0) return -1;
    std::ifstream in(report);
    double kib = 0;
    if (!(in >> kib)) return -1;
    return kib * 1024;
}

std::string head_of(const fs::path& path, std::size_t size) {
    std::ifstream in(path, std::ios::binary);
    std::string out(size, '\0');
    in.read(out.data(), static_cast<std::streamsize>(size));
    out.resize(static_cast<std::size_t>(in.gcount()));
    return out;
}

web::tools::fetch::Parameters parameters(std::string url) {
    web::tools::fetch::Parameters p;
    p.url = std::move(url);
    return p;
}

// The child of the saveTo figures: one save, its outcome as the exit status.
int save(const std::string& url, const std::string& root, const std::string& name) {
    auto p = parameters(url);
    p.saveTo = name;
    core::Spans details;
    auto outcome = web::tools::fetch::Fetch::execute(p, fs::path(root), details);
    return std::holds_alternative<core::session::ToolOutcome::Output>(outcome.kind) ? 0 : 1;
}

// The child of the nesting figures: a page of a million nested divisions in Markdown.
int deep() {
    std::string page;
    page.reserve(5 << 20);
    for (int i = 0; i < 1000000; ++i)
        page += "<div>";
    page += "deepest";
    auto document = web::convert::Document::from("text/html", page);
    auto text = document->render(web::convert::Format::Markdown);
    return text && *text == "deepest" ? 0 : 1;
}

// The blocks and bytes that gumbo holds at most while it parses a page, each block counted with
// the tree's header of 32 bytes.
struct Held {
    std::size_t blocks = 0, bytes = 0, most_blocks = 0, most_bytes = 0;
};

void* held_allocate(void* user, std::size_t size) {
    auto& held = *static_cast<Held*>(user);
    auto* block = static_cast<std::size_t*>(std::malloc(sizeof(std::max_align_t) * 2 + size));
    *block = size + 32;
    held.blocks += 1;
    held.bytes += *block;
    held.most_blocks = std::max(held.most_blocks, held.blocks);
    held.most_bytes = std::max(held.most_bytes, held.bytes);
    return reinterpret_cast<char*>(block) + sizeof(std::max_align_t) * 2;
}

void held_release(void* user, void* pointer) {
    if (!pointer) return;
    auto& held = *static_cast<Held*>(user);
    auto* block =
        reinterpret_cast<std::size_t*>(static_cast<char*>(pointer) - sizeof(std::max_align_t) * 2);
    held.blocks -= 1;
    held.bytes -= *block;
    std::free(block);
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// A page of `piece` repeated after `head`, to about `size` bytes.
std::string filled(const std::string& head, std::string_view piece, std::size_t size) {
    return head + repeated(piece, (size - std::min(size, head.size())) / piece.size());
}

const std::vector<std::string> shape_names = {"table rows without end tags",
                                              "empty paragraphs",
                                              "<br> with 26 attributes",
                                              "<br> with 10 bare attributes",
                                              "<p>x lines",
                                              "400 equal <b> re-opened",
                                              "400 differing <b> re-opened",
                                              "400 unclosed differing <b>, then paragraphs"};

// The page of the shape `shape_names[index]`, at about `size` bytes: the per-byte figures'
// shapes, and paragraphs after unclosed tags.
std::string shape_page(std::size_t index, std::size_t size) {
    std::string attributes, differing;
    for (char c = 'a'; c <= 'z'; ++c)
        attributes += std::string(" ") + c + "=1";
    for (int i = 0; i < 400; ++i)
        differing += "<b class=x" + std::to_string(i) + ">";
    switch (index) {
        case 0:
            return filled("<table>", "<tr><td>1<td>2\n", size);
        case 1:
            return filled("", "<p>", size);
        case 2:
            return filled("", "<br" + attributes + ">", size);
        case 3:
            return filled("", "<br a b c d e f g h i j>", size);
        case 4:
            return filled("", "<p>x\n", size);
        case 5:
            return filled("<p>" + repeated("<b id=i>", 400) + "</p>", "<div>x</div>", size);
        case 6:
            return filled("<p>" + differing + "</p>", "<div>x</div>", size);
        default:
            return filled("<p>" + differing + "</p>",
                          "<p>A paragraph of an ordinary page, with enough words in it to be read "
                          "as one, and a second sentence after the first.</p>",
                          size);
    }
}

const std::size_t shape_size = std::size_t{5} << 20;

// The child of the shape figures: one shape as a 5 MiB page in Markdown; 0 when it converts.
int shape(const std::string& name) {
    auto found = std::find(shape_names.begin(), shape_names.end(), name);
    if (found == shape_names.end()) return 2;
    auto document = web::convert::Document::from(
        "text/html", shape_page(static_cast<std::size_t>(found - shape_names.begin()), shape_size));
    auto text = document->render(web::convert::Format::Markdown);
    if (!text) fmt::print(stderr, "{}\n", text.error().message());
    return text ? 0 : 1;
}

void shape_peaks(const fs::path& self) {
    fmt::print("Each shape as a 5 MiB page in Markdown, peak resident (target within 32x):\n");
    fs::path report = fs::temp_directory_path() / "korvel-web-bench-shape.txt";
    for (std::size_t i = 0; i < shape_names.size(); ++i) {
        double page = static_cast<double>(shape_page(i, shape_size).size());
        double peak = peak_bytes(command(self, {"--shape", shape_names[i]}), report);
        if (peak < 0)
            fmt::print("  {}: DOES NOT CONVERT\n", shape_names[i]);
        else
            fmt::print("  {}: {:.0f} MiB, {:.1f}x the page\n", shape_names[i], peak / (1 << 20),
                       peak / page);
    }
    fs::remove(report);
}

void per_byte() {
    std::string attributes, differing;
    for (char c = 'a'; c <= 'z'; ++c)
        attributes += std::string(" ") + c + "=1";
    for (int i = 0; i < 400; ++i)
        differing += "<b id=" + std::to_string(i) + ">";
    const std::vector<std::pair<std::string, std::string>> pages = {
        {"table rows without end tags", "<table>" + repeated("<tr><td>1<td>2\n", 100000)},
        {"empty paragraphs", repeated("<p>", 300000)},
        {"<br> with 26 attributes", repeated("<br" + attributes + ">", 20000)},
        {"<br> with 10 bare attributes", repeated("<br a b c d e f g h i j>", 20000)},
        {"<p>x lines", repeated("<p>x\n", 200000)},
        {"400 equal <b> re-opened",
         "<p>" + repeated("<b id=i>", 400) + "</p>" + repeated("<div>x</div>", 30000)},
        {"400 differing <b> re-opened",
         "<p>" + differing + "</p>" + repeated("<div>x</div>", 3000)},
    };
    fmt::print("What gumbo holds per byte of HTML (budget: {} pieces and {} bytes per byte):\n",
               web::html::tree_pieces_per_byte, web::html::tree_memory_per_byte);
    for (const auto& [name, page] : pages) {
        Held held;
        GumboOptions options = kGumboDefaultOptions;
        options.allocator = held_allocate;
        options.deallocator = held_release;
        options.userdata = &held;
        options.max_errors = 0;
        GumboOutput* out = gumbo_parse_with_options(&options, page.data(), page.size());
        gumbo_destroy_output(&options, out);
        fmt::print("  {}: {:.2f} pieces, {:.1f} bytes\n", name,
                   static_cast<double>(held.most_blocks) / page.size(),
                   static_cast<double>(held.most_bytes) / page.size());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--save") return save(argv[2], argv[3], argv[4]);
    if (argc == 2 && std::string(argv[1]) == "--deep") return deep();
    if (argc == 3 && std::string(argv[1]) == "--shape") return shape(argv[2]);
    if (argc == 2 && std::string(argv[1]) == "--per-byte") {
        per_byte();
        return 0;
    }
    auto self = platform::process::current_executable();
    if (!self || !fs::exists(node_page)) {
        fmt::print(stderr, "needs {} (the nodejs package's documentation)\n", node_page.string());
        return 1;
    }
    for (const char* proxy : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"})
        platform::env::set(proxy, std::nullopt);

    // 1. Conversion beside gumbo's own parse (with its default options, and its tree freed).
    std::string mebibyte = head_of(node_page, 1 << 20);
    double gumbo = best_ms(15, [&] {
        GumboOutput* out =
            gumbo_parse_with_options(&kGumboDefaultOptions, mebibyte.data(), mebibyte.size());
        gumbo_destroy_output(&kGumboDefaultOptions, out);
    });
    double markdown = best_ms(15, [&] {
        auto document = web::convert::Document::from("text/html", mebibyte);
        auto text = document->render(web::convert::Format::Markdown);
    });
    fmt::print(
        "Markdown of 1 MiB of all.html: {:.1f} ms ({:.1f} MB/s); gumbo's parse: {:.1f} ms "
        "({:.1f} MB/s); ratio {:.2f} (target at most 1.3)\n",
        markdown, mebibyte.size() / markdown / 1000, gumbo, mebibyte.size() / gumbo / 1000,
        markdown / gumbo);

    // 2. Deep nesting, in a process of its own for its peak memory.
    fs::path reports = fs::temp_directory_path() / "korvel-web-bench-deep.txt";
    double deep_ms = median_ms(command(*self, {"--deep"}), 3);
    double deep_peak = peak_bytes(command(*self, {"--deep"}), reports);
    fs::remove(reports);
    fmt::print(
        "1,000,000 nested divisions (5 MiB) to Markdown: {:.0f} ms (target at most 2000), peak "
        "resident {:.1f} MiB (target at most 64)\n",
        deep_ms, deep_peak / (1 << 20));

    // 3. Sibling selectors over 100,000 list items (1.3 MiB): each finds its matches once.
    std::string items = "<ul><li class=x>first</li>";
    for (int i = 0; i < 100000; ++i)
        items += "<li>item</li>";
    items += "</ul>";
    for (const char* selector : {"li.x ~ li", "li:nth-child(2)", "li:nth-last-of-type(3)"}) {
        web::convert::Document list{items, true};
        double ms = best_ms(3, [&] { auto selected = list.select(selector); });
        fmt::print("selector {} over 100,000 siblings: {:.0f} ms\n", selector, ms);
    }

    // 4. A 5 MiB page over loopback.
    std::string page = head_of(node_page, 5 << 20);
    const std::size_t big = std::size_t{100} << 20;
    httplib::Server server;
    server.Get("/page", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(page, "text/html; charset=utf-8");
    });
    server.Get("/big", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(big, "application/octet-stream",
                                 [](std::size_t, std::size_t length, httplib::DataSink& sink) {
                                     static const std::string block(1 << 16, 'x');
                                     sink.write(block.data(), std::min(length, block.size()));
                                     return true;
                                 });
    });
    server.Get("/small", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(1024, 's'), "application/octet-stream");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::sleep_for(1ms);
    auto url = [&](const char* path) { return fmt::format("http://127.0.0.1:{}{}", port, path); };

    // The loopback server would compress for us (and take its time at it) but not for curl,
    // which asks for no encoding: both get the same bytes.
    auto page_call = parameters(url("/page"));
    page_call.headers = {{"Accept-Encoding", "identity"}};
    // Taken in turns, so that both see the same load of the machine.
    double fetch = 1e300, conversion = 1e300;
    for (int round = 0; round < 9; ++round) {
        fetch = std::min(fetch, best_ms(1, [&] {
                             core::Spans details;
                             web::tools::fetch::Fetch::execute(page_call, std::nullopt, details);
                         }));
        conversion = std::min(conversion, best_ms(1, [&] {
                                  auto document = web::convert::Document::from("text/html", page);
                                  auto text = document->render(web::convert::Format::Markdown);
                              }));
    }
    double curl = median_ms(command("curl", {"-s", "-o", "/dev/null", url("/page")}), 7);
    fmt::print(
        "web_fetch of a 5 MiB page: {:.1f} ms; curl -s {:.1f} ms + conversion {:.1f} ms; ratio "
        "{:.2f} (target at most 1.2)\n",
        fetch, curl, conversion, fetch / (curl + conversion));

    // 5. 100 MiB saved to a file.
    fs::path root = fs::temp_directory_path() / fmt::format("korvel-web-bench-{}", port);
    fs::create_directories(root);
    double ours = median_ms(command(*self, {"--save", url("/big"), root.string(), "big.bin"}), 5);
    double curl_save =
        median_ms(command("curl", {"-s", "-o", (root / "curl.bin").string(), url("/big")}), 5);
    double peak = peak_bytes(command(*self, {"--save", url("/big"), root.string(), "big.bin"}),
                             root / "peak.txt");
    double baseline = peak_bytes(
        command(*self, {"--save", url("/small"), root.string(), "small.bin"}), root / "base.txt");
    bool whole = fs::file_size(root / "big.bin") == big;
    fmt::print(
        "saveTo of 100 MiB: {:.1f} ms; curl -s -o {:.1f} ms; ratio {:.2f} (target at most 1.2); "
        "peak {:.1f} MiB, {:.1f} MiB more than saving 1 KiB (target at most 16){}\n",
        ours, curl_save, ours / curl_save, peak / (1 << 20), (peak - baseline) / (1 << 20),
        whole ? "" : "; THE FILE IS NOT WHOLE");

    server.stop();
    serving.join();
    fs::remove_all(root);

    // 6. What the parser makes per byte, flat pages beside the re-opening bomb.
    per_byte();
    // 7. Those shapes at 5 MiB through the whole conversion, each in a process of its own.
    shape_peaks(*self);
    return 0;
}
