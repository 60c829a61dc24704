// Fuzzes the four PDF tools on whole files: the input is written to a PDF in a workspace and
// read with one of `pdf_info`, `pdf_read`, `pdf_search` and `pdf_render` of page 1 (chosen by
// the input's size), run as a call runs it (on a worker with the tools' own stack) under a
// deadline of 0.3 s. Invariants: no fault (the sanitizers also see MuPDF's); a call gives an
// output or a failure with a message, and throws nothing but the deadline's own stop;
// `pdf_info` gives one JSON object; `pdf_read` one text within twice its character cap;
// `pdf_render` PNG images of at most its bytes per image; `pdf_search` no files. The deadline
// covers all the work: a call ends at most 1.5 s after it.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/channel.hpp"
#include "extensions/pdf/src/context.hpp"
#include "extensions/pdf/src/limit.hpp"
#include "extensions/pdf/src/tools/common.hpp"
#include "extensions/pdf/src/tools/info.hpp"
#include "extensions/pdf/src/tools/read.hpp"
#include "extensions/pdf/src/tools/render.hpp"
#include "extensions/pdf/src/tools/search.hpp"
#include "platform/thread.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace pdf;
using json = nlohmann::json;

[[noreturn]] void broken(std::string_view what) {
    std::fprintf(stderr, "broken invariant: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

void require(bool holds, std::string_view what) {
    if (!holds) broken(what);
}

// A folder in memory where there is one: a file written to disk for every input is slow.
stdfs::path scratch() {
    std::error_code error;
    if (stdfs::is_directory("/dev/shm", error)) return "/dev/shm";
    return stdfs::temp_directory_path();
}

// The workspace of the program's life: one folder, removed at exit.
struct Workspace {
    stdfs::path root;
    context::Context context;

    static Workspace make() {
        auto root = scratch() /
                    ("korvel-pdf-fuzz-" +
                     std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        stdfs::create_directories(root);
        auto context = context::Context::create(root);
        if (!context) broken("no workspace");
        return Workspace{root, *context};
    }
    ~Workspace() {
        std::error_code ignored;
        stdfs::remove_all(root, ignored);
    }
};

Workspace& workspace() {
    static Workspace shared = Workspace::make();
    return shared;
}

std::size_t characters(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80;
    return n;
}

// A call's deadline, and how long it may go on past it: its checks come between steps of the
// work, and MuPDF's set-up of a damaged file's objects checks none.
constexpr std::chrono::milliseconds limit{300};
constexpr std::chrono::milliseconds overrun{1500};

using Run = tools::Value (*)(const context::Context&, const json&, const limit::Deadline&);

// Runs one call's work on a worker with the tools' stack and waits for it to end (however long:
// the driver's bound catches work that goes on past the deadline).
tools::Value call(Run run, const json& arguments) {
    using Message = std::variant<tools::Value, std::string>;
    auto [sender, receiver] = core::channel<Message>();
    const auto& context = workspace().context;
    bool started = platform::thread::start_detached(
        limit::worker_stack, [&, sender = std::move(sender)]() mutable {
            limit::Deadline deadline(limit::Clock::now(), limit);
            try {
                sender.send(Message(std::in_place_index<0>, run(context, arguments, deadline)));
            } catch (const limit::Expired&) {
                sender.send(Message(std::in_place_index<0>, std::unexpected("expired")));
            } catch (const std::exception& error) {
                sender.send(Message(std::in_place_index<1>, error.what()));
            } catch (...) {
                sender.send(Message(std::in_place_index<1>, "an exception of another kind"));
            }
        });
    if (!started) broken("no worker");
    auto start = limit::Clock::now();
    auto message = receiver.recv();
    if (!message) broken("the worker sent nothing");
    if (limit::Clock::now() - start > limit + overrun)
        broken("a call that went on past its deadline: " + arguments.dump());
    if (message->index() == 1)
        broken("a call threw " + std::get<1>(*message) + " for " + arguments.dump());
    return std::get<0>(std::move(*message));
}

// The output's contents, or none for a failure (which has a message).
const std::vector<core::session::Content>* contents(const tools::Value& value) {
    if (!value) {
        require(!value.error().empty(), "a failure without a message");
        return nullptr;
    }
    return &value->contents;
}

void check_info(const tools::Value& value) {
    auto* found = contents(value);
    if (!found) return;
    require(found->size() == 1, "pdf_info gives one content");
    auto* object = std::get_if<core::session::Content::Json>(&found->front().kind);
    require(object && object->value.is_object(), "pdf_info gives a JSON object");
}

void check_read(const tools::Value& value) {
    auto* found = contents(value);
    if (!found) return;
    require(found->size() == 1, "pdf_read gives one content");
    auto* text = std::get_if<core::session::Content::Text>(&found->front().kind);
    require(text != nullptr, "pdf_read gives text");
    require(characters(text->text) <= 2 * tools::read::character_cap,
            "pdf_read stays within its cap");
}

void check_search(const tools::Value& value) {
    auto* found = contents(value);
    if (!found) return;
    for (const auto& content : *found)
        require(!std::holds_alternative<core::session::File>(content.kind),
                "pdf_search gives no files");
}

void check_render(const tools::Value& value) {
    auto* found = contents(value);
    if (!found) return;
    constexpr std::string_view signature = "\x89PNG\r\n\x1a\n";
    for (const auto& content : *found) {
        auto* file = std::get_if<core::session::File>(&content.kind);
        if (!file) continue;
        require(file->media_type == "image/png", "pdf_render gives PNG images");
        require(file->data.size() >= signature.size() &&
                    std::string_view(reinterpret_cast<const char*>(file->data.data()),
                                     signature.size()) == signature,
                "a PNG image starts with its signature");
        require(file->data.size() <= tools::render::image_bytes,
                "pdf_render's images stay within their bytes");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& space = workspace();
    {
        std::ofstream out(space.root / "input.pdf", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out) broken("cannot write the input");
    }
    // The tool and its options vary with the input's size, so that every one is tried: each
    // input runs one call, since MuPDF's set-up of a damaged file's objects, which no deadline
    // interrupts, can take a second under the sanitizers.
    bool markdown = size & 4;
    bool layout = size & 8;
    bool grid = size & 4;
    switch (size % 4) {
        case 0:
            check_info(call(&tools::info::Info::run, {{"path", "input.pdf"}}));
            break;
        case 1:
            check_read(call(&tools::read::Read::run,
                            {{"path", "input.pdf"}, {"markdown", markdown}, {"layout", layout}}));
            break;
        case 2:
            check_search(call(&tools::search::Search::run,
                              {{"path", "input.pdf"}, {"pattern", size & 4 ? "e" : "[a-z]+ \\w"}}));
            break;
        default:
            check_render(
                call(&tools::render::Render::run,
                     {{"path", "input.pdf"}, {"pages", "1"}, {"grid", grid}, {"maxSize", 400}}));
            break;
    }
    return 0;
}
