// The Claude Code version query of a fake that prints and exits, beside running the fake by hand
// (target: at most 15 ms more), and installing a 64 MiB release from a loopback server, beside
// `curl -o` + `sha512sum` + `tar -xzf` on the same file (target: within 1.5 times).

#include <httplib.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/child_timing.hpp"
#include "bench/statistics.hpp"
#include "core/base64.hpp"
#include "platform/env.hpp"
#include "platform/libcrypto.hpp"
#include "providers/claude/src/install/release.hpp"
#include "providers/claude/src/scratch.hpp"
#include "providers/claude/src/version.hpp"

namespace {

using statistics::median;
using statistics::millis_since;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool run(const std::string& script, const fs::path& directory) {
    auto command = child_timing::command("bash", {"-c", script});
    command.directory = directory;
    return child_timing::wall_ms(command) >= 0;
}

std::string integrity_of(std::string_view bytes) {
    const auto& api = platform::libcrypto::api();
    std::uint8_t digest[64];
    unsigned int length = 0;
    api.digest(bytes.data(), bytes.size(), digest, &length, api.sha512(), nullptr);
    return "sha512-" + core::base64::encode(std::span<const std::uint8_t>(digest, length));
}

void version_figures(const fs::path& folder) {
    auto fake = folder / "claude";
    { std::ofstream(fake) << "#!/bin/sh\necho '2.1.325 (Claude Code)'\n"; }
    fs::permissions(fake, fs::perms::owner_all);
    constexpr int rounds = 40;
    double bare = child_timing::median_ms(child_timing::command(fake, {"--version"}), rounds);
    std::vector<double> queried;
    for (int i = 0; i <= rounds; ++i) {
        auto start = Clock::now();
        auto reported = claude::config::reported_version(fake, {30, 0}, [] { return false; });
        if (!reported || *reported != "2.1.325") {
            fmt::print("the version query failed\n");
            return;
        }
        if (i > 0) queried.push_back(millis_since(start));
    }
    double ours = median(queried);
    fmt::print(
        "version query: {:.2f} ms, the fake by hand {:.2f} ms: {:.2f} ms more "
        "(target: at most 15 ms more)\n",
        ours, bare, ours - bare);
}

void install_figures(const fs::path& folder) {
    // An executable that answers before its 64 MiB of incompressible payload is ever read.
    auto package = folder / "src" / "package";
    fs::create_directories(package);
    {
        std::ofstream out(package / "claude", std::ios::binary);
        out << "#!/bin/sh\necho 2.1.325\nexit 0\n";
        std::mt19937_64 random(7);
        std::vector<std::uint64_t> block(1 << 17);
        for (int i = 0; i < 64; ++i) {
            for (auto& word : block)
                word = random();
            out.write(reinterpret_cast<const char*>(block.data()), block.size() * 8);
        }
    }
    fs::permissions(package / "claude", fs::perms::owner_all);
    if (!run("tar -czf ../release.tgz package/claude", folder / "src")) {
        fmt::print("cannot make the tarball\n");
        return;
    }
    auto body = read_all(folder / "release.tgz");

    platform::env::set("no_proxy", "127.0.0.1");
    httplib::Server server;
    server.Get("/release.tgz", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(body, "application/octet-stream");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread listener([&] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto url = fmt::format("http://127.0.0.1:{}/release.tgz", port);
    claude::install::Release release{"2.1.325", url, integrity_of(body), body.size()};

    constexpr int rounds = 5;
    std::vector<double> ours;
    std::vector<double> peers;
    for (int i = 0; i < rounds; ++i) {
        auto cache = folder / fmt::format("cache-{}", i);
        auto start = Clock::now();
        auto installed =
            claude::install::Release::install(release, cache, {30, 0}, {}, [] { return false; });
        ours.push_back(millis_since(start));
        if (!installed) {
            fmt::print("the installation failed: {}\n", installed.error().message());
            break;
        }
        auto peer = folder / fmt::format("peer-{}", i);
        fs::create_directories(peer);
        start = Clock::now();
        bool fetched = run(fmt::format("curl -s -o release.tgz {} && sha512sum release.tgz "
                                       ">/dev/null && tar -xzf release.tgz package/claude",
                                       url),
                           peer);
        peers.push_back(millis_since(start));
        if (!fetched) fmt::print("curl, sha512sum or tar failed\n");
        fs::remove_all(cache);
        fs::remove_all(peer);
    }
    server.stop();
    listener.join();
    if (ours.size() != peers.size()) return;
    double mine = median(ours);
    double theirs = median(peers);
    fmt::print(
        "install of a {:.1f} MiB release: {:.1f} ms, curl + sha512sum + tar {:.1f} ms: "
        "{:.2f} times (target: at most 1.5 times)\n",
        static_cast<double>(body.size()) / (1 << 20), mine, theirs, mine / theirs);
}

}  // namespace

int main() {
    auto folder = claude::scratch::Folder::create();
    if (!folder) {
        fmt::print("cannot create a temporary folder\n");
        return 1;
    }
    version_figures(folder->path());
    install_figures(folder->path());
    return 0;
}
