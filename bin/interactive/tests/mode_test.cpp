/*
 * Checks how the interface switches modes and model variants ahead of the worker. A selection
 * changes the client state and the worker's shared snapshot at once and also posts a job, which
 * the tests read back from the channel; no worker thread runs here. The mode tests cover which
 * mode comes next, what a selection carries and how the widget colours the label. The variant
 * tests cover the stepping itself and then the command around it, which either shows a failure or
 * posts a job.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bin/interactive/mode.hpp"
#include "bin/modes/resolve.hpp"
#include "bin/provider/registry.hpp"
#include "tui/src/app/window.hpp"

namespace korvel::interactive {
namespace {

using core::Color;
using core::provider::ModelInfo;
using modes::config::Mode;
using worker::Job;

ModelInfo model(std::string name, std::string variant) {
    return {.name = std::move(name), .variant = std::move(variant)};
}

// Without a name this is the provider's unnamed account, which is what a model string such as
// "anthropic/chat:low" resolves to in the tests below.
provider::account::Account anthropic(std::optional<std::string> name = std::nullopt) {
    return provider::account::Account(**provider::find("anthropic"), std::move(name));
}

// The built-in modes, Chat with a model of its own.
modes::config::Modes builtin() {
    modes::config::Modes configuration;
    // The order matters, because the expected next modes follow it: Chat, Plan, Work, Plain and
    // back to Chat. Plain has neither colour nor model, which the widget test uses for its
    // fallback colour.
    configuration.modes = {{"Chat", Mode{.color = Color::Blue, .model = "anthropic/chat:low"}},
                           {"Plan", Mode{.color = Color::Yellow}},
                           {"Work", Mode{.color = Color::Green}},
                           {"Plain", Mode{}}};
    configuration.model = "anthropic/base:medium";
    return configuration;
}

// A worker handle whose jobs the test reads and whose snapshot it writes.
struct Fixture {
    // `channel` and `snapshot` must be declared before `worker`, which is built from both.
    std::pair<core::Sender<Job>, core::Receiver<Job>> channel = core::channel<Job>();
    std::shared_ptr<worker::Snapshot> snapshot = std::make_shared<worker::Snapshot>();
    worker::Worker worker{channel.first, snapshot};

    // Sets the label on display and, separately, the name of the mode last applied. The two can
    // differ, as when the label is a custom one that matches no mode.
    void show(std::string label, std::optional<std::string> applied = std::nullopt) {
        // The snapshot is shared with the worker handle, so writes to it hold its mutex.
        std::lock_guard lock(snapshot->mutex);
        snapshot->shared.mode = std::move(label);
        snapshot->shared.mode_name = std::move(applied);
    }
    void select(ModelInfo selected) {
        std::lock_guard lock(snapshot->mutex);
        // The account is the one named "work", which the failure message further down shows as
        // `work@anthropic`.
        snapshot->shared.selected.emplace(anthropic("work"), std::move(selected));
    }
    std::optional<Job> job() {
        // Does not wait: an empty channel gives null, so a test can also check that nothing was
        // posted.
        auto job = channel.second.try_recv();
        return job ? std::optional<Job>(std::move(*job)) : std::nullopt;
    }
};

TEST(Mode, InitialStateCarriesOnlyTheLabel) {
    auto state = mode::initial("Plan");
    core::client::State expected;
    expected.mode = "Plan";
    EXPECT_EQ(state, expected);
}

TEST(Mode, TabSelectsTheNextMode) {
    struct Case {
        std::string label;
        std::optional<std::string> applied;
        std::string next;
    };
    // The label is looked up first, then the mode last applied, and if neither is configured the
    // first mode is taken. So "CHAT" with "Work" applied goes to Plan, the one after Chat, while
    // "Custom" with "Plan" applied goes to Work.
    const std::vector<Case> cases{
        {"Chat", std::nullopt, "Plan"},
        {"Plain", "Plain", "Chat"},  // after the last, the first
        {"Work", "Work", "Plain"},
        {"Custom", "Plan", "Work"},  // the mode last applied
        {"Custom", std::nullopt, "Chat"},
        {" plan ", std::nullopt, "Work"},  // case and surrounding spaces do not matter
        {"CHAT", "Work", "Plan"},          // the label wins over the mode last applied
        {"Custom", "gone", "Chat"},        // a mode no longer configured
    };
    for (const auto& [label, applied, next] : cases) {
        SCOPED_TRACE(label);
        Fixture fixture;
        fixture.show(label, applied);
        auto state = mode::initial(label);
        mode::next(state, fixture.worker, builtin());
        EXPECT_EQ(state.mode, next);
        // The snapshot already holds the new label and name although nobody has taken the job yet.
        EXPECT_EQ(fixture.worker.mode(), std::pair(next, std::optional(next)));
        auto job = fixture.job();
        ASSERT_TRUE(job);
        EXPECT_EQ(std::get<Job::SelectMode>(job->kind).name, next);
    }
}

TEST(Mode, TabCyclesTheBuiltInModes) {
    auto configuration = modes::config::resolve({}, modes::config::Config{}).modes;
    configuration.model = "anthropic/m:v";  // no remembered model is looked up
    struct Case {
        std::string label;
        std::optional<std::string> applied;
        std::string next;
        Color color;  // of the mode line afterwards
    };
    // The default configuration cycles Chat, Plan, Work: Work wraps round to Chat, and an unknown
    // label with nothing applied starts at Chat.
    const std::vector<Case> cases{
        {"Work", "Work", "Chat", Color::Blue},
        {"Custom", "Plan", "Work", Color::Green},
        {"Custom", std::nullopt, "Chat", Color::Blue},
        {"chat", "Chat", "Plan", Color::Yellow},
    };
    for (const auto& [label, applied, next, color] : cases) {
        SCOPED_TRACE(label);
        Fixture fixture;
        fixture.show(label, applied);
        auto state = mode::initial(label);
        mode::next(state, fixture.worker, configuration);
        EXPECT_EQ(state.mode, next);
        EXPECT_EQ(mode::widget(fixture.worker, configuration)->render(),
                  core::Spans{core::Span::text(next, {.color = color, .bold = true})});
    }
}

TEST(Mode, TabWithoutModesDoesNothing) {
    Fixture fixture;
    fixture.show("Custom");
    auto state = mode::initial("Custom");
    // With no modes to choose from, the state, the channel and the pending count must all stay
    // untouched.
    mode::next(state, fixture.worker, modes::config::Modes{});
    EXPECT_EQ(state, mode::initial("Custom"));
    EXPECT_FALSE(fixture.job());
    EXPECT_EQ(fixture.worker.shared().pending, 0u);
}

TEST(Mode, SelectingAModeShowsItsModel) {
    Fixture fixture;
    auto state = mode::initial("Work");
    // A variant chosen for the previous model must not outlive the switch. Chat brings its own
    // model with variant "low", so the state's separate choice is cleared to null below.
    state.variant = "high";
    mode::select(state, fixture.worker, "Chat", builtin());
    ASSERT_TRUE(state.model);
    EXPECT_EQ(state.model->provider, "anthropic");
    EXPECT_EQ(state.model->name, "chat");
    EXPECT_EQ(state.model->variant, "low");
    EXPECT_EQ(state.variant, std::nullopt);
    auto job = fixture.job();
    ASSERT_TRUE(job);
    // The job carries the resolved account and model besides the mode's name.
    auto& selection = std::get<Job::SelectMode>(job->kind).selection;
    ASSERT_TRUE(selection);
    EXPECT_EQ(selection->first, anthropic());
    EXPECT_EQ(selection->second, model("chat", "low"));
}

TEST(Mode, TwoSelectionsBeforeTheWorkerAppliesEither) {
    Fixture fixture;
    auto state = mode::initial("Chat");
    mode::select(state, fixture.worker, "Plan", builtin());
    mode::select(state, fixture.worker, "Work", builtin());
    // Nothing takes the jobs, so both selections still count as pending, while the snapshot shows
    // the later one.
    auto shared = fixture.worker.shared();
    EXPECT_EQ(shared.pending, 2u);
    EXPECT_EQ(shared.mode, "Work");
    EXPECT_EQ(shared.mode_name, "Work");
}

TEST(Mode, WidgetShowsTheWorkersLabelInItsModesColour) {
    struct Case {
        std::string label;
        Color color;
    };
    // The lookup ignores case and surrounding spaces, but the label is rendered as it was set: "
    // work " keeps its spaces and takes Work's green.
    const std::vector<Case> cases{
        {"Plan", Color::Yellow},
        {" work ", Color::Green},
        {"Custom", Color::Magenta},  // no such mode
        {"Plain", Color::Magenta},   // a mode without a colour
    };
    for (const auto& [label, color] : cases) {
        SCOPED_TRACE(label);
        Fixture fixture;
        fixture.show(label);
        auto widget = mode::widget(fixture.worker, builtin());
        EXPECT_EQ(widget->info().name, "mode");
        widget->update(mode::initial("stale"));  // the client state is not what it shows
        EXPECT_EQ(widget->render(),
                  core::Spans{core::Span::text(label, {.color = color, .bold = true})});
    }
}

TEST(Variant, NextStepsThroughTheVariants) {
    const std::vector<ModelInfo> three{model("m", "low"), model("m", "medium"), model("m", "high")};
    struct Case {
        std::string current;
        std::optional<std::string> chosen;  // the state's variant before
        std::vector<ModelInfo> variants;
        std::optional<std::string> next;
    };
    // The search starts from the state's choice if there is one, otherwise from the model's
    // current variant. With "medium" chosen the step goes to "high", even though the model is
    // still at "low". A list with one variant or none gives no result.
    const std::vector<Case> cases{
        {"low", std::nullopt, three, "medium"},
        {"high", std::nullopt, three, "low"},  // wraps
        {"low", "medium", three, "high"},      // the interface's choice wins
        {"gone", std::nullopt, three, "low"},  // unknown: the first
        {"High", std::nullopt, three, "low"},  // compared exactly
        {"low", std::nullopt, {model("m", "low")}, std::nullopt},
        {"low", std::nullopt, {}, std::nullopt},
    };
    for (const auto& [current, chosen, variants, next] : cases) {
        SCOPED_TRACE(current);
        auto state = mode::initial("Work");
        state.variant = chosen;
        auto result = variant::next(state, model("m", current), variants);
        EXPECT_EQ(result ? std::optional(result->variant) : std::nullopt, next);
        // Without a next variant the earlier choice stays as it was.
        EXPECT_EQ(state.variant, next ? next : chosen);
    }
}

TEST(Variant, CtrlTReportsWhyNothingChanged) {
    // Runs the command once and returns what it wants shown: a failure, or null when the step
    // succeeded. The change to `state` reaches the caller.
    auto step = [](Fixture& fixture, const catalog::Catalog& catalog, core::client::State& state) {
        std::vector<tui::command::CommandInfo> commands;
        tui::command::Context context{.commands = commands, .state = state};
        variant::step(context, fixture.worker, catalog);
        return context.view;
    };

    Fixture none;
    // One state serves all the steps below, so a failure that touched its variant would show in
    // the later checks.
    auto state = mode::initial("Work");
    catalog::Catalog empty;
    EXPECT_EQ(step(none, empty, state), tui::app::window::failure("The session has no model"));

    Fixture selected;
    selected.select(model("solo", "v"));
    // A model is selected now, but this catalog was never started and so has no list to step
    // through.
    EXPECT_EQ(step(selected, empty, state),
              tui::app::window::failure("The models are still being listed"));

    catalog::Catalog listed;
    listed.start({[] {
        return std::vector<catalog::Account>{
            {"work@anthropic", [] {
                 return core::Result<std::vector<ModelInfo>>(
                     std::vector{model("solo", "v"), model("duo", "a"), model("duo", "b")});
             }}};
    }});
    // The checks below need the listed models, so the test stops here if the catalog cannot
    // describe one of them.
    ASSERT_TRUE(listed.describe("work@anthropic", model("solo", "v")));
    EXPECT_EQ(step(selected, listed, state),
              (core::Spans{core::Span::text("`work@anthropic/solo` has no other variants",
                                            {.color = Color::Red})}));
    EXPECT_FALSE(selected.job());
    EXPECT_EQ(state.variant, std::nullopt);

    Fixture two;
    two.select(model("duo", "a"));
    // "duo" has the variants "a" and "b", so one step from "a" arrives at "b" and nothing is
    // shown.
    EXPECT_EQ(step(two, listed, state), std::nullopt);
    EXPECT_EQ(state.variant, "b");
    auto job = two.job();
    ASSERT_TRUE(job);
    auto& posted = std::get<Job::Variant>(job->kind);
    EXPECT_EQ(posted.account, anthropic("work"));
    // The whole model is posted with its new variant, together with the account it belongs to.
    EXPECT_EQ(posted.model, model("duo", "b"));
}

}  // namespace
}  // namespace korvel::interactive
