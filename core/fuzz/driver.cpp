#include "core/fuzz/driver.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>
#include <unordered_set>

#include <sanitizer/common_interface_defs.h>

// Named by the build of each fuzz program (see korvel_fuzz in cmake/korvel.cmake): the folder
// of its seeds and its dictionary, or empty texts.
extern "C" const char korvel_fuzz_seed_folder[];
extern "C" const char korvel_fuzz_dictionary[];

// The bounds that make a silent blow-up a fault: one input taking more than 512 MiB of memory
// (counted by the driver, below), or one allocation larger than that, stops the program with a
// report. The whole process may hold more: over a long run the sanitizer's allocator keeps freed
// memory in its quarantine and caches, and a bound on the resident size alone then stops a run
// that holds no more than a few megabytes at once.
extern "C" const char* __asan_default_options() {
    return "hard_rss_limit_mb=2048:max_allocation_size_mb=512:allocator_may_return_null=0:"
           "quarantine_size_mb=64:detect_leaks=0:abort_on_error=1:strict_string_checks=1";
}
extern "C" const char* __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}

namespace {

namespace stdfs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Coverage: the instrumented code calls these for every basic block and comparison. They are
// neither instrumented nor sanitized, and they count only while the target runs.

constexpr std::size_t map_size = 1 << 16;
alignas(64) std::uint8_t edge_map[map_size];
std::uintptr_t previous_block = 0;
bool tracing = false;

struct Comparison {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    std::uint8_t width = 0;  // bytes; 0 for an empty slot
};
constexpr std::size_t comparison_slots = 512;
Comparison comparisons[comparison_slots];

struct Word {
    std::array<char, 32> bytes{};
    std::uint8_t size = 0;
};
constexpr std::size_t word_slots = 256;
Word compared_words[word_slots];

#define KORVEL_FUZZ_HOOK extern "C" [[gnu::no_sanitize_address, gnu::no_sanitize_undefined]]

[[gnu::no_sanitize_address, gnu::no_sanitize_undefined]] inline std::uintptr_t mix(
    std::uintptr_t value) {
    value ^= value >> 17;
    value *= 0xed5ad4bbU;
    value ^= value >> 11;
    return value;
}

[[gnu::no_sanitize_address, gnu::no_sanitize_undefined]] inline void compared(std::uint64_t first,
                                                                              std::uint64_t second,
                                                                              std::uint8_t width) {
    if (!tracing || first == second) return;
    auto& slot = comparisons[mix(first * 31 + second) % comparison_slots];
    slot.first = first;
    slot.second = second;
    slot.width = width;
}

[[gnu::no_sanitize_address, gnu::no_sanitize_undefined]] inline void compared_bytes(
    const void* data, std::size_t size) {
    if (!tracing || data == nullptr || size < 2) return;
    size = std::min<std::size_t>(size, sizeof(Word::bytes));
    std::uintptr_t hash = size;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i)
        hash = hash * 131 + bytes[i];
    auto& slot = compared_words[mix(hash) % word_slots];
    std::memcpy(slot.bytes.data(), data, size);
    slot.size = static_cast<std::uint8_t>(size);
}

}  // namespace

