// Files built to hurt the reader: deep nesting, lying counts, shared strings and the like.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "extensions/pdf/src/document/document.hpp"
#include "extensions/pdf/src/mupdf/worker.hpp"
#include "extensions/pdf/src/tools/info.hpp"
#include "extensions/pdf/src/tools/read.hpp"
#include "extensions/pdf/src/tools/render.hpp"
#include "extensions/pdf/src/tools/search.hpp"
#include "extensions/pdf/tests/fixtures.hpp"
#include "extensions/pdf/tests/tool_calls.hpp"

namespace pdf::tools {
namespace {

using nlohmann::json;
using pdf::testing::Builder;
using pdf::testing::call;
using pdf::testing::Workspace;

std::string repeated(std::string_view text, std::size_t times) {
    std::string out;
    out.reserve(text.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        out += text;
    return out;
}

std::string deflated(std::string_view data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size,
              reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()), 9);
    out.resize(size);
    return out;
}

testing::Run tool(std::string_view name) {
    if (name == "pdf_info") return &info::Info::run;
    if (name == "pdf_read") return &read::Read::run;
    if (name == "pdf_search") return &search::Search::run;
    return &render::Render::run;
}

constexpr const char* child_call = "KORVEL_PDF_CHILD_CALL";

// The peak resident memory of this process, from /proc.
std::uint64_t peak_bytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

// Run by `peak_of` in a child process: makes the call that the environment names and prints
// its peak memory and the size of its output.
TEST(HostileChild, MakesTheCallItIsGiven) {
    const char* given = std::getenv(child_call);
    if (!given) GTEST_SKIP() << "run by the memory tests in a child process";
    auto request = json::parse(given);
    auto context = *context::Context::create(request["root"].get<std::string>());
    auto called = call(tool(request["tool"].get<std::string>()), context, request["arguments"]);
    std::size_t size = 0;
    if (auto* output = std::get_if<core::session::ToolOutcome::Output>(&called.outcome.kind)) {
        for (const auto& content : output->contents) {
            if (auto* text = std::get_if<core::session::Content::Text>(&content.kind))
                size += text->text.size();
            if (auto* value = std::get_if<core::session::Content::Json>(&content.kind))
                size += value->value.dump().size();
        }
    }
    std::cout << "\nchild-result " << peak_bytes() << " " << size << " "
              << json(called.failure()).dump() << "\n";
}

struct Measured {
    std::uint64_t peak = 0;
    std::uint64_t output = 0;
    std::string failure;
};

// One call made in a child process, which reports its peak resident memory; `limits` go to
// `prlimit`, which starts the child under them.
Measured measure(const Workspace& workspace, std::string_view name, const json& arguments,
                 std::string_view limits = {}) {
    json request = {{"root", workspace.root().string()}, {"tool", name}, {"arguments", arguments}};
    auto self = std::filesystem::read_symlink("/proc/self/exe");
    auto printed = testing::run(fmt::format(
        "{}={} {}{} --gtest_filter=HostileChild.*", child_call, testing::quoted(request.dump()),
        limits.empty() ? "" : fmt::format("prlimit {} -- ", limits), testing::quoted(self)));
    Measured measured;
    auto at = printed.find("child-result ");
    if (at == std::string::npos) {
        ADD_FAILURE() << "the child printed no result: " << printed;
        return measured;
    }
    std::istringstream line(printed.substr(at + 13));
    std::string failure;
    line >> measured.peak >> measured.output;
    std::getline(line, failure);
    measured.failure = json::parse(failure).get<std::string>();
    return measured;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool measurable = false;  // the sanitizer's own memory hides the call's
#else
constexpr bool measurable = true;
#endif

// What a call may take beyond the file itself.
constexpr std::uint64_t headroom = std::uint64_t{64} << 20;

struct MemoryCase {
    std::string name;
    std::string file;
};

// Each file, opened by the tools that read every page's label, outline, fields and text.
void check_memory(const std::vector<MemoryCase>& cases) {
    if (!measurable) GTEST_SKIP() << "memory is not measured under the address sanitizer";
    Workspace workspace;
    for (const auto& c : cases) {
        auto path = workspace.write("big.pdf", c.file);
        const std::vector<std::pair<std::string, json>> calls = {
            {"pdf_info", {{"path", "big.pdf"}}},
            {"pdf_read", {{"path", "big.pdf"}, {"pages", "1"}}},
            {"pdf_read", {{"path", "big.pdf"}}},
            {"pdf_search", {{"path", "big.pdf"}, {"pattern", "x"}, {"pages", "1"}}},
        };
        for (const auto& [name, arguments] : calls) {
            auto measured = measure(workspace, name, arguments);
            EXPECT_EQ(measured.failure, "") << c.name << ": " << name;
            EXPECT_LT(measured.peak, c.file.size() + headroom)
                << c.name << ": " << name << " " << arguments.dump();
            EXPECT_LT(measured.output, 1u << 20) << c.name << ": " << name;
        }
    }
}

// One page whose contents are `content`, with the extra resources and objects `setup` adds.
std::string page_with(const std::string& content, const std::string& resources = "",
                      const std::vector<std::string>& objects = {}) {
    Builder builder;
    int contents = builder.add(testing::stream("", content));
    for (const auto& object : objects)
        builder.add(object);
    builder.page_entries(0,
                         fmt::format("/Contents {} 0 R /Resources << {} >>", contents, resources));
    return builder.build();
}

// A shading whose function nests `depth` levels of braces; objects 4 and 5.
std::string calculator(std::size_t depth) {
    std::string code = repeated("{", depth) + "0.5" + repeated("}", depth);
    return page_with("/Sh sh", "/Shading << /Sh 5 0 R >>",
                     {"<< /ShadingType 1 /ColorSpace /DeviceGray /Function 6 0 R >>",
                      testing::stream("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1]", code)});
}

// Under a limit of the address space, every tool says that memory ran out, not that the file
// may be damaged.
TEST(HostileTest, RunningOutOfMemoryIsNamedAsSuch) {
    if (!measurable) GTEST_SKIP() << "the address sanitizer reserves more than any limit allows";
    Workspace workspace;
    workspace.write("small.pdf", page_with("BT /F1 12 Tf 72 712 Td (Hello) Tj ET",
                                           "/Font << /F1 << /Type /Font /Subtype /Type1 "
                                           "/BaseFont /Helvetica >> >>"));
    const std::vector<std::pair<std::string, json>> calls = {
        {"pdf_info", {{"path", "small.pdf"}}},
        {"pdf_read", {{"path", "small.pdf"}}},
        {"pdf_search", {{"path", "small.pdf"}, {"pattern", "Hello"}}},
        {"pdf_render", {{"path", "small.pdf"}, {"pages", "1"}}},
    };
    for (const auto& [name, arguments] : calls) {
        EXPECT_EQ(measure(workspace, name, arguments).failure, "") << name;
        for (const char* limit : {"--as=150000000", "--as=160000000"})
            EXPECT_EQ(measure(workspace, name, arguments, limit).failure,
                      "not enough memory to read the PDF")
                << name << " " << limit;
    }
}

TEST(HostileTest, DeepNestingFailsTheCallAndNothingElse) {
    const std::string failed = "the PDF reader failed on the file, which may be damaged";
    struct Case {
        std::string name;
        std::string file;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"a shallow function", calculator(3), false},
        {"a function 100,000 deep", calculator(100000), true},
        {"a function 1,000,000 deep", calculator(1000000), true},
        {"arrays 100,000 deep in the contents",
         page_with(repeated("[", 100000) + repeated("]", 100000) + " pop"), false},
        {"dictionaries 100,000 deep in the contents",
         page_with("/P " + repeated("<< /A ", 100000) + "1" + repeated(" >>", 100000) + " BDC EMC"),
         false},
    };
    Workspace workspace;
    for (const auto& c : cases) {
        workspace.write("deep.pdf", c.file);
        const std::vector<std::pair<testing::Run, json>> calls = {
            {&read::Read::run, {{"path", "deep.pdf"}}},
            {&search::Search::run, {{"path", "deep.pdf"}, {"pattern", "x"}}},
            {&render::Render::run, {{"path", "deep.pdf"}, {"pages", "1"}}},
        };
        for (const auto& [run, arguments] : calls) {
            auto called = call(run, workspace.context(), arguments);
            if (c.refused) {
                EXPECT_EQ(called.failure(), failed) << c.name;
            } else {
                EXPECT_EQ(called.failure(), "") << c.name;
            }
        }
        auto info = call(&info::Info::run, workspace.context(), {{"path", "deep.pdf"}});
        EXPECT_EQ(info.failure(), c.refused ? failed : "") << c.name;
    }
}

// A page tree of `pages` pages labelled through one range with a long prefix, or through one
// range a page that all share one prefix string.
std::string labelled(int pages, std::size_t prefix, bool shared) {
    Builder builder(pages);
    std::string text = repeated("x", prefix);
    if (!shared) {
        builder.catalog = "/PageLabels << /Nums [0 << /S /D /P (" + text + ") >>] >>";
        return builder.build();
    }
    int string = builder.add("(" + text + ")");
    int range = builder.add(fmt::format("<< /S /r /P {} 0 R >>", string));
    std::string nums;
    for (int i = 0; i < pages; ++i)
        nums += fmt::format("{} {} 0 R ", i, range);
    builder.catalog = "/PageLabels << /Nums [" + nums + "] >>";
    return builder.build();
}

TEST(HostileTest, LabelsTakeMemoryAfterTheFileNotAfterItsPages) {
    check_memory({
        {"2,000 pages of one 100 KB prefix", labelled(2000, 100000, false)},
        {"20,000 ranges of one 20 KB prefix", labelled(20000, 20000, true)},
    });
}

// A file without cross-reference data, so that MuPDF looks for its objects, one of which has
// the number `number`.
std::string numbered(std::uint64_t number) {
    return fmt::format(
        "%PDF-1.7\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
        "2 0 obj << /Type /Pages /Count 1 /Kids [3 0 R] >> endobj\n"
        "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >> endobj\n"
        "{} 0 obj << /Length 0 >> endobj\ntrailer << /Root 1 0 R /Size {} >>\n%%EOF\n",
        number, number + 1);
}

TEST(HostileTest, ObjectNumbersInTheMillionsTakeMemoryAfterTheFile) {
    if (!measurable) GTEST_SKIP() << "memory is not measured under the address sanitizer";
    Workspace workspace;
    for (std::uint64_t number : {std::uint64_t{4'000'000}, std::uint64_t{8'388'000}}) {
        auto file = numbered(number);
        workspace.write("numbered.pdf", file);
        for (const auto& [name, arguments] :
             std::vector<std::pair<std::string, json>>{{"pdf_info", {{"path", "numbered.pdf"}}},
                                                       {"pdf_read", {{"path", "numbered.pdf"}}}}) {
            // MuPDF's table of millions of objects is refused at the document's allowance (a
            // few hundred bytes each would take 400 MB to 2 GB).
            auto measured = measure(workspace, name, arguments);
            EXPECT_LT(measured.peak, pdf::mupdf::allocation_limit_for(file.size()) + headroom / 4)
                << number << ": " << name;
        }
    }
    // A file with few objects still opens.
    workspace.write("numbered.pdf", numbered(1000));
    auto called = call(&info::Info::run, workspace.context(), {{"path", "numbered.pdf"}});
    EXPECT_EQ(called.failure(), "");
}

TEST(HostileTest, LabelsOfManyPagesAreFoundQuickly) {
    Workspace workspace;
    Builder builder(100000);
    builder.catalog = "/PageLabels << /Nums [0 << /S /r /P (xxxxxxxxxx) >>] >>";
    workspace.write("labels.pdf", builder.build());
    auto start = std::chrono::steady_clock::now();
    auto called = call(&read::Read::run, workspace.context(),
                       {{"path", "labels.pdf"}, {"pages", "XXXXXXXXXXMMMCMXCIX,xxxxxxxxxx99999"}});
    EXPECT_EQ(called.failure(), "");
    EXPECT_NE(called.text().find("--- Page 3999 (xxxxxxxxxxmmmcmxcix) ---"), std::string::npos);
    EXPECT_NE(called.text().find("--- Page 99999 (xxxxxxxxxx99999) ---"), std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(HostileTest, ASelectionKeepsRunsNotPages) {
    document::PageRuns runs({{5, 9}, {0, 2}, {3, 3}, {8, 12}});
    EXPECT_EQ(runs.runs(), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 3}, {5, 12}}));
    EXPECT_EQ(runs.size(), 12u);
    EXPECT_EQ(document::compact(runs), "1-4,6-13");
    EXPECT_EQ(document::compact(runs.after(5)), "7-13");
    EXPECT_EQ(runs.after(5).front(), 6u);
    EXPECT_TRUE(runs.after(12).empty());

