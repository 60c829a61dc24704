// A stand-in for libFuzzer's driver where the compiler has none: it mutates the seed patches at
// random for a fixed time and feeds each result to the fuzz target, under the sanitizers. The
// input being run is printed when a sanitizer reports a fault.
//
//     korvel_diff_fuzz [--seconds N] [--seed S] [FILE...]

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <sanitizer/common_interface_defs.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
std::vector<std::string> fuzz_seeds();

namespace {

std::string current;

void print_current() {
    std::fprintf(stderr, "\n==== the input (%zu bytes) ====\n", current.size());
    std::fwrite(current.data(), 1, current.size(), stderr);
    std::fprintf(stderr, "\n==== end of input ====\n");
}

// Pieces of diffs that random bytes rarely hit.
const char* const tokens[] = {
    "diff --git ",
    "--- ",
    "+++ ",
    "--- a/x\n+++ b/x\n",
    "@@",
    "@@ -1 +1 @@\n",
    "@@ -0,0 +1,3 @@\n",
    "@@ -18446744073709551615,18446744073709551615 +1 @@\n",
    "@@ -99999999999999999999 +1 @@\n",
    "-- \n",
    "\\ No newline at end of file\n",
    "/dev/null",
    "a/",
    "b/",
    "\"",
    "\\",
    "\\303\\244",
    "\\400",
    "\\7",
    "new file mode 100644\n",
    "deleted file mode 100644\n",
    "new mode 100755\n",
    "rename from ",
    "rename to ",
    "similarity index 100%\n",
    "Binary files ",
    "Index: ",
    "===",
    "```",
    "*** Begin Patch",
    "\t2024-01-01",
    " ",
    "-",
    "+",
    "\n",
    "\r\n",
    "\r",
    "\n\n",
    "\xc2\xa0",
    "\xe3\x80\x80",
    "\xff",
    "\xc3",
};

std::string mutate(std::string text, const std::vector<std::string>& pool,
                   std::mt19937_64& random) {
    auto pick = [&](std::size_t n) {
        return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    // A position at the start of a line, where most of the grammar lives.
    auto line_start = [&]() {
        std::size_t at = pick(text.size() + 1);
        auto previous = text.rfind('\n', at == 0 ? 0 : at - 1);
        return at == 0 || previous == std::string::npos ? 0 : previous + 1;
    };
    int steps = 1 + static_cast<int>(pick(6));
    for (int step = 0; step < steps; ++step) {
        std::size_t at = pick(text.size() + 1);
        switch (pick(9)) {
            case 0:  // flip a byte
                if (!text.empty()) text[pick(text.size())] ^= static_cast<char>(1 << pick(8));
                break;
            case 1:  // insert a token
                text.insert(at, tokens[pick(std::size(tokens))]);
                break;
            case 2:  // insert a token where a line starts
                text.insert(line_start(), tokens[pick(std::size(tokens))]);
                break;
            case 3:  // delete a range
                if (!text.empty()) text.erase(pick(text.size()), 1 + pick(8));
                break;
            case 4: {  // repeat a range, such as a line
                if (text.empty()) break;
                std::size_t from = line_start();
                text.insert(at, text.substr(from, 1 + pick(48)));
                break;
            }
            case 5: {  // splice in a piece of another input
                const std::string& other = pool[pick(pool.size())];
                if (other.empty()) break;
                std::size_t from = pick(other.size());
                text.insert(at, other.substr(from, 1 + pick(96)));
                break;
            }
            case 6:  // cut short
                text.resize(at);
                break;
            case 7: {  // change a line's first character
                std::size_t from = line_start();
                const char marks[] = {' ', '-', '+', '\\', '@', 'd', '\n'};
                if (from < text.size()) text[from] = marks[pick(std::size(marks))];
                break;
            }
            default:  // replace a byte with a random one
                if (!text.empty()) text[pick(text.size())] = static_cast<char>(pick(256));
                break;
        }
    }
    return text;
}

// A broken invariant of the target aborts; the input is shown then too.
extern "C" void on_abort(int signal) {
    print_current();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void run(const std::string& input) {
    current = input;
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(current.data()), current.size());
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 60;
    std::uint64_t seed = std::random_device{}();
    std::vector<std::string> pool = fuzz_seeds();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::stod(argv[++i]);
        } else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
            seed = std::stoull(argv[++i]);
        } else {
            std::ifstream file(argv[i], std::ios::binary);
            std::stringstream content;
            content << file.rdbuf();
            pool.push_back(content.str());
        }
    }
    __sanitizer_set_death_callback(print_current);
    std::signal(SIGABRT, on_abort);
    std::fprintf(stderr, "fuzzing for %g s with seed %llu\n", seconds,
                 static_cast<unsigned long long>(seed));

    std::mt19937_64 random(seed);
    for (const auto& input : std::vector<std::string>(pool))
        run(input);
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::uint64_t runs = 0;
    const std::size_t seeds = pool.size();
    while (std::chrono::steady_clock::now() < end) {
        for (int batch = 0; batch < 256; ++batch, ++runs) {
            std::string input = mutate(pool[random() % pool.size()], pool, random);
            run(input);
            // Keep some mutants, to wander further from the seeds.
            if (pool.size() < seeds + 4096 && random() % 64 == 0 && input.size() < 65536)
                pool.push_back(input);
        }
    }
    std::fprintf(stderr, "%llu runs, no fault\n", static_cast<unsigned long long>(runs));
    return 0;
}