KORVEL_FUZZ_HOOK void __sanitizer_cov_trace_pc() {
    auto block = mix(reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
    ++edge_map[(block ^ previous_block) % map_size];
    previous_block = block >> 1;
}
KORVEL_FUZZ_HOOK void __sanitizer_cov_trace_cmp1(std::uint8_t a, std::uint8_t b) {
    compared(a, b, 1);
}
KORVEL_FUZZ_HOOK void __sanitizer_cov_trace_cmp2(std::uint16_t a, std::uint16_t b) {
    compared(a, b, 2);
}
KORVEL_FUZZ_HOOK void __sanitizer_cov_trace_cmp4(std::uint32_t a, std::uint32_t b) {
    compared(a, b, 4);
}
KORVEL_FUZZ_HOOK void __sanitizer_cov_trace_cmp8(std::uint64_t a, std::uint64_t b) {
    compared(a, b, 8);
}
KORVEL_FUZZ_HOOK void __sanitizer_cov_trace_const_cmp1(std::uint8_t a, std::uint8_t b) {
    compared(a, b, 1);
}
KORVEL_FUZZ_HOOK void __sanitizer_cov_trace_const_cmp2(std::uint16_t a, std::uint16_t b) {
    compared(a, b, 2);
}
KORVEL_FUZZ_HOOK void __sanitizer_cov_trace_const_cmp4(std::uint32_t a, std::uint32_t b) {
    compared(a, b, 4);
}
KORVEL_FUZZ_HOOK void __sanitizer_cov_trace_const_cmp8(std::uint64_t a, std::uint64_t b) {
    compared(a, b, 8);
}
KORVEL_FUZZ_HOOK void __sanitizer_cov_trace_cmpf(float, float) {}
KORVEL_FUZZ_HOOK void __sanitizer_cov_trace_cmpd(double, double) {}
KORVEL_FUZZ_HOOK void __sanitizer_cov_trace_switch(std::uint64_t value, std::uint64_t* cases) {
    // cases[0]: the number of cases; cases[1]: the width in bits; then the case values.
    for (std::uint64_t i = 0; i < cases[0] && i < 64; ++i)
        compared(value, cases[2 + i], static_cast<std::uint8_t>(cases[1] / 8));
}
KORVEL_FUZZ_HOOK void __sanitizer_weak_hook_memcmp(void*, const void* a, const void* b,
                                                   std::size_t size, int result) {
    if (result == 0) return;
    compared_bytes(a, size);
    compared_bytes(b, size);
}
KORVEL_FUZZ_HOOK void __sanitizer_weak_hook_strncmp(void*, const char* a, const char* b,
                                                    std::size_t size, int result) {
    if (result == 0) return;
    compared_bytes(a, strnlen(a, size));
    compared_bytes(b, strnlen(b, size));
}
KORVEL_FUZZ_HOOK void __sanitizer_weak_hook_strcmp(void*, const char* a, const char* b,
                                                   int result) {
    if (result == 0) return;
    compared_bytes(a, std::strlen(a));
    compared_bytes(b, std::strlen(b));
}
KORVEL_FUZZ_HOOK void __sanitizer_weak_hook_memmem(void*, const void*, std::size_t,
                                                   const void* needle, std::size_t size, void*) {
    compared_bytes(needle, size);
}
KORVEL_FUZZ_HOOK void __sanitizer_weak_hook_strstr(void*, const char*, const char* needle, char*) {
    compared_bytes(needle, std::strlen(needle));
}

namespace {

// ---------------------------------------------------------------------------------------------
// The run of one input, and the faults.

std::string program;                   // argv[0], made absolute for the replay line
stdfs::path faults_folder;             // where faulting inputs go
bool fuzzing = false;                  // false: replaying given inputs, which are saved already
std::string current;                   // the input being run
std::string current_name;              // replay: its file
std::atomic<std::int64_t> started{0};  // steady-clock nanoseconds when the run began; 0: idle
double timeout_seconds = 2;

std::uint64_t fnv(std::string_view text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text)
        hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

std::string hex(std::uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

void write_file(const stdfs::path& path, std::string_view content) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Shows the faulting input (escaped, the start of a long one) and, when fuzzing, saves it with
// the command that replays it.
void report_fault(const char* kind) {
    static std::atomic<bool> reported{false};
    if (reported.exchange(true)) return;
    tracing = false;
    std::string shown;
    for (unsigned char c : std::string_view(current).substr(0, 1024)) {
        if (c == '\\') {
            shown += "\\\\";
        } else if (c >= 0x20 && c < 0x7f) {
            shown += static_cast<char>(c);
        } else if (c == '\n') {
            shown += "\\n";
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            shown += escaped;
        }
    }
    std::fprintf(stderr, "\n==== %s on this input (%zu bytes%s) ====\n%s\n==== end of input ====\n",
                 kind, current.size(), current.size() > 1024 ? ", the first 1024 shown" : "",
                 shown.c_str());
    if (!fuzzing) {
        std::fprintf(stderr, "the input: %s\n", current_name.c_str());
        return;
    }
    std::error_code ignored;
    stdfs::create_directories(faults_folder, ignored);
    auto path = stdfs::absolute(faults_folder / (std::string(kind) + "-" + hex(fnv(current))));
    write_file(path, current);
    std::fprintf(stderr, "saved to %s\nreplay: %s %s\n", path.c_str(), program.c_str(),
                 path.c_str());
}

void on_death() {
    report_fault("crash");
}

// A broken invariant of the target aborts.
extern "C" void on_abort(int signal) {
    report_fault("crash");
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The allocator's interface, which g++ 12 ships without its header.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* pointer);

// The memory that the target holds, and its most during the current input above what it held
// when the input began; the allocator's hooks count it.
constexpr std::int64_t memory_limit = std::int64_t{512} << 20;
std::atomic<std::int64_t> in_use{0};
std::atomic<std::int64_t> baseline{0};
std::atomic<bool> over_memory{false};

void on_malloc(const volatile void*, std::size_t size) {
    auto now = in_use.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed) +
               static_cast<std::int64_t>(size);
    if (tracing && now - baseline.load(std::memory_order_relaxed) > memory_limit)
        over_memory.store(true, std::memory_order_relaxed);
}

void on_free(const volatile void* pointer) {
    auto size = __sanitizer_get_allocated_size(pointer);
    in_use.fetch_sub(static_cast<std::int64_t>(size), std::memory_order_relaxed);
}

// Ends the program when one input runs longer than the timeout or takes too much memory.
void watch(std::stop_token stop) {
    while (!stop.stop_requested()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto since = started.load();
        if (since != 0 && static_cast<double>(now_ns() - since) / 1e9 > timeout_seconds) {
            std::fprintf(stderr, "\n==== an input ran for more than %g s ====\n", timeout_seconds);
            report_fault("timeout");
            std::fflush(stderr);
            std::_Exit(70);
        }
        if (over_memory.load()) {
            std::fprintf(stderr, "\n==== an input took more than %lld MiB ====\n",
                         static_cast<long long>(memory_limit >> 20));
            report_fault("memory");
            std::fflush(stderr);
            std::_Exit(71);
        }
    }
}

void run(const std::string& input) {
    current = input;
    baseline.store(in_use.load());
    std::memset(edge_map, 0, sizeof edge_map);
    previous_block = 0;
    started.store(now_ns());
    tracing = true;
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(current.data()), current.size());
    tracing = false;
    started.store(0);
}

// ---------------------------------------------------------------------------------------------
// The corpus: every input that reached an edge, or an edge a number of times (in AFL's classes
// 1, 2, 3, 4-7, 8-15, 16-31, 32-127, 128+), not reached before.

std::uint8_t seen[map_size];
std::size_t edges = 0;

std::uint8_t count_class(std::uint8_t count) {
    if (count <= 3) return static_cast<std::uint8_t>(1 << (count - 1));
    if (count <= 7) return 8;
    if (count <= 15) return 16;
    if (count <= 31) return 32;
    if (count <= 127) return 64;
    return 128;
}

// With `edges_only`, only an edge not reached before counts.
bool reached_new(bool edges_only = false) {
    bool found = false;
    for (std::size_t word = 0; word < map_size; word += 8) {
        std::uint64_t counts;
        std::memcpy(&counts, edge_map + word, 8);
        if (counts == 0) continue;
        for (std::size_t i = word; i < word + 8; ++i) {
            if (edge_map[i] == 0) continue;
            auto bit = count_class(edge_map[i]);
            if ((seen[i] & bit) != 0 || (edges_only && seen[i] != 0)) continue;
            if (seen[i] == 0) ++edges;
            seen[i] |= bit;
            found = true;
        }
    }
    return found;
}

struct Corpus {
    std::vector<std::string> inputs;
    std::unordered_set<std::uint64_t> hashes;
    std::optional<stdfs::path> folder;  // new inputs are written there

    bool add(const std::string& input, bool save) {
        auto hash = fnv(input);
        if (!hashes.insert(hash).second) return false;
        inputs.push_back(input);
        if (save && folder) write_file(*folder / hex(hash), input);
        return true;
    }
};

// ---------------------------------------------------------------------------------------------
// The dictionary: libFuzzer's and AFL's format, one `"word"` or `name="word"` per line, with
// \\, \" and \xNN escapes; lines starting with # are comments.

std::vector<std::string> read_dictionary(const stdfs::path& path) {
    std::vector<std::string> words;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        auto open = line.find('"');
        auto close = line.rfind('"');
        if (line.empty() || line[0] == '#' || open == std::string::npos || close <= open) continue;
        std::string word;
        for (std::size_t i = open + 1; i < close; ++i) {
            if (line[i] != '\\' || i + 1 >= close) {
                word += line[i];
            } else if (line[i + 1] == 'x' && i + 3 < close) {
                word += static_cast<char>(std::stoi(line.substr(i + 2, 2), nullptr, 16));
                i += 3;
            } else {
                word += line[++i];
            }
        }
        if (!word.empty()) words.push_back(word);
    }
    return words;
}

// ---------------------------------------------------------------------------------------------
// Mutations.

class Mutator {
  public:
    Mutator(std::uint64_t seed, std::vector<std::string> dictionary, std::size_t max_length)
        : random_(seed), dictionary_(std::move(dictionary)), max_length_(max_length) {}

    // Inputs start as long as the longest seed (or 64 bytes) and may grow by half each time the
    // corpus has gained nothing for a while, up to the most allowed: short inputs run fast.
    void grow() { length_ = std::min(max_length_, length_ + length_ / 2 + 1); }
    void start_length(std::size_t longest) {
        length_ = std::min(max_length_, std::max<std::size_t>(64, longest));
    }
    std::size_t length() const { return length_; }

    std::string next(const Corpus& corpus) {
        const std::string& parent = corpus.inputs[pick_parent(corpus.inputs.size())];
        if (fuzz_mutate != nullptr && pick(4) == 0) {
            auto mutant = fuzz_mutate(parent, corpus.inputs, random_);
            if (mutant.size() > length_) mutant.resize(length_);
            return mutant;
        }
        std::string text = parent;
        int steps = 1 << pick(4);  // 1, 2, 4 or 8 changes on top of each other
        for (int step = 0; step < steps; ++step)
            change(text, corpus);
        if (text.size() > length_) text.resize(length_);
        return text;
    }

  private:
    std::size_t pick(std::size_t n) {
        return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
    }

    // The newer inputs of the corpus, which reached edges the older ones did not, more often.
    std::size_t pick_parent(std::size_t n) {
        if (pick(2) == 0) return pick(n);
        return n - 1 - std::min(n - 1, pick(std::min<std::size_t>(n, 64)));
    }

    void insert(std::string& text, std::string_view piece) {
        text.insert(pick(text.size() + 1), piece);
    }

    void overwrite(std::string& text, std::string_view piece) {
        if (text.empty()) {
            text = piece;
            return;
        }
        std::size_t at = pick(text.size());
        text.replace(at, std::min(piece.size(), text.size() - at), piece);
    }

    void place(std::string& text, std::string_view piece) {
        if (pick(2) == 0)
            insert(text, piece);
        else
            overwrite(text, piece);
    }

    std::string comparison_operand() {
        for (int tries = 0; tries < 8; ++tries) {
            const auto& slot = comparisons[pick(comparison_slots)];
            if (slot.width == 0) continue;
            std::uint64_t value = pick(2) == 0 ? slot.first : slot.second;
            if (pick(3) == 0) value += pick(3) - 1;  // off by one either way
            switch (pick(3)) {
                case 0:  // the value as the text it may have been read from
                    return std::to_string(value);
                case 1: {  // its bytes, big-endian
                    std::string bytes;
                    for (int i = slot.width - 1; i >= 0; --i)
                        bytes += static_cast<char>(value >> (8 * i));
                    return bytes;
                }
                default: {  // its bytes, little-endian
                    std::string bytes;
                    for (int i = 0; i < slot.width; ++i)
                        bytes += static_cast<char>(value >> (8 * i));
                    return bytes;
                }
            }
        }
        return {};
    }

    std::string compared_word() {
        for (int tries = 0; tries < 8; ++tries) {
            const auto& slot = compared_words[pick(word_slots)];
            if (slot.size != 0) return std::string(slot.bytes.data(), slot.size);
        }
        return {};
    }

    // Where a compared value stands in the text, puts the value it was compared with.
    void replace_operand(std::string& text) {
        const auto& slot = comparisons[pick(comparison_slots)];
        if (slot.width != 1 || text.empty()) return;
        auto from = static_cast<char>(slot.first);
        auto to = static_cast<char>(slot.second);
        if (pick(2) == 0) std::swap(from, to);
        auto at = text.find(from, pick(text.size()));
        if (at != std::string::npos) text[at] = to;
    }

    void change(std::string& text, const Corpus& corpus) {
        static constexpr std::int64_t interesting[] = {
            0, 1, -1, 16, 32, 64, 100, 127, 128, 255, 256, 1024, 4096, 32767, 32768, 65535, 65536};
        switch (pick(17)) {
            case 0:  // flip a bit
                if (!text.empty()) text[pick(text.size())] ^= static_cast<char>(1 << pick(8));
                break;
            case 1:  // a random byte
                if (!text.empty()) text[pick(text.size())] = static_cast<char>(pick(256));
                break;
            case 2:  // a byte a little up or down
                if (!text.empty()) text[pick(text.size())] += static_cast<char>(pick(9)) - 4;
                break;
            case 3: {  // insert random bytes, or one byte repeated
                std::string bytes;
                std::size_t n = 1 + pick(pick(2) == 0 ? 4 : 64);
                char repeated = static_cast<char>(pick(256));
                bool same = pick(2) == 0;
                for (std::size_t i = 0; i < n; ++i)
                    bytes += same ? repeated : static_cast<char>(pick(256));
                insert(text, bytes);
                break;
            }
            case 4:  // delete a range
                if (!text.empty()) text.erase(pick(text.size()), 1 + pick(pick(2) == 0 ? 4 : 64));
                break;
            case 5: {  // copy a range of the text elsewhere in it
                if (text.empty()) break;
                std::size_t from = pick(text.size());
                place(text, text.substr(from, 1 + pick(32)));
                break;
            }
            case 6: {  // splice in a piece of another input
                const std::string& other = corpus.inputs[pick(corpus.inputs.size())];
                if (other.empty()) break;
                std::size_t from = pick(other.size());
                place(text, other.substr(from, 1 + pick(128)));
                break;
            }
            case 7: {  // the start of this input and the end of another
                const std::string& other = corpus.inputs[pick(corpus.inputs.size())];
                text.resize(pick(text.size() + 1));
                text += other.substr(pick(other.size() + 1));
                break;
            }
            case 8:
            case 9:  // a word of the dictionary
                if (!dictionary_.empty()) place(text, dictionary_[pick(dictionary_.size())]);
                break;
            case 10:
            case 11:  // an operand of a comparison the code made
                place(text, comparison_operand());
                break;
            case 12:
                replace_operand(text);
                break;
            case 13:  // a text the code compared
                place(text, compared_word());
                break;
            case 14:  // a boundary number, as text
                place(text, std::to_string(interesting[pick(std::size(interesting))] +
                                           static_cast<std::int64_t>(pick(3)) - 1));
                break;
            case 15:  // cut short
                text.resize(pick(text.size() + 1));
                break;
            default: {  // swap two ranges' bytes
                if (text.size() < 2) break;
                std::size_t a = pick(text.size());
                std::size_t b = pick(text.size());
                std::swap(text[a], text[b]);
                break;
            }
        }
    }

    std::mt19937_64 random_;
    std::vector<std::string> dictionary_;
    std::size_t max_length_;
    std::size_t length_ = 64;
};

std::string read_whole(const stdfs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// The files named, and those in the folders named, in name order.
std::vector<std::pair<std::string, std::string>> read_inputs(
    const std::vector<stdfs::path>& paths) {
    std::vector<std::pair<std::string, std::string>> inputs;
    for (const auto& path : paths) {
        std::error_code error;
        if (stdfs::is_directory(path, error)) {
            std::vector<stdfs::path> files;
            for (const auto& entry : stdfs::directory_iterator(path, error)) {
                if (entry.is_regular_file(error)) files.push_back(entry.path());
            }
            std::sort(files.begin(), files.end());
            for (const auto& file : files)
                inputs.emplace_back(file.string(), read_whole(file));
        } else if (stdfs::exists(path, error)) {
            inputs.emplace_back(path.string(), read_whole(path));
        } else {
            std::fprintf(stderr, "no such file or folder: %s\n", path.c_str());
            std::exit(2);
        }
    }
    return inputs;
}

void print_status(const char* what, std::uint64_t runs, const Corpus& corpus, double elapsed) {
    std::fprintf(stderr, "%s %llu runs (%.0f/s), %zu edges, %zu inputs in the corpus\n", what,
                 static_cast<unsigned long long>(runs), elapsed > 0 ? runs / elapsed : 0.0, edges,
                 corpus.inputs.size());
    std::fflush(stderr);
}

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: %s [--seconds N] [--seed S] [--corpus DIR] [--faults DIR] "
                 "[--max-len BYTES] [--timeout SECONDS] [--dict FILE] [--minimize-to DIR] "
                 "[INPUT...]\n",
                 program.c_str());
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    std::error_code ignored;
    program = stdfs::absolute(argv[0], ignored).string();
    std::optional<double> seconds;
    std::uint64_t seed = std::random_device{}();
    std::optional<stdfs::path> corpus_folder;
    std::optional<stdfs::path> dictionary_file;
    std::optional<stdfs::path> minimized;
    std::size_t max_length = 8192;
    faults_folder = ".";
    std::vector<stdfs::path> given;
    for (int i = 1; i < argc; ++i) {
        std::string_view option = argv[i];
        bool has_value = i + 1 < argc;
        if (option == "--seconds" && has_value) {
            seconds = std::stod(argv[++i]);
        } else if (option == "--seed" && has_value) {
            seed = std::stoull(argv[++i]);
        } else if (option == "--corpus" && has_value) {
            corpus_folder = argv[++i];
        } else if (option == "--faults" && has_value) {
            faults_folder = argv[++i];
        } else if (option == "--max-len" && has_value) {
            max_length = std::stoull(argv[++i]);
        } else if (option == "--timeout" && has_value) {
            timeout_seconds = std::stod(argv[++i]);
        } else if (option == "--minimize-to" && has_value) {
            minimized = argv[++i];
        } else if (option == "--dict" && has_value) {
            dictionary_file = argv[++i];
        } else if (option.starts_with("--")) {
            usage();
        } else {
            given.emplace_back(argv[i]);
        }
    }
    __sanitizer_set_death_callback(on_death);
    __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
    std::signal(SIGABRT, on_abort);
    std::jthread watchdog(watch);

    if (minimized) {  // the smallest inputs, first, that reach every edge the given ones reach
        auto inputs = read_inputs(given);
        std::stable_sort(inputs.begin(), inputs.end(), [](const auto& a, const auto& b) {
            return a.second.size() < b.second.size();
        });
        stdfs::create_directories(*minimized, ignored);
        std::size_t kept = 0;
        for (const auto& [name, input] : inputs) {
            current_name = name;
            run(input);
            if (!reached_new(true)) continue;
            write_file(*minimized / hex(fnv(input)), input);
            ++kept;
        }
        std::fprintf(stderr, "kept %zu of %zu inputs, reaching %zu edges\n", kept, inputs.size(),
                     edges);
        return 0;
    }
    if (!seconds) {  // replay
        if (given.empty()) usage();
        for (const auto& [name, input] : read_inputs(given)) {
            current_name = name;
            run(input);
            std::fprintf(stderr, "%s: no fault\n", name.c_str());
        }
        return 0;
    }

    fuzzing = true;
    std::vector<stdfs::path> starts = given;
    for (std::string_view folders = korvel_fuzz_seed_folder; !folders.empty();) {
        auto end = folders.find(';');
        starts.emplace_back(folders.substr(0, end));
        folders = end == std::string_view::npos ? std::string_view() : folders.substr(end + 1);
    }
    if (corpus_folder) {
        stdfs::create_directories(*corpus_folder, ignored);
        starts.push_back(*corpus_folder);
    }
    if (!dictionary_file && korvel_fuzz_dictionary[0] != '\0')
        dictionary_file = korvel_fuzz_dictionary;
    std::vector<std::string> dictionary;
    if (dictionary_file) dictionary = read_dictionary(*dictionary_file);

    std::vector<std::string> seeds;
    if (fuzz_seeds != nullptr) seeds = fuzz_seeds();
    for (auto& [name, input] : read_inputs(starts))
        seeds.push_back(std::move(input));
    std::size_t longest = 0;
    for (const auto& input : seeds)
        longest = std::max(longest, input.size());
    max_length = std::max(max_length, longest);

    std::fprintf(stderr, "fuzzing for %g s with seed %llu: %zu seeds, %zu dictionary words\n",
                 *seconds, static_cast<unsigned long long>(seed), seeds.size(), dictionary.size());
    Corpus corpus;
    corpus.folder = corpus_folder;
    auto begin = std::chrono::steady_clock::now();
    std::uint64_t runs = 0;
    for (const auto& input : seeds) {
        run(input);
        ++runs;
        // Every seed stays; those the corpus folder lacks and that reach something new join it.
        bool fresh = reached_new();
        corpus.add(input, fresh);
    }
    if (corpus.inputs.empty()) corpus.add("", false);
    print_status("seeds:", runs, corpus, 0);

    Mutator mutator(seed, std::move(dictionary), max_length);
    mutator.start_length(longest);
    std::uint64_t last_new = runs;
    auto end = begin + std::chrono::duration<double>(*seconds);
    auto next_status = begin + std::chrono::seconds(10);
    for (;;) {
        auto now = std::chrono::steady_clock::now();
        if (now >= end) break;
        if (now >= next_status) {
            print_status("running:", runs, corpus,
                         std::chrono::duration<double>(now - begin).count());
            next_status += std::chrono::seconds(10);
        }
        for (int batch = 0; batch < 64; ++batch, ++runs) {
            std::string input = mutator.next(corpus);
            run(input);
            if (reached_new() && corpus.add(input, true)) last_new = runs;
        }
        if (runs - last_new > 20000 && mutator.length() < max_length) {
            mutator.grow();
            last_new = runs;
        }
    }
    print_status("done, no fault:", runs, corpus,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    return 0;
}