    Workspace workspace;
    workspace.write("long.pdf", Builder(100000).build());
    auto opened = document::Document::open(workspace.context(), "long.pdf", std::nullopt);
    ASSERT_TRUE(opened);
    auto all = opened->select(std::nullopt);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->runs().size(), 1u);
    EXPECT_EQ(all->size(), 100000u);
    auto chosen = opened->select(std::string("1-,3,99999-"));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->runs().size(), 1u);
}

// One string of `size` bytes that the outline, the fields, the attachments and the document
// information all refer to, `times` times each.
std::string shared_strings(std::size_t size, int times) {
    Builder builder;
    int text = builder.add("(" + repeated("y", size) + ")");
    int outline = builder.next();
    builder.add(fmt::format("<< /Type /Outlines /First {} 0 R /Count {} >>", outline + 1, times));
    for (int i = 0; i < times; ++i) {
        int item = outline + 1 + i;
        builder.add(fmt::format("<< /Title {} 0 R /Parent {} 0 R {} >>", text, outline,
                                i + 1 < times ? fmt::format("/Next {} 0 R", item + 1) : ""));
    }
    std::string fields, files;
    for (int i = 0; i < times; ++i) {
        int field = builder.add(fmt::format("<< /FT /Tx /T {} 0 R /V {} 0 R >>", text, text));
        fields += fmt::format("{} 0 R ", field);
        files +=
            fmt::format("({:04}) << /Type /Filespec /UF {} 0 R /Desc {} 0 R >> ", i, text, text);
    }
    builder.catalog = fmt::format(
        "/Outlines {} 0 R /AcroForm << /Fields [{}] >> /Names << /EmbeddedFiles << /Names [{}] "
        ">> >>",
        outline, fields, files);
    builder.trailer = fmt::format("/Info << /Title {} 0 R /Subject {} 0 R >>", text, text);
    return builder.build();
}

