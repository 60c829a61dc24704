// The checksum of a 256 MiB file beside `sha256sum` (best of 3 each), and the peak resident
// memory of `korvel update --force` installing a 256 MiB asset from a loopback server beside
// that of `korvel --version`.
#include <httplib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include <fmt/core.h>

#include "bin/update/checksum.hpp"
#include "platform/process.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr std::size_t size = std::size_t{256} << 20;

// Runs the command to its end with its output discarded; the wall time in milliseconds.
double run(platform::process::Command command) {
    command.input = platform::process::Stdio::Null;
    command.output = platform::process::Stdio::Null;
    command.error = platform::process::Stdio::Null;
    auto start = Clock::now();
    auto child = platform::process::Child::spawn(command);
    if (!child) return -1;
    auto status = child->wait();
    if (!status || !status->success()) fmt::print("{} failed\n", command.program.string());
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
    auto folder = fs::temp_directory_path() /
                  ("korvel-update-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(folder);

    // A runnable asset: a script that prints its version and exits before the padding. It is
    // written and served in pieces, so that this process stays small: a child forked from it
    // would otherwise count its memory as the child's own peak.
    auto file = folder / "asset";
    {
        std::ofstream out(file, std::ios::binary);
        std::string head = "#!/bin/sh\necho 'korvel 0.0.88'\nexit 0\n";
        out << head;
        std::mt19937_64 random(1);
        std::string piece(1 << 20, ' ');
        for (std::size_t written = head.size(); written < size; written += piece.size()) {
            for (auto& c : piece)
                c = static_cast<char>('a' + random() % 26);
            out.write(piece.data(),
                      static_cast<std::streamsize>(std::min(piece.size(), size - written)));
        }
    }
    double ours = 1e300, theirs = 1e300;
    for (int i = 0; i < 3; ++i) {
        auto start = Clock::now();
        auto sum = korvel::update::checksum::file(file);
        ours =
            std::min(ours, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!sum) fmt::print("checksum failed: {}\n", sum.error().render());
        theirs = std::min(theirs, run({"sha256sum", {file.string()}}));
    }
    fmt::print(
        "checksum::file of 256 MiB: {:.1f} ms; sha256sum: {:.1f} ms; ratio {:.2f} (target <= "
        "1.2)\n",
        ours, theirs, ours / theirs);

    auto sha256 = korvel::update::checksum::file(file).value();
    auto length = fs::file_size(file);
    httplib::Server server;
    server.Get("/d/korvel-linux-x86_64", [&](const httplib::Request&, httplib::Response& out) {
        auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
        out.set_content_provider(length, "application/octet-stream",
                                 [in](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     std::array<char, 65536> buffer{};
                                     in->seekg(static_cast<std::streamoff>(offset));
                                     in->read(buffer.data(), buffer.size());
                                     sink.write(buffer.data(),
                                                static_cast<std::size_t>(in->gcount()));
                                     return true;
                                 });
    });
    server.Get("/d/korvel-linux-x86_64.info", [&](const httplib::Request&, httplib::Response& out) {
        out.set_content(R"({"version":"0.0.88","sha256":")" + sha256 + R"("})", "application/json");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });

    auto exe = folder / "korvel";
    fs::copy_file(KORVEL_EXECUTABLE, exe);
    run({exe, {"--version"}});
    auto version_peak = platform::process::children_usage().peak_resident;
    platform::process::Command update{exe, {"update", "--force"}};
    update.environment = {{"KORVEL_DOWNLOAD_URL", fmt::format("http://127.0.0.1:{}/d", port)},
                          {"no_proxy", "127.0.0.1"}};
    double took = run(update);
    auto update_peak = platform::process::children_usage().peak_resident;
    bool installed = fs::file_size(exe) == length;
    fmt::print(
        "korvel --version peak RSS: {:.1f} MiB; update of 256 MiB: {:.1f} MiB peak, {:.0f} ms, "
        "installed {}; difference {:.1f} MiB (target <= 16)\n",
        version_peak / 1048576.0, update_peak / 1048576.0, took, installed ? "yes" : "no",
        (static_cast<double>(update_peak) - static_cast<double>(version_peak)) / 1048576.0);

    server.stop();
    serving.join();
    fs::remove_all(folder);
}
