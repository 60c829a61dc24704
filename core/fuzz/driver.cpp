#include "core/fuzz/driver.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <sanitizer/common_interface_defs.h>

namespace {

std::string current;

void print_current() {
    std::fprintf(stderr, "\n==== the input (%zu bytes) ====\n", current.size());
    std::fwrite(current.data(), 1, current.size(), stderr);
    std::fprintf(stderr, "\n==== end of input ====\n");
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
            std::string input = fuzz_mutate(pool[random() % pool.size()], pool, random);
            run(input);
            // Keep some mutants, to wander further from the seeds.
            if (pool.size() < seeds + 4096 && random() % 64 == 0 && input.size() < 65536)
                pool.push_back(input);
        }
    }
    std::fprintf(stderr, "%llu runs, no fault\n", static_cast<unsigned long long>(runs));
    return 0;
}
