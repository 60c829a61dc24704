#include "tui/src/image/clipboard.hpp"

#include <array>
#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "core/json/utf8.hpp"
#include "core/text.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"
#include "tui/src/image/image.hpp"

namespace tui::image::clipboard {

namespace {

namespace stdfs = std::filesystem;
namespace process = platform::process;

// A program that prints the clipboard's image, and the variable that says its display is there.
struct Reader {
    std::string_view program;
    std::vector<std::string> arguments;
    std::string_view display;
    bool hex;  // prints the bytes as hexadecimal digits rather than raw
};

// Never destroyed: a clipboard thread may still read it while the program exits.
const std::array<Reader, 2>& readers() {
    static const auto* table = new std::array<Reader, 2>{{
        {"wl-paste", {"--type", "image/png"}, "WAYLAND_DISPLAY", false},
        {"xclip", {"-selection", "clipboard", "-t", "image/png", "-o"}, "DISPLAY", false},
    }};
    return *table;
}

// xclip waits for as long as the selection's owner does not answer.
constexpr auto time_limit = std::chrono::seconds(5);

constexpr std::string_view no_image = "The clipboard holds no image";

std::string needs_a_reader() {
    std::string names;
    for (const auto& reader : readers()) {
        if (!names.empty()) names += " or ";
        names += fmt::format("`{}`", reader.program);
    }
    return fmt::format("Pasting images needs {}", names);
}

// The executable file of that name in an absolute PATH folder; relative and empty entries are
// skipped, so that a file in the workspace cannot stand in for the program.
std::optional<stdfs::path> find_program(std::string_view name) {
    auto path = platform::env::get("PATH");
    if (!path) return std::nullopt;
    std::string_view rest = *path;
    for (;;) {
        auto end = rest.find(':');
        stdfs::path folder(std::string(rest.substr(0, end)));
        if (folder.is_absolute()) {
            auto candidate = folder / name;
            std::error_code code;
            auto status = stdfs::status(candidate, code);
            auto executable =
                stdfs::perms::owner_exec | stdfs::perms::group_exec | stdfs::perms::others_exec;
            if (!code && stdfs::is_regular_file(status) &&
                (status.permissions() & executable) != stdfs::perms::none) {
                return candidate;
            }
        }
        if (end == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(end + 1);
    }
}

Result read(const Reader& reader, const stdfs::path& program) {
    process::Command command{program,
                             reader.arguments,
                             {},
                             std::nullopt,
                             process::Stdio::Null,
                             process::Stdio::Pipe,
                             process::Stdio::Null};
    auto child = process::Child::spawn(command);
    if (!child) {
        if (child.error() == std::errc::no_such_file_or_directory) return needs_a_reader();
        return fmt::format("Cannot read the clipboard with `{}`: {}", reader.program,
                           child.error().message());
    }
    // Leaving early destroys the child, which kills its process group and reaps it.
    auto deadline = process::Clock::now() + time_limit;
    std::string output;
    std::array<char, 64 * 1024> buffer;
    for (;;) {
        auto got = child->output->read(buffer, deadline);
        if (!got) return std::string(no_image);
        if (*got == 0) break;
        output.append(buffer.data(), *got);
        if (output.size() > max_size) return std::string(no_image);
    }
    auto status = child->wait(deadline);
    if (!status || !status->success()) return std::string(no_image);
    std::optional<std::vector<std::uint8_t>> bytes;
    if (reader.hex) {
        bytes = decode_hex(core::json::utf8::lossy(output));
    } else {
        bytes.emplace(output.begin(), output.end());
    }
    if (!bytes) return std::string(no_image);
    if (auto image = file(std::move(*bytes))) return std::move(*image);
    return std::string(no_image);
}

}  // namespace

Result clipboard() {
    for (const auto& reader : readers()) {
        if (!platform::env::get(reader.display)) continue;
        if (auto program = find_program(reader.program)) return read(reader, *program);
    }
    return needs_a_reader();
}

std::optional<std::vector<std::uint8_t>> decode_hex(std::string_view text) {
    text = core::text::trim(text);
    // '«data ', a four-character type code, the digits and '»'
    constexpr std::string_view open = "\u00abdata ";
    constexpr std::string_view close = "\u00bb";
    constexpr std::size_t header = open.size() + 4;
    if (text.starts_with(open) && text.ends_with(close)) {
        if (text.size() <= header + close.size()) return std::nullopt;
        text = text.substr(header, text.size() - header - close.size());
    }
    std::string digits;
    for (char c : text) {
        if (c != '-') digits += c;
    }
    if (digits.empty() || digits.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(digits.size() / 2);
    for (std::size_t at = 0; at < digits.size(); at += 2) {
        int high = hex_digit(digits[at]);
        int low = hex_digit(digits[at + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

}  // namespace tui::image::clipboard