TEST(HostileTest, OneLongStringReferredToOftenIsCutWhereverItShows) {
    Workspace workspace;
    workspace.write("strings.pdf", shared_strings(2 << 20, 51));
    auto result = call(&info::Info::run, workspace.context(), {{"path", "strings.pdf"}}).json();
    const std::string cut = repeated("y", 4000) + "\u2026";
    EXPECT_EQ(result["metadata"]["title"], cut);
    EXPECT_EQ(result["metadata"]["subject"], cut);
    ASSERT_EQ(result["outline"].size(), 51u);
    EXPECT_EQ(result["outline"][50]["title"], cut);
    ASSERT_EQ(result["fields"].size(), 51u);
    EXPECT_EQ(result["fields"][0]["name"], cut);
    EXPECT_EQ(result["fields"][0]["value"], cut);
    ASSERT_EQ(result["attachments"].size(), 50u);
    EXPECT_EQ(result["attachments"][49]["name"], cut);
    EXPECT_EQ(result["attachments"][49]["description"], cut);
    EXPECT_LT(result.dump().size(), std::size_t{2} << 20);

    check_memory(
        {{"one 2 MB string referred to 51 times from everywhere", shared_strings(2 << 20, 51)}});
}

// Text of `glyphs` characters on one page, compressed.
std::string crowded(std::size_t glyphs) {
    Builder builder;
    std::string line = "(" + repeated("x", 999) + ") Tj\n";
    std::string content = "BT /F1 1 Tf 10 10 Td\n" + repeated(line, glyphs / 999) + "ET";
    int contents = builder.add(testing::stream("/Filter /FlateDecode", deflated(content)));
    int font = builder.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    builder.page_entries(
        0, fmt::format("/Contents {} 0 R /Resources << /Font << /F1 {} 0 R >> >>", contents, font));
    return builder.build();
}

