#pragma once

// A stand-in for libFuzzer's driver where the compiler has none: it mutates the seeds at random
// for a fixed time and feeds each result to the fuzz target, under the sanitizers. The input
// being run is printed when a sanitizer reports a fault or the target aborts.
//
//     <fuzz program> [--seconds N] [--seed S] [FILE...]
//
// A fuzz program gives the three functions below; the driver gives `main`.

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

// The fuzz target, as libFuzzer calls it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// The inputs to start from.
std::vector<std::string> fuzz_seeds();

// A random change of `text`; `pool` holds the seeds and the mutants kept so far, for splicing.
std::string fuzz_mutate(std::string text, const std::vector<std::string>& pool,
                        std::mt19937_64& random);
