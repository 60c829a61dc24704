// Fuzz target of the unified-diff parser: any text either parses into well-formed operations or
// fails with a message, and the hunks of what parses are placed in texts that the input itself
// supplies without a fault.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "extensions/fs/src/patch/apply.hpp"
#include "extensions/fs/src/patch/parse.hpp"

namespace {

using namespace fs::patch;

// Calls abort rather than assert, so the check also holds in builds that define NDEBUG.
void require(bool holds) {
    if (!holds) std::abort();
}

const std::vector<Hunk>& hunks_of(const Operation& operation) {
    // The spelled-out return type keeps this a reference into the operation; a deduced one would
    // return a copy of the vector and leave the caller with a dangling reference. The result lives
    // only as long as the operation.
    return std::visit([](const auto& kind) -> const std::vector<Hunk>& { return kind.hunks; },
                      operation);
}

// The text that a hunk expects, so that placement also gets past its search.
std::string expected_text(const std::vector<Hunk>& hunks) {
    std::string text;
    // The old lines of all hunks are put back to back, without the unchanged text that would lie
    // between them in a real file.
    for (const auto& hunk : hunks) {
        for (auto line : hunk.old_lines()) {
            text += line;
            text += '\n';
        }
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto operations = parse::parse(input);
    if (!operations) {
        // Rejecting the input is a normal outcome, but it has to say why.
        require(!operations.error().message().empty());
        return 0;
    }
    // Text in which nothing was found to do must come back as an error, not as an empty success.
    require(!operations->empty());
    for (const auto& operation : *operations) {
        const auto& hunks = hunks_of(operation);
        for (const auto& hunk : hunks)
            require(!hunk.lines.empty());
        // A new file has no old content, so a context or removed line would have nothing to match.
        if (const auto* create = std::get_if<Create>(&operation)) {
            for (const auto& hunk : create->hunks) {
                for (const auto& line : hunk.lines)
                    require(line.kind == Line::Kind::Added);
            }
        }
        // A destination equal to the path would be a rename of a file onto itself.
        if (const auto* update = std::get_if<Update>(&operation)) {
            require(update->destination != update->path);
        }
        auto expected = expected_text(hunks);
        // Hunks need not fit these texts, so the results are dropped and only a crash or a
        // sanitizer report counts.
        for (std::string_view text : {std::string_view(), input, std::string_view(expected)}) {
            (void)apply::apply(text, hunks);
        }
        // Without hunks there is nothing to place, and the text must come back byte for byte.
        require(apply::apply(input, {}) == input);
    }
    return 0;
}

// The seeds of the driver where there is no libFuzzer.
std::vector<std::string> fuzz_seeds() {
    // Backslashes are doubled where the parser itself has to see the escape, as in the quoted
    // octal file names.
    return {
        "diff --git a/src/x.txt b/src/x.txt\nindex 1..2 100644\n--- a/src/x.txt\n+++ "
        "b/src/x.txt\n@@ -1,3 +1,3 @@ fn main() {\n a\n-b\n+c\n d\n@@ -10 +10,2 @@\n-e\n+f\n+g\n",
        "diff --git a/a.txt b/b.txt\nsimilarity index 90%\nrename from a.txt\nrename to b.txt\n"
        "--- a/a.txt\n+++ b/b.txt\n@@ -2,2 +2,2 @@\n x\n-y\n\\ No newline at end of file\n+z\n"
        "\\ No newline at end of file\n",
        "diff --git \"a/\\303\\244 b.txt\" \"b/\\303\\244 b.txt\"\nnew file mode 100644\n"
        "--- /dev/null\n+++ \"b/\\303\\244 b.txt\"\n@@ -0,0 +1,2 @@\n+1\n+2\n",
        "diff --git a/run.sh b/run.sh\nold mode 100644\nnew mode 100755\n"
        "diff --git a/gone b/gone\ndeleted file mode 100644\n--- a/gone\n+++ /dev/null\n"
        "@@ -1 +0,0 @@\n-bye\n",
        "Index: x\n=====\n--- x\t2024-01-01 00:00:00 +0000\n+++ x\t2024-01-02 00:00:00 +0000\n"
        "@@ -1,3 +1,3 @@\n a\n\n--- b\n+++ c\n-- \n2.39\n",
        "From: someone\nSubject: fix\n\n```diff\n--- a/x\r\n+++ b/x\r\n@@ -1 +1 @@\r\n-a\r\n"
        "+b\r\n```\nOnly in b: y\n",
        "*** Begin Patch\n*** Update File: x\n@@\n-a\n+b\n*** End Patch\n",
    };
}
