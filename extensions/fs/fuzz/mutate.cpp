// Mutations of unified diffs for the fuzz driver: byte changes, and pieces of the diff grammar
// put where lines start.

#include <iterator>
#include <string>
#include <vector>

#include "core/fuzz/driver.hpp"

namespace {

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

}  // namespace

std::string fuzz_mutate(std::string text, const std::vector<std::string>& pool,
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
