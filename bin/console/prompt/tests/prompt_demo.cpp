// Runs one prompt on the console and prints its outcome on standard output, for the tests that
// type into it through tmux: `input`, `secret` or `select` (with items as label=detail).
#include <cstdio>
#include <string>
#include <vector>

#include "bin/console/prompt/input.hpp"
#include "bin/console/prompt/prompt.hpp"
#include "bin/console/prompt/secret.hpp"
#include "bin/console/prompt/select.hpp"

namespace prompt = korvel::console::prompt;

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return 2;
    if (args[0] == "input") {
        auto entered = prompt::input::Input{"Name", "type a name", false}.run();
        if (!entered)
            std::printf("error %s\n", prompt::error(entered.error()).c_str());
        else if (!*entered)
            std::printf("cancelled\n");
        else
            std::printf("entered [%s]\n", (*entered)->c_str());
    } else if (args[0] == "secret") {
        auto secret = prompt::secret::read("API key");
        if (!secret)
            std::printf("error %s\n", secret.error().message().c_str());
        else
            std::printf("secret [%s]\n", secret->c_str());
    } else if (args[0] == "select") {
        std::vector<prompt::select::Item> items;
        for (std::size_t i = 1; i < args.size(); ++i) {
            auto eq = args[i].find('=');
            items.push_back(
                {args[i].substr(0, eq), eq == std::string::npos ? "" : args[i].substr(eq + 1)});
        }
        auto chosen = prompt::select::Select{"Pick", items, 0}.run();
        if (!chosen)
            std::printf("error %s\n", prompt::error(chosen.error()).c_str());
        else if (!*chosen)
            std::printf("cancelled\n");
        else
            std::printf("chosen %zu\n", **chosen);
    }
    return 0;
}
