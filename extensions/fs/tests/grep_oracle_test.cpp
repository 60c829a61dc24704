// fs_grep against ripgrep on the same tree: the same lines, laid out the same way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "extensions/fs/src/tools/grep.hpp"
#include "extensions/fs/tests/fixture.hpp"

namespace {

using fs::tools::grep::Grep;
using nlohmann::json;

// Runs each search twice over one small git repository, once through the `rg` program and once
// through `Grep::run`, and compares the two outputs as plain text. The `rg` program therefore has
// to be installed where the tests run.
class GrepOracle : public fs_test::WorkspaceTree {
  protected:
    void SetUp() override {
        WorkspaceTree::SetUp();
        // Ripgrep by default applies `.gitignore` only inside a git repository, so without this
        // step the ignored files would turn up in its output.
        run({"git", "init", "-q"});
        // `build/out.rs` and `debug.log` both contain `main` but are ignored, while the last rule
        // brings `keep.log` back.
        write(".gitignore", "build/\n*.log\n!keep.log\n");
        write("src/main.rs",
              "use std::io;\nuse crate::lib;\n\nfn main() {\n    let x = 1.5;\n    // TODO: more\n"
              "    println!(\"main\");  \n}\n\nfn helper() {\n}\n");
        write("src/lib.rs",
              "pub fn lib() -> u32 {\n    42\n}\n// todo later\nconst ABC: u32 = 3;\n");
        write("src/deep/mod.rs", "fn deep() {}\nmain here\n\n\nÉcole et Ünïcödé\n");
        write("src/deep/util.py", "def main():\n    return 'a.c'\n# TODO abc\n");
        write("src/notes.md", "# Title\n\nSome *text* with a.c and abc.\nΣΑΣ σας\n");
        write("include/api.h", "#ifndef API_H\n#define API_H\nint main(void);\n#endif\n");
        write("include/api.c", "int main(void) {\n\treturn 0;\t\n}\n");
        write(".hidden/conf.txt", "main = yes\nversion 2.10\n");
        write("build/out.rs", "fn main() {}\n");
        write("debug.log", "main log\n");
        write("keep.log", "main kept\n");
        write("doc/readme.txt", "Read me.\nCaféteria\nwhitespace   \n\nend\n");
        std::string many;
        for (int i = 1; i <= 40; ++i)
            many += (i % 7 == 0 ? "main line " : "other line ") + std::to_string(i) + "\n";
        write("doc/many.txt", many);
        // Has no final line feed, so the last line must be found and printed like the others.
        write("z.txt", "last file\nmain");
    }

