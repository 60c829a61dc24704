// The completions of the interactive commands, which run on the interface thread before every
// key action and in every frame: /cd in a directory of 10,000 subdirectories (target: at most
// 10 ms) and how often the directory is read while one editor revision is drawn (target: once),
// /model over 2,000 model identifiers (target: at most 1 ms), and /copy over 10,000 messages
// (target: at most 5 ms).
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bin/interactive/catalog.hpp"
#include "bin/interactive/commands/copy.hpp"
#include "bin/interactive/commands/directory.hpp"
#include "bin/interactive/commands/model.hpp"
#include "bin/interactive/worker/worker.hpp"
#include "tui/src/app/completion.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Wall-clock figures, and the processor time per call: the machine may be shared, which
// stretches the first but not the second.
struct Figures {
    double median_ms = 0;
    double worst_ms = 0;
    double cpu_ms = 0;
};

Figures timed(int runs, const std::function<std::size_t()>& body) {
    std::vector<double> times;
    std::size_t sink = 0;
    auto cpu = std::clock();
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        sink += body();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    double cpu_ms = 1000.0 * static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC / runs;
    std::sort(times.begin(), times.end());
    if (sink == 0) fmt::print("(no candidates)\n");
    return {times[times.size() / 2], times.back(), cpu_ms};
}

void report(const std::string& what, const Figures& figures) {
    fmt::print("{}: median {:.3f} ms, worst {:.3f} ms, processor time {:.3f} ms a call\n", what,
               figures.median_ms, figures.worst_ms, figures.cpu_ms);
}

// /cd that counts how often the interface asks it.
class Counting : public tui::command::Command {
  public:
    explicit Counting(core::session::Workspace workspace) : workspace_(std::move(workspace)) {}
    std::string name() const override { return "cd"; }
    std::string description() const override { return ""; }
    void run(const std::string&, tui::command::Context&) override {}
    std::vector<core::extension::command::Completion> complete(
        const std::string& argument) override {
        ++reads;
        return korvel::interactive::commands::directory::completions(workspace_, argument);
    }
    int reads = 0;

  private:
    core::session::Workspace workspace_;
};

}  // namespace

int main() {
    auto root = fs::temp_directory_path() /
                ("korvel-commands-bench-" + std::to_string(std::random_device{}()));
    for (int i = 0; i < 10000; ++i)
        fs::create_directories(root / "big" / fmt::format("directory-{:05}", i));
    core::session::Workspace workspace{root, std::nullopt};

    auto cd = timed(50, [&] {
        return korvel::interactive::commands::directory::completions(workspace, "big/").size();
    });
    auto cd_partial = timed(50, [&] {
        return korvel::interactive::commands::directory::completions(workspace, "big/directory-09")
            .size();
    });
    report("/cd completion, 10,000 subdirectories (target: at most 10 ms)", cd);
    report("/cd completion, 10,000 subdirectories, 1,000 matching", cd_partial);

    tui::app::completion::Commands commands;
    commands.push_back(std::make_unique<Counting>(workspace));
    auto* counting = static_cast<Counting*>(commands.back().get());
    std::vector<tui::command::CommandInfo> infos{{"cd", ""}};
    tui::app::completion::Completion completion;
    completion.reset("/cd big/", 1, commands, infos);
    for (int frame = 0; frame < 100; ++frame)
        (void)completion.suggestions("/cd big/", commands, infos);
    fmt::print("/cd directory reads while one editor revision is drawn 100 times: {} (target: 1)\n",
               counting->reads);

    auto [jobs, receiver] = core::channel<korvel::interactive::worker::Job>();
    auto snapshot = std::make_shared<korvel::interactive::worker::Snapshot>();
    korvel::interactive::worker::Worker worker(jobs, snapshot);
    korvel::interactive::catalog::Catalog catalog;
    std::vector<korvel::interactive::catalog::Account> accounts;
    for (int a = 0; a < 20; ++a) {
        std::vector<core::provider::ModelInfo> models;
        for (int m = 0; m < 100; ++m)
            models.push_back({fmt::format("model-{:03}", m), m % 2 ? "high" : "low"});
        accounts.push_back({fmt::format("account{}@provider{}", a, a % 4),
                            [models] { return core::Result<decltype(models)>(models); }});
    }
    catalog.start({[accounts] { return accounts; }, std::chrono::seconds(30)});
    (void)catalog.describe("account19@provider3", {"model-000", "low"});
    for (int tries = 0; tries < 1000 && catalog.identifiers().size() < 2000; ++tries)
        (void)catalog.describe(accounts[tries % 20].key, {"model-000", "low"});
    korvel::interactive::commands::model::Model model(worker, catalog);
    auto models = timed(200, [&] { return model.complete("model-05").size() + 1; });
    auto all = timed(200, [&] { return model.complete("").size(); });
    report(fmt::format("/model completion, {} identifiers, query \"model-05\" (target: at most "
                       "1 ms)",
                       catalog.identifiers().size()),
           models);
    report(
        fmt::format("/model completion, {} identifiers, empty query", catalog.identifiers().size()),
        all);

    korvel::interactive::messages::Messages messages;
    std::string words =
        "The quick brown fox jumps over the lazy dog while the model explains the change in a "
        "few more words than that, ";
    for (int i = 0; i < 10000; ++i)
        messages.push_back({fmt::format("{} message {} {}", words, i, words), i % 2 == 1});
    auto copy = timed(
        50, [&] { return korvel::interactive::commands::copy::completions(messages, "1").size(); });
    auto copy_text = timed(50, [&] {
        return korvel::interactive::commands::copy::completions(messages, "LAZY").size();
    });
    report("/copy completion, 10,000 messages, argument \"1\" (target: at most 5 ms)", copy);
    report("/copy completion, 10,000 messages, argument \"LAZY\" (every message)", copy_text);
    fs::remove_all(root);
}