TEST(HostileTest, APageReadsAtMostAHundredThousandCharacters) {
    Workspace workspace;
    workspace.write("crowded.pdf", crowded(120000));
    auto read = call(&read::Read::run, workspace.context(), {{"path", "crowded.pdf"}});
    EXPECT_NE(read.text().find("(This page draws more than 100,000 characters; only the first "
                               "ones are read.)"),
              std::string::npos);
    auto search =
        call(&search::Search::run, workspace.context(), {{"path", "crowded.pdf"}, {"pattern", "z"}})
            .json();
    EXPECT_NE(search["message"].get<std::string>().find(
                  "Page `1` draws more than 100,000 characters; only the first ones are "
                  "searched."),
              std::string::npos)
        << search["message"];

    check_memory({{"2,000,000 characters on a page", crowded(2000000)}});
}

TEST(HostileTest, APageCountIsNeverMoreThanTheTreeHolds) {
    Workspace workspace;
    Builder builder;
    builder.count = "300000000";
    auto file = builder.build();
    workspace.write("lying.pdf", file);
    auto result = call(&info::Info::run, workspace.context(), {{"path", "lying.pdf"}}).json();
    EXPECT_EQ(result["pages"], 1);
    auto read = call(&read::Read::run, workspace.context(), {{"path", "lying.pdf"}});
    EXPECT_EQ(read.meta().substr(0, 11), "page 1 of 1");

    check_memory({{"a tree of one page that claims 300,000,000", file}});
}

