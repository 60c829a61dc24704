#include "extensions/web/tests/oracle.hpp"

#include <array>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/process.hpp"

namespace web_test {

std::optional<std::string> run(const std::string& program,
                               const std::vector<std::string>& arguments) {
    platform::process::Command command;
    command.program = program;
    command.arguments = arguments;
    command.input = platform::process::Stdio::Null;
    command.output = platform::process::Stdio::Pipe;
    command.error = platform::process::Stdio::Inherit;
    auto child = platform::process::Child::spawn(command);
    if (!child) return std::nullopt;
    std::string out;
    std::array<char, 65536> buffer;
    while (true) {
        auto n = child->output->read(buffer);
        if (!n || *n == 0) break;
        out.append(buffer.data(), *n);
    }
    auto status = child->wait();
    if (!status || !status->success()) return std::nullopt;
    return out;
}

std::filesystem::path scratch(const std::string& name) {
    static const std::filesystem::path folder = [] {
        std::random_device random;
        auto path = std::filesystem::temp_directory_path() /
                    ("korvel-web-test-" + std::to_string(random()));
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder / name;
}

std::optional<std::filesystem::path> text_encoding() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    std::filesystem::path base = cache && *cache ? std::filesystem::path(cache)
                                 : home          ? std::filesystem::path(home) / ".cache"
                                                 : std::filesystem::path();
    auto dir = base / "korvel-deps" / "text-encoding-0.7.0";
    if (!std::filesystem::exists(dir / "lib" / "encoding.js")) return std::nullopt;
    return dir;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

}  // namespace web_test
