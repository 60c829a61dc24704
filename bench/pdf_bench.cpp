// Opening PDFs: the wall time of opening a 216-page manual with its labels, outline, fields
// and attachments, beside that of `mutool show <file> outline` (both as whole processes), and
// the peak memory of opening a 100 MiB PDF beside its size.
//
// Run without arguments. With `--open <root> <file>` it opens one file and exits: the child
// that the measurements time.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/child_timing.hpp"
#include "extensions/pdf/src/document/document.hpp"
#include "platform/process.hpp"

namespace {

using child_timing::command;
using child_timing::median_ms;
using child_timing::wall_ms;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const fs::path manual = "/usr/share/doc/libtasn1-doc/libtasn1.pdf";

int open_once(const fs::path& root, const std::string& file) {
    auto context = pdf::context::Context::create(root);
    if (!context) return 2;
    auto document = pdf::document::Document::open(*context, file, std::nullopt);
    if (!document) {
        fmt::print(stderr, "{}\n", document.error());
        return 1;
    }
    auto outline = document->outline(200);
    auto fields = document->fields(100);
    auto attachments = document->attachments(50);
    fmt::print("{} pages, {} labels, {} headings, {} fields, {} attachments\n",
               document->page_count(), document->labels().size(), outline.first.size(),
               fields.first.size(), attachments.first.size());
    return 0;
}

// Peak resident memory of one run in bytes, as GNU time reports it.
double peak_bytes(platform::process::Command measured, const fs::path& report) {
    std::vector<std::string> arguments{"-f", "%M", "-o", report.string(),
                                       measured.program.string()};
    arguments.insert(arguments.end(), measured.arguments.begin(), measured.arguments.end());
    if (wall_ms(command("/usr/bin/time", arguments)) < 0) return -1;
    std::ifstream in(report);
    double kib = 0;
    if (!(in >> kib)) return -1;
    return kib * 1024;
}

// A PDF of one page and one 100 MiB stream that is never decoded.
void write_large(const fs::path& path, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    std::string head = "%PDF-1.7\n";
    std::vector<std::size_t> offsets;
    out << head;
    std::size_t at = head.size();
    auto object = [&](const std::string& text) {
        offsets.push_back(at);
        out << text;
        at += text.size();
    };
    object("1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
    object("2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n");
    object("3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>\nendobj\n");
    std::string open = fmt::format("4 0 obj\n<< /Length {} >>\nstream\n", size);
    offsets.push_back(at);
    out << open;
    std::string block(1 << 20, 'x');
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>('a' + (i * 7919) % 26);
    for (std::size_t left = size; left > 0;) {
        std::size_t n = std::min(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    std::string close = "\nendstream\nendobj\n";
    out << close;
    at += open.size() + size + close.size();
    out << fmt::format("xref\n0 5\n0000000000 65535 f \n");
    for (auto offset : offsets)
        out << fmt::format("{:010} 00000 n \n", offset);
    out << fmt::format("trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", at);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--open") return open_once(argv[2], argv[3]);

    auto self = platform::process::current_executable();
    if (!self) return 1;
    auto root = fs::temp_directory_path() / fmt::format("korvel-pdf-bench-{}", std::rand());
    fs::create_directories(root);
    root = fs::canonical(root);

    // 216 pages: the manual's 36, six times, with the first copy's labels and outline, and an
    // attachment.
    std::ofstream(root / "note.txt") << "a note";
    std::vector<std::string> arguments{manual.string(), "--add-attachment",
                                       (root / "note.txt").string(), "--", "--pages"};
    for (int i = 0; i < 6; ++i)
        arguments.push_back(manual.string());
    arguments.insert(arguments.end(), {"--", (root / "manual.pdf").string()});
    if (wall_ms(command("qpdf", arguments)) < 0) {
        fmt::print(stderr, "qpdf could not make the 216-page file from {}\n", manual.string());
        return 1;
    }
    if (open_once(root, "manual.pdf") != 0) return 1;
    constexpr int rounds = 21;
    double ours = median_ms(command(*self, {"--open", root.string(), "manual.pdf"}), rounds);
    double mutool =
        median_ms(command("mutool", {"show", (root / "manual.pdf").string(), "outline"}), rounds);
    fmt::print(
        "open 216 pages with labels, outline, fields and attachments: {:.2f} ms; mutool show "
        "outline: {:.2f} ms; ratio {:.2f} (target at most 1.5)\n",
        ours, mutool, ours / mutool);

    constexpr std::size_t large = std::size_t{100} << 20;
    write_large(root / "large.pdf", large);
    double peak =
        peak_bytes(command(*self, {"--open", root.string(), "large.pdf"}), root / "peak.txt");
    fmt::print(
        "open a 100 MiB PDF: peak resident {:.1f} MiB, {:.2f}x its size (target at most 1.3)\n",
        peak / (1 << 20), peak / double(large));

    fs::remove_all(root);
    return 0;
}