// A page and a node of the page tree that is its own kid.
std::string looped() {
    Builder builder(1);
    int node = builder.next();
    builder.add(fmt::format("<< /Type /Pages /Kids [{} 0 R] /Count 2 >>", node));
    builder.kids = fmt::format("{} 0 R", node);
    builder.count = "3";
    return builder.build();
}

// One page under `depth` nodes.
std::string deep(int depth) {
    Builder builder(0);
    int first = builder.next();
    for (int i = 0; i < depth; ++i) {
        int parent = i == 0 ? 2 : first + i - 1;
        builder.add(fmt::format("<< /Type /Pages /Parent {} 0 R /Kids [{} 0 R] /Count 1 >>", parent,
                                first + i + 1));
    }
    builder.add(
        fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 612 792] >>", first + depth - 1));
    builder.kids = fmt::format("{} 0 R", first);
    builder.count = "1";
    return builder.build();
}

TEST(HostileTest, PagesThatDoNotLoadAreReportedAsDamaged) {
    struct Case {
        std::string name;
        std::string file;
        std::string pages;         // those that do not load
        std::string without_text;  // those that load, and have none
    };
    const std::vector<Case> cases = {
        {"a node that is its own kid", looped(), "2", "1"},
        {"a page under 10,000 nodes", deep(10000), "1", ""},
    };
    Workspace workspace;
    for (const auto& c : cases) {
        workspace.write("damaged.pdf", c.file);
        auto read = call(&read::Read::run, workspace.context(), {{"path", "damaged.pdf"}});
        EXPECT_NE(read.text().find(fmt::format("--- Page {} ---\n(This page cannot be read, since "
                                               "the PDF reader failed on it; the file may be "
                                               "damaged.)",
                                               c.pages)),
                  std::string::npos)
            << c.name << ": " << read.text();

        auto info = call(&info::Info::run, workspace.context(), {{"path", "damaged.pdf"}}).json();
        EXPECT_NE(info["message"].get<std::string>().find(
                      fmt::format("Page `{}` cannot be read, since the PDF reader failed on it; "
                                  "the file may be damaged.",
                                  c.pages)),
                  std::string::npos)
            << c.name << ": " << info.dump();
        EXPECT_EQ(info.value("pagesWithoutText", ""), c.without_text) << c.name;
        for (const auto& size : info.value("pageSizes", json::array()))
            EXPECT_TRUE(size["width"].is_number()) << c.name << ": " << size.dump();

        auto search = call(&search::Search::run, workspace.context(),
                           {{"path", "damaged.pdf"}, {"pattern", "x"}})
                          .json();
        EXPECT_NE(search["message"].get<std::string>().find(fmt::format(
                      "Page `{}` cannot be searched, since the PDF reader failed on it", c.pages)),
                  std::string::npos)
            << c.name << ": " << search.dump();
    }
}

