/*
 * Exercises the tools through which a model starts, follows, stops and awaits tasks, and lists
 * models. A fixture builds the full tool list over a recording runner, and its call() looks a tool
 * up by name, invokes it and runs the work to its end. Tests then compare the JSON or failure text
 * with what the runner was asked to resolve and start. Titles are read from the invoked task,
 * mostly without running it, so they depend on the arguments and the current state alone.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bin/tasks/registry.hpp"
#include "bin/tasks/selection.hpp"
#include "bin/tasks/tasks.hpp"
#include "bin/tasks/tests/calls.hpp"
#include "bin/tasks/tests/task_fakes.hpp"
#include "bin/tasks/tools/tools.hpp"

namespace {

using korvel::tasks::Answer;
using korvel::tasks::Models;
using korvel::tasks::Selection;
using korvel::tasks::Spec;
using korvel::tasks::Tasks;
using tools_test::failure_of;
using tools_test::finish;
using tools_test::json_of;
using tools_test::text_of;

// Records what it was asked to resolve and what it started; lists a fixed set of models.
class Runner : public tools_test::ScriptedRunner {
  public:
    // Echoes the prompt behind "done: ", which lets a test see from the result exactly which
    // prompt reached the turn.
    Runner()
        : ScriptedRunner([](const std::string& prompt, auto&&...) {
              return Answer<std::string>("done: " + prompt);
          }) {}
    Answer<std::string> resolve(const std::string& identifier) override {
        resolved.push_back(identifier);
        // Lets a test provoke a failed resolution just by choosing the provider "missing"; the
        // identifier is recorded even then.
        if (identifier.starts_with("missing/")) return std::unexpected("no model " + identifier);
        return identifier;
    }
    Answer<std::unique_ptr<korvel::tasks::Conversation>> start(const Spec& spec,
                                                               const Tasks& tasks) override {
        // Recorded before the base class decides, so a start that fails or throws is listed as
        // well.
        started.push_back(spec);
        return ScriptedRunner::start(spec, tasks);
    }
    Answer<Models> models(const std::optional<std::string>& provider) override {
        // Fails for any provider at all, so a listing that succeeds shows that no provider was
        // passed on.
        if (provider) return std::unexpected("unknown provider `" + *provider + "`");
        // The variants are chosen to test the split: "b/x:y:z" has two colons, and "a/low-high"
        // has a model name that contains its variant names. The second list holds the errors of
        // providers that could not be listed.
        return Models{{"a/low-high:low", "a/low-high:high", "b/x:y:z"}, {"c failed", "d failed"}};
    }
    std::vector<std::string> resolved;
    std::vector<Spec> started;
};

// The tools of the parent conversation, in the order that error messages and started tasks keep.
// "fs_read_2" is there as a near match of "fs_read".
const std::vector<std::string> offered{"fs_read",   "fs_write",  "terminal",  "web_fetch",
                                       "fs_read_2", "task",      "task_send", "task_status",
                                       "task_stop", "task_wait", "models",    "skill"};

// A conversation with its runner, task handle and tools. The order of the members matters: tasks
// is built from runner, and tools from tasks.
struct Conversation {
    std::shared_ptr<Runner> runner = std::make_shared<Runner>();
    Tasks tasks;
    std::vector<std::shared_ptr<core::extension::tool::Tool>> tools;
    core::session::Session session;

    explicit Conversation(std::optional<std::string> model = "work@anthropic/m:high",
                          std::uint64_t depth = 0)
        : tasks(Tasks::with(runner, depth, std::move(model), offered, nullptr)),
          tools(korvel::tasks::tools::all(tasks)) {}
    // Closes the tasks while the runner, the tools and the session still exist, as members are
    // destroyed only after this body.
    ~Conversation() { tasks.close(); }

    // An unknown name marks the test as failed and yields null. call() uses the result directly,
    // so it has to be given a name that is in the list.
    std::shared_ptr<core::extension::tool::Tool> tool(std::string_view name) {
        for (auto& tool : tools)
            if (tool->info().name == name) return tool;
        ADD_FAILURE() << name;
        return nullptr;
    }
    tools_test::Outcome call(std::string_view name, const nlohmann::json& arguments) {
        auto task = tool(name)->invoke(arguments, session);
        return finish(*task);
    }
};

TEST(TaskTools, InfosInOrder) {
    Conversation conversation;
    std::vector<std::string> names;
    for (const auto& tool : conversation.tools) {
        names.push_back(tool->info().name);
        EXPECT_FALSE(tool->info().strict) << names.back();
        EXPECT_EQ(tool->info().parameters["additionalProperties"], false) << names.back();
    }
    EXPECT_EQ(names, (std::vector<std::string>{"task", "task_send", "task_status", "task_stop",
                                               "task_wait", "models"}));
    auto task = conversation.tools[0]->info();
    // Pins the length of the description instead of its text, so any edit that changes the length
    // has to update this number.
    EXPECT_EQ(task.description.size(), 289u);
    // The keys appear in alphabetical order because nlohmann::json sorts those of an object, so
    // the order in which the schema is written does not matter here.
    EXPECT_EQ(
        task.parameters.dump(),
        R"({"additionalProperties":false,"properties":{"account":{"description":"Account of the provider, or the provider for its default account; defaults to the account of this conversation when the provider is the same, and to the default account otherwise.","type":"string"},"background":{"default":false,"description":"Return the task's ID before it finishes.","type":"boolean"},"disabledTools":{"description":"Names of your tools that it may not use.","items":{"type":"string"},"type":"array"},"model":{"description":"Name of the model without its variant; defaults to the model of this conversation.","type":"string"},"name":{"description":"Short name that tells the task apart, such as `explore-tests`.","maxLength":40,"type":"string"},"prompt":{"description":"Complete instructions of the task.","type":"string"},"provider":{"description":"Provider of the model; defaults to the provider of this conversation.","type":"string"},"readOnly":{"default":false,"description":"Only give it tools that cannot change files, run commands, or write anything.","type":"boolean"},"variant":{"description":"Variant of the model; defaults to the variant of this conversation.","type":"string"}},"required":["prompt"],"type":"object"})");
    // Index 4 is task_wait and index 2 below is task_status, by the order of names checked above.
    EXPECT_EQ(
        conversation.tools[4]->info().parameters.dump(),
        R"({"additionalProperties":false,"properties":{"taskIds":{"description":"IDs returned by `task`; omit to wait for every running task.","items":{"type":"string"},"type":"array"},"timeoutMs":{"default":300000,"description":"Longest time to wait in milliseconds.","minimum":0,"type":"integer"}},"type":"object"})");
    EXPECT_EQ(
        conversation.tools[2]->info().parameters.dump(),
        R"({"additionalProperties":false,"properties":{"taskId":{"description":"ID returned by `task`.","type":"string"}},"required":["taskId"],"type":"object"})");
}

TEST(TaskTool, ChecksInOrderAndAFailedOneRegistersNothing) {
    struct Case {
        nlohmann::json arguments;
        std::string failure;
    };
    // Several cases hold two mistakes, and the failure shows which check comes first. Parameters
    // are parsed first, then come prompt, name, account, variant, the resolution of the model, and
    // last the disabled tools. For example, provider "missing" with the unknown tool "nope"
    // reports the model. Blank strings count as empty, and the string "true" is not accepted as a
    // boolean.
    std::vector<Case> cases{
        {{{"prompt", "p"}, {"colour", "red"}},
         "invalid task parameters: colour: unknown field `colour`, expected one of `prompt`, "
         "`name`, "
         "`account`, `provider`, `model`, `variant`, `disabledTools`, `readOnly`, `background`"},
        {{{"prompt", " \n "}, {"name", ""}}, "prompt cannot be empty"},
        {{{"prompt", "p"}, {"name", " \n "}, {"account", "a@b"}}, "name cannot be empty"},
        {{{"prompt", "p"}, {"name", std::string(41, 'n')}},
         "name cannot be longer than 40 characters"},
        {{{"prompt", "p"}, {"account", "a@b"}, {"variant", " "}}, "account cannot contain `@`"},
        {{{"prompt", "p"}, {"variant", "  "}}, "variant cannot be empty"},
        {{{"prompt", "p"}, {"provider", "missing"}, {"disabledTools", {"nope"}}},
         "no model missing/m:high"},
        {{{"prompt", "p"}, {"disabledTools", {"fs_read", "nope"}}},
         "unknown tool `nope`; available tools: fs_read, fs_write, terminal, web_fetch, "
         "fs_read_2, task, task_send, task_status, task_stop, task_wait, models, skill"},
        {{{"prompt", "p"}, {"readOnly", "true"}},
         "invalid task parameters: readOnly: invalid type: string \"true\", expected a boolean"},
    };
    Conversation conversation;
    for (const auto& [arguments, failure] : cases)
        EXPECT_EQ(failure_of(conversation.call("task", arguments)), failure) << arguments;
    EXPECT_TRUE(conversation.runner->started.empty());
    // Not even number 1 was given out, so a failed check leaves no trace in the registry.
    EXPECT_EQ(conversation.tasks.registry().find("1").error(), "task `1` does not exist");

    // Without a current model there is nothing to fall back on, so the call fails although it
    // selects nothing itself.
    Conversation unknown(std::nullopt);
    EXPECT_EQ(failure_of(unknown.call("task", {{"prompt", "p"}})),
              "the model of this conversation is unknown");
    // Choosing only a model means taking the provider and variant from the current identifier,
    // which cannot be split here because it has no variant after a colon.
    Conversation odd("a/no-colon");
    EXPECT_EQ(failure_of(odd.call("task", {{"prompt", "p"}, {"model", "m"}})),
              "invalid model `a/no-colon` of this conversation");
    EXPECT_EQ(json_of(odd.call("task", {{"prompt", "p"}}))["model"], "a/no-colon")
        << "nothing selected: the identifier is used unchanged";
}

TEST(TaskTool, ResolvesTheChosenModelAgainstTheCurrentOne) {
    struct Case {
        nlohmann::json selection;
        std::string identifier;
    };
    // The current model is "work@anthropic/m:high", and each part that is not chosen comes from
    // it. The account "work" is dropped for another provider but kept when the same one is named.
    // Giving the provider's name as account means its default account, so the prefix disappears. "
    // home " is trimmed, and the model "x:y/z" keeps its colon and slash because the parts are
    // joined without being split again.
    std::vector<Case> cases{
        {{{"provider", "openai"}}, "openai/m:high"},
        {{{"provider", "anthropic"}}, "work@anthropic/m:high"},
        {{{"account", "anthropic"}}, "anthropic/m:high"},
        {{{"account", " home "}, {"variant", "low"}}, "home@anthropic/m:low"},
        {{{"model", "x:y/z"}}, "work@anthropic/x:y/z:high"},
    };
    for (const auto& [selection, identifier] : cases) {
        // A new fixture for each case, so that resolved holds the one identifier of this call.
        Conversation conversation;
        auto arguments = selection;
        arguments["prompt"] = " spaced ";
        auto outcome = conversation.call("task", arguments);
        EXPECT_EQ(json_of(outcome)["model"], identifier) << selection;
        EXPECT_EQ(conversation.runner->resolved, std::vector<std::string>{identifier});
        // One space comes from "done: " and one from the prompt itself. Only the selection is
        // trimmed.
        EXPECT_EQ(json_of(outcome)["result"], "done:  spaced ") << "the prompt untrimmed";
    }
    Conversation plain;
    EXPECT_EQ(json_of(plain.call("task", {{"prompt", "p"}}))["model"], "work@anthropic/m:high");
    EXPECT_TRUE(plain.runner->resolved.empty()) << "nothing selected: nothing resolved";
    // At depth 0 with no restriction, the task gets the complete list of its parent.
    EXPECT_EQ(plain.runner->started.at(0).tools, offered);
}

TEST(TaskTool, ReadOnlyAndDeepTasksLoseTools) {
    Conversation conversation;
    ASSERT_TRUE(
        json_of(conversation.call("task", {{"prompt", "p"}, {"readOnly", true}})).is_object());
    // Of the twelve tools, fs_write, terminal, web_fetch and fs_read_2 are gone. A name that
    // merely resembles a read-only tool is not enough to be kept, and the tools for managing tasks
    // remain.
    EXPECT_EQ(conversation.runner->started.at(0).tools,
              (std::vector<std::string>{"fs_read", "task", "task_send", "task_status", "task_stop",
                                        "task_wait", "models", "skill"}));
    EXPECT_TRUE(conversation.runner->started.at(0).read_only);

    // At depth 2 the five task tools and models are withheld, so such a task cannot start further
    // ones. With fs_write disabled by the call, 12 - 6 - 1 = 5 tools remain.
    Conversation deep("a/m:v", 2);
    ASSERT_TRUE(
        json_of(deep.call("task", {{"prompt", "p"}, {"disabledTools", {"fs_write"}}})).is_object());
    EXPECT_EQ(deep.runner->started.at(0).tools,
              (std::vector<std::string>{"fs_read", "terminal", "web_fetch", "fs_read_2", "skill"}));
}

TEST(TaskTool, TitlesShowNameModelAndPrompt) {
    Conversation conversation;
    auto title = [&](const nlohmann::json& arguments) {
        // The work is not run here, so this is the title before the task has finished. It starts
        // with a space, with no icon in the text yet.
        return text_of(*conversation.tool("task")->invoke(arguments, conversation.session));
    };
    // The title shows the resolved identifier, including the inherited "m" and "high", and puts
    // the prompt on one line.
    EXPECT_EQ(title({{"prompt", "look\naround"},
                     {"name", "explore"},
                     {"provider", "openai"},
                     {"readOnly", true}}),
              " Delegate explore: openai/m:high read-only look around");
    EXPECT_EQ(title({{"prompt", "p"}, {"account", "a@b"}, {"model", "m"}}), " Delegate a@b@m p")
        << "failed checks show the given parts";
    // An unknown field makes the parameters unreadable, so nothing from them can be shown and the
    // fixed fallback appears.
    EXPECT_EQ(title({{"prompt", "p"}, {"colour", 1}}), " Delegate a task");
}

TEST(FollowUpTools, StatusStopAndSend) {
    Conversation conversation;
    // Without background the call returns once the turn has ended, so the status check below can
    // expect "completed" without waiting.
    ASSERT_TRUE(
        json_of(conversation.call("task", {{"prompt", "first"}, {"name", "probe"}})).is_object());
    // A task ID may be written as "#1", " 1 " or "1"; the hash and the surrounding spaces are
    // ignored. Text that is not a number, such as "one", is reported as a task that does not
    // exist.
    auto status = json_of(conversation.call("task_status", {{"taskId", "#1"}}));
    EXPECT_EQ(status["status"], "completed");
    auto stopped = json_of(conversation.call("task_stop", {{"taskId", " 1 "}}));
    EXPECT_EQ(stopped["status"], "completed") << "an ended task keeps its state";
    EXPECT_EQ(stopped["result"], "done: first");
    EXPECT_EQ(failure_of(conversation.call("task_stop", {{"taskId", "one"}})),
              "task `one` does not exist");

    auto send = conversation.tool("task_send");
    auto blank = send->invoke({{"taskId", "#1"}, {"prompt", "  "}}, conversation.session);
    // The title already finds the name of the task, although the blank prompt makes the same call
    // fail when it runs.
    EXPECT_EQ(text_of(*blank), " Continue #1 probe: ");
    EXPECT_EQ(failure_of(finish(*blank)), "prompt cannot be empty");
    EXPECT_EQ(failure_of(conversation.call(
                  "task_send", {{"taskId", "1"}, {"prompt", "p"}, {"background", "true"}})),
              "invalid task_send parameters: background: invalid type: string \"true\", expected "
              "a boolean");
    auto again = json_of(conversation.call("task_send", {{"taskId", "1"}, {"prompt", "second"}}));
    EXPECT_EQ(again["result"], "done: second");
    // The first prompt and this one make two. The two rejected sends before it did not count as
    // turns.
    EXPECT_EQ(again["turns"], 2);

    auto check = conversation.tool("task_status");
    // No task 12 exists. The title is built from the argument alone and shows a single hash
    // however many were given.
    EXPECT_EQ(text_of(*check->invoke({{"taskId", "##12"}}, conversation.session)),
              " Check task #12");
    EXPECT_EQ(text_of(*check->invoke(nlohmann::json::object(), conversation.session)),
              " Check a task");
    auto wait = conversation.tool("task_wait");
    EXPECT_EQ(text_of(*wait->invoke({{"taskIds", {"#1", "2"}}}, conversation.session)),
              " Wait for tasks #1, #2");
}

TEST(ModelsTool, GroupsVariantsByModel) {
    Conversation conversation;
    auto outcome = conversation.call("models", nlohmann::json::object());
    // The variant is what follows the last colon, so "b/x:y:z" becomes model "b/x:y" with variant
    // "z". The two entries of "a/low-high" merge into one, and their variants keep the listed
    // order.
    EXPECT_EQ(json_of(outcome),
              (nlohmann::json{{"current", "work@anthropic/m:high"},
                              {"errors", {"c failed", "d failed"}},
                              {"models",
                               {{{"model", "a/low-high"}, {"variants", {"low", "high"}}},
                                {{"model", "b/x:y"}, {"variants", {"z"}}}}}}));
    // A blank provider counts as none; otherwise the runner would answer with its unknown provider
    // error.
    auto task = conversation.tool("models")->invoke({{"provider", "  "}}, conversation.session);
    finish(*task);
    // Read after finish, so the icon and the totals are there: 2 models with 2 + 1 = 3 variants,
    // and the 2 errors as failed.
    EXPECT_EQ(text_of(*task),
              "◇ List models · work@anthropic/m:high · 2 models · 3 variants · 2 failed");
    EXPECT_EQ(failure_of(conversation.call("models", {{"provider", "zz"}})),
              "unknown provider `zz`");

    Conversation unknown(std::nullopt);
    // With no known current model the key is left out entirely, not set to null.
    EXPECT_FALSE(json_of(unknown.call("models", nlohmann::json::object())).contains("current"));
    auto none = korvel::tasks::tools::all(Tasks::none());
    core::session::Session session;
    // A handle from Tasks::none() still yields the same list of tools, with models at index 5, but
    // a call fails with a clear message.
    EXPECT_EQ(failure_of(finish(*none[5]->invoke(nlohmann::json::object(), session))),
              "this conversation cannot start tasks");
}

}  // namespace
