#pragma once

// A coverage-guided driver for the fuzz programs that g++ builds, where libFuzzer is not at hand.
// The libraries under test are compiled with `-fsanitize-coverage=trace-pc,trace-cmp`; the
// driver counts the edges they reach in a 64 KiB map, keeps every input that reaches a new edge
// (or an edge a new number of times) in its corpus, and mutates inputs of the corpus: bit and
// byte flips, inserts, deletions, copies, splices, the operands of the comparisons the code under
// test made, and the words of the program's dictionary. Faults are the sanitizers' reports, an
// abort of the target (a broken invariant), more than 512 MiB of memory taken by one input (the
// process as a whole may hold up to 2 GiB) and more than 2 s on one
// input; the input is then saved beside a command that replays it.
//
//     <fuzz program> [--seconds N] [--seed S] [--corpus DIR] [--faults DIR] [--max-len BYTES]
//                    [--timeout SECONDS] [--dict FILE] [--minimize-to DIR] [INPUT...]
//
// With INPUT files (or folders of them), the program runs just those, once each: that is the
// replay. With --seconds it starts from its seeds (the folder and dictionary its build names,
// the corpus folder, and the INPUTs) and fuzzes for that long, writing new inputs to the corpus
// folder if one is given and faults to the faults folder (the current one by default). With
// --minimize-to, it copies to DIR the smallest of the INPUTs that together reach every edge that
// all of them reach.
//
// A fuzz program defines `LLVMFuzzerTestOneInput`; it may define the two functions below too.

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

// The fuzz target, as libFuzzer calls it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// Optional: inputs to start from, beside the seed folder's.
[[gnu::weak]] std::vector<std::string> fuzz_seeds();

// Optional: a change of `text` that knows the reader's input form (say, one that keeps JSON
// JSON); `pool` holds the corpus, for splicing. The driver uses it for part of its mutations.
[[gnu::weak]] std::string fuzz_mutate(std::string text, const std::vector<std::string>& pool,
                                      std::mt19937_64& random);