TEST(HostileTest, InfoOnFiftyThousandPages) {
    Workspace workspace;
    workspace.write("long.pdf", Builder(50000).build());
    auto start = std::chrono::steady_clock::now();
    auto called = call(&info::Info::run, workspace.context(), {{"path", "long.pdf"}});
    EXPECT_EQ(called.failure(), "");
    EXPECT_EQ(called.json()["pages"], 50000);
    EXPECT_EQ(called.json()["pageSizes"][0]["pages"], "1-50000");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// The processor time this process has taken so far, from /proc.
std::chrono::milliseconds processor_time() {
    std::ifstream stat("/proc/self/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(all.substr(all.rfind(')') + 2));
    std::string field;
    std::uint64_t user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) user = std::stoull(field);
        if (i == 15) system = std::stoull(field);
    }
    return std::chrono::milliseconds((user + system) * 10);
}

// A stream of `blocks` × 64 KiB of spaces, compressed twice: a few KB that decode for long.
std::string bomb(std::size_t blocks) {
    std::string spaces(64 << 10, ' ');
    z_stream z{};
    deflateInit(&z, 9);
    std::string block(1024, '\0');
    z.next_in = reinterpret_cast<Bytef*>(spaces.data());
    z.avail_in = static_cast<uInt>(spaces.size());
    z.next_out = reinterpret_cast<Bytef*>(block.data());
    z.avail_out = static_cast<uInt>(block.size());
    deflate(&z, Z_FULL_FLUSH);
    block.resize(block.size() - z.avail_out);
    deflateEnd(&z);
    // The zlib header, the block again and again, an empty last block; the checksum is wrong,
    // which the reader finds only at the end.
    std::string inner = block.substr(0, 2) + repeated(block.substr(2), blocks) +
                        std::string("\x03\x00\x00\x00\x00\x01", 6);
    return deflated(inner);
}

TEST(HostileTest, NoWorkGoesOnAfterACallIsStopped) {
    struct Case {
        std::string name;
        std::string file;
        testing::Run run;
        json arguments;
        bool refused = false;  // as a file that cannot be read safely
    };
    Builder paths;
    std::string content = repeated("10 10 m 20 20 l 30 10 l h f\n", 1000000);
    paths.page_entries(
        0, fmt::format("/Contents {} 0 R",
                       paths.add(testing::stream("/Filter /FlateDecode", deflated(content)))));
    Builder bombed;
    bombed.page_entries(0, fmt::format("/Contents {} 0 R",
                                       bombed.add(testing::stream(
                                           "/Filter [/FlateDecode /FlateDecode]", bomb(1 << 19)))));
    Builder tripled;
    tripled.page_entries(
        0, fmt::format("/Contents {} 0 R",
                       tripled.add(testing::stream("/Filter [/FlateDecode /Fl /FlateDecode]",
                                                   deflated(bomb(1 << 19))))));
    const std::vector<Case> cases = {
        {"32 GB of spaces compressed three times",
         tripled.build(),
         &read::Read::run,
         {{"path", "slow.pdf"}},
         true},
        {"a million paths rendered",
         paths.build(),
         &render::Render::run,
         {{"path", "slow.pdf"}, {"pages", "1"}}},
        {"a million paths read", paths.build(), &read::Read::run, {{"path", "slow.pdf"}}},
        {"32 GB of spaces read", bombed.build(), &read::Read::run, {{"path", "slow.pdf"}}},
    };
    Workspace workspace;
    auto context = workspace.context().with_limit(std::chrono::milliseconds(500));
    for (const auto& c : cases) {
        workspace.write("slow.pdf", c.file);
        auto called = call(c.run, context, c.arguments);
        auto failure = called.failure();
        EXPECT_EQ(failure, c.refused ? "the PDF reader failed on the file, which may be damaged"
                                     : "the call was stopped after 1 seconds, since reading the "
                                       "file took too long; it may be damaged, or select fewer "
                                       "pages")
            << c.name;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        auto settled = processor_time();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        EXPECT_LT(processor_time() - settled, std::chrono::milliseconds(200)) << c.name;
    }
}

}  // namespace
}  // namespace pdf::tools