    // Runs ripgrep as the comparison asks: hidden files, ignore rules of git only, path order,
    // `.git` left out, PCRE2.
    std::string ripgrep(const std::vector<std::string>& arguments) {
        // `-n` and `-H` force line numbers and file names, which ripgrep otherwise drops when its
        // output is not a terminal or a single file is searched. The sorting gives an order that
        // can be compared.
        std::vector<std::string> command{"rg",       "--no-config",     "-n",     "-H",
                                         "--hidden", "--no-ignore-dot", "--sort", "path",
                                         "-g",       "!.git",           "-P"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        using namespace std::chrono_literals;
        platform::process::Command spec;
        spec.program = "rg";
        spec.arguments.assign(command.begin() + 1, command.end());
        spec.directory = root;
        // Given no path, ripgrep may choose to search its standard input; a null input keeps it on
        // the directory.
        spec.input = platform::process::Stdio::Null;
        spec.output = platform::process::Stdio::Pipe;
        auto child = platform::process::Child::spawn(spec);
        EXPECT_TRUE(child);
        if (!child) return {};
        // One fixed moment bounds all the reads and the wait together, so a slow child cannot gain
        // another 30 seconds with each read.
        auto deadline = platform::process::Clock::now() + 30s;
        std::string output;
        char buffer[4096];
        while (true) {
            // The pipe is drained before the wait, since a child blocked on a full pipe would not
            // exit.
            auto got = child->output->read(buffer, deadline);
            if (!got || *got == 0) break;
            output.append(buffer, *got);
        }
        auto status = child->wait(deadline);
        // Ripgrep exits with 1 when nothing matched, which is no error; 2 means that something
        // failed.
        EXPECT_TRUE(status && (status->code == 0 || status->code == 1)) << output;
        return output;
    }

    std::string ours(json arguments, std::string_view key) {
        // Asks for the largest page the tool accepts, so that the result is not cut at the default
        // size. `arguments` is a copy, so the case keeps its own.
        arguments["limit"] = 1000;
        auto found = Grep::run(*context, arguments);
        EXPECT_TRUE(found) << found.error();
        if (!found) return {};
        std::string text;
        // Each item gets the line feed that ends a line of ripgrep's output, which makes the two
        // texts directly comparable.
        for (const auto& item : found->page[std::string(key)])
            text += item.get<std::string>() + "\n";
        return text;
    }
};

TEST_F(GrepOracle, FindsTheLinesThatRipgrepFinds) {
    struct Case {
        json arguments;
        std::vector<std::string> rg;
        std::string_view key = "lines";
    };
    // Each case pairs the tool's arguments with the ripgrep options that mean the same. Multiline
    // cases need `--multiline-dotall` next to `-U`, because the tool lets `.` match line breaks in
    // that mode.
    const Case cases[] = {
        {{{"pattern", "main"}}, {"main"}},
        {{{"pattern", "^use "}}, {"^use "}},
        {{{"pattern", "\\bmain\\b"}}, {"\\bmain\\b"}},
        {{{"pattern", "[A-Z]{3,}"}}, {"[A-Z]{3,}"}},
        {{{"pattern", "todo"}, {"ignoreCase", true}}, {"-i", "todo"}},
        {{{"pattern", "σας"}, {"ignoreCase", true}}, {"-i", "σας"}},
        {{{"pattern", "É|ü|é"}}, {"É|ü|é"}},
        {{{"pattern", "\\p{Lu}\\p{Ll}+"}}, {"\\p{Lu}\\p{Ll}+"}},
        {{{"pattern", "\\w+é"}}, {"\\w+é"}},
        {{{"pattern", "\\d+\\.\\d+"}}, {"\\d+\\.\\d+"}},
        {{{"pattern", "\\s+$"}}, {"\\s+$"}},
        {{{"pattern", "^$"}}, {"^$"}},
        {{{"pattern", "^"}}, {"^"}},
        {{{"pattern", "x*"}}, {"x*"}},
        {{{"pattern", "[^a-z ]"}}, {"[^a-z ]"}},
        {{{"pattern", "\\s*$"}}, {"\\s*$"}},
        {{{"pattern", "n$"}}, {"n$"}},
        {{{"pattern", "(?<=a)b|c(?=\\.)"}}, {"(?<=a)b|c(?=\\.)"}},
        {{{"pattern", "(\\w)\\1"}}, {"(\\w)\\1"}},
        {{{"pattern", "a.c"}}, {"a.c"}},
        {{{"pattern", "a.c"}, {"literal", true}}, {"-F", "a.c"}},
        {{{"pattern", "fn (\\w+)"}, {"include", "*.rs"}}, {"-g", "*.rs", "fn (\\w+)"}},
        {{{"pattern", "fn"}, {"include", "src/*.rs"}}, {"-g", "src/*.rs", "fn"}},
        {{{"pattern", "main"}, {"include", json::array({"*.rs", "*.py"})}, {"exclude", "deep"}},
         {"-g", "*.rs", "-g", "*.py", "-g", "!deep", "main"}},
        {{{"pattern", "main"}, {"exclude", json::array({"*.txt", "include"})}},
         {"-g", "!*.txt", "-g", "!include", "main"}},
        {{{"pattern", "main"}, {"type", "rust"}}, {"-t", "rust", "main"}},
        {{{"pattern", "main"}, {"type", json::array({"c", "py"})}},
         {"-t", "c", "-t", "py", "main"}},
        {{{"pattern", "main"}, {"type", "txt"}, {"exclude", "doc"}},
         {"-t", "txt", "-g", "!doc", "main"}},
        {{{"pattern", "main"}, {"path", "src"}}, {"main", "src"}},
        {{{"pattern", "main"}, {"context", 2}}, {"-C", "2", "main"}},
        {{{"pattern", "TODO|todo"}, {"context", 1}}, {"-C", "1", "TODO|todo"}},
        {{{"pattern", "line 1[0-9]"}, {"context", 3}}, {"-C", "3", "line 1[0-9]"}},
        {{{"pattern", "\\{\\n\\s+\\d+"}, {"multiline", true}},
         {"-U", "--multiline-dotall", "\\{\\n\\s+\\d+"}},
        {{{"pattern", "main.*?\\}"}, {"multiline", true}},
         {"-U", "--multiline-dotall", "main.*?\\}"}},
        {{{"pattern", "main"}, {"output", "files"}}, {"-l", "main"}, "files"},
        {{{"pattern", "main|e"}, {"output", "counts"}}, {"-c", "main|e"}, "counts"},
    };
    for (const auto& c : cases) {
        auto expected = ripgrep(c.rg);
        // Two empty outputs would be equal and prove nothing, so each case has to match something
        // in the tree.
        EXPECT_FALSE(expected.empty()) << c.arguments;
        EXPECT_EQ(ours(c.arguments, c.key), expected) << c.arguments;
    }
}

}  // namespace
