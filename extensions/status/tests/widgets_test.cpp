/*
 * Drives the status widgets with hand-made events and client states and compares their styled text
 * with literal strings. Most tests list steps for `run`, which feeds them in order to one widget
 * and checks its text after each, so a step's expectation depends on the steps before it. Widgets
 * that count usage take a `Shared` accounting: a test of one widget gives it a new one, while the
 * extension's own widgets are checked against such separate ones.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extensions/status/src/status.hpp"
#include "extensions/status/src/widgets/context.hpp"
#include "extensions/status/src/widgets/cost.hpp"
#include "extensions/status/src/widgets/model.hpp"
#include "extensions/status/src/widgets/sending.hpp"
#include "extensions/status/src/widgets/speed.hpp"
#include "extensions/status/tests/events.hpp"

namespace {

using core::session::Event;
using namespace status_test;

// One event and what the widget must show once it was fed; an empty string means that the widget
// shows nothing yet.
struct Step {
    Event event;
    // Counted from the start of the run, not from the step before: 3000 followed by 5000 is two
    // seconds.
    int millis;
    std::string shown;  // the widget's render after the event
};

// A new accounting for each widget, so that no counts reach it from another widget or test.
std::shared_ptr<status::responses::Shared> fresh() {
    return std::make_shared<status::responses::Shared>();
}

// A step's place in the list is also its event's position, so a `Rollback{3}` among the steps
// points at the fourth one. A mismatch does not stop the run, and the step number in the message
// tells where the text first went wrong.
void run(core::extension::widget::Widget& widget, const std::vector<Step>& steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        widget.feed(i, core::Time{} + std::chrono::milliseconds(steps[i].millis), steps[i].event);
        EXPECT_EQ(styled(widget.render()), steps[i].shown) << "after step " << i;
    }
}

TEST(StatusExtension, OffersTheUsageCommandThenTheFiveWidgets) {
    auto extension = status::Status::extension();
    EXPECT_EQ(extension.name, "status");
    EXPECT_EQ(extension.description,
              "Widgets that show the model of the session, whether a turn is in progress, and the "
              "token usage and output speed of the session.");
    // Asserted rather than expected, because the fixed indexes below would read past the end of a
    // shorter list.
    ASSERT_EQ(extension.items.size(), 6u);
    auto command =
        std::get<std::shared_ptr<core::extension::command::Command>>(extension.items[0].kind);
    EXPECT_EQ(command->info().name, "usage");
    std::vector<std::string> names;
    for (std::size_t i = 1; i < extension.items.size(); ++i)
        names.push_back(
            std::get<std::shared_ptr<core::extension::widget::Widget>>(extension.items[i].kind)
                ->info()
                .name);
    EXPECT_EQ(names, (std::vector<std::string>{"status.model", "status.context", "status.speed",
                                               "status.cost", "status.sending"}));
}

// A host may hand each widget the same event or a copy of its own; a resumed session's closing
// interrupt shares its index with the next event.
TEST(StatusExtension, ItsWidgetsShareOneAccountingAndShowWhatEachWouldAlone) {
    // In the first pass the bar's widgets are all handed the very same object, in the second each
    // gets a copy at an address of its own. The totals must not depend on which it is.
    for (bool copies : {false, true}) {
        SCOPED_TRACE(copies ? "copies" : "one event");
        auto extension = status::Status::extension();
        std::vector<std::shared_ptr<core::extension::widget::Widget>> bar;
        for (const auto& item : extension.items)
            if (auto* widget =
                    std::get_if<std::shared_ptr<core::extension::widget::Widget>>(&item.kind))
                bar.push_back(*widget);
        // The yardsticks: each has an accounting that only it feeds, so nothing can be counted
        // twice or skipped on account of a neighbour.
        status::widgets::context::Context context{fresh()};
        status::widgets::speed::Speed speed{fresh()};
        status::widgets::cost::Cost cost{fresh()};
        // The first number is the position handed to the widgets. Position 7 comes twice, so
        // neither a repeated position nor a repeated object is enough to tell whether an event was
        // already counted. The prices add up to 0.5 + 0.25 + 0.125 = 0.875, and the completion at
        // 6 has tokens but no price.
        const std::vector<std::pair<std::size_t, Event>> events = {
            {0, prompt(1000)},
            {1, invocation()},
            {2, completion({.input = 100, .output = 50, .cost = 0.5})},
            {3, task("7", invocation())},
            {4, task("7", completion({.output = 4, .cost = 0.25}))},
            {5, invocation()},
            {6, completion({.input = 300, .output = 20})},
            {7, Event::Interrupt{}},
            {7, invocation()},
            {8, completion({.input = 10, .output = 2, .cost = 0.125})}};
        for (std::size_t step = 0; step < events.size(); ++step) {
            auto [i, event] = events[step];
            // Taken from the step and not the position, so the two events at position 7 are still
            // a second apart.
            auto time = core::Time{} + std::chrono::seconds(step);
            // All copies live until the step ends, so no two widgets are handed the same address
            // within it.
            std::vector<Event> handed(bar.size(), event);
            for (std::size_t w = 0; w < bar.size(); ++w)
                bar[w]->feed(i, time, copies ? handed[w] : events[step].second);
            for (auto* alone :
                 std::initializer_list<core::extension::widget::Widget*>{&context, &speed, &cost})
                alone->feed(i, time, event);
            // The command is not in `bar`, so 0 is the model, 1 the context, 2 the speed and 3 the
            // cost. The model and sending widgets are fed too but have no counterpart to compare
            // with.
            EXPECT_EQ(styled(bar[1]->render()), styled(context.render())) << "after step " << step;
            EXPECT_EQ(styled(bar[2]->render()), styled(speed.render())) << "after step " << step;
            EXPECT_EQ(styled(bar[3]->render()), styled(cost.render())) << "after step " << step;
        }
        EXPECT_EQ(styled(bar[3]->render()), styled(cost.render()));
        // Without this, widgets that all stayed empty would pass the comparisons above.
        EXPECT_NE(styled(cost.render()), "") << "the events were counted";
    }
}

// The rate is the output divided by the time since the call's invocation: 300 tokens from 3000 to
// 5000 ms give 150 tok/s, and 25 tokens in 200 ms give 125. A completion that is failed, belongs
// to a task, has no output or took no time leaves the last rate standing; the one that took no
// time would otherwise divide by zero.
TEST(SpeedWidget, TakesOnlyErrorFreeCompletionsOfTheMainConversationWithTime) {
    status::widgets::speed::Speed speed{fresh()};
    run(speed, {
                   {prompt(), 0, ""},
                   {invocation(), 1000, ""},
                   {completion({.output = 0}), 2000, ""},  // no output yet
                   {invocation(), 3000, ""},
                   {completion({.output = 300}), 5000, "150 tok/s"},
                   {invocation(), 6000, "150 tok/s"},
                   {completion({.output = 900}, true), 7000, "150 tok/s"},
                   {task("1", invocation()), 7000, "150 tok/s"},
                   {task("1", completion({.output = 5000})), 8000, "150 tok/s"},
                   {invocation(), 9000, "150 tok/s"},
                   {completion({.output = 50}), 9000, "150 tok/s"},  // no time passed
                   {invocation(), 10'000, "150 tok/s"},
                   {completion({.output = 25}), 10'200, "125 tok/s"},
               });
}

// The 100 tokens in one second stay the measure. Neither the 500 tokens of the late response nor
// the task's completion may be set against the finished call's start.
TEST(SpeedWidget, AMainResponseAfterATasksCompletionIsNotMeasuredByIt) {
    status::widgets::speed::Speed speed{fresh()};
    run(speed, {
                   {invocation(), 0, ""},
                   {completion({.output = 100}), 1000, "100 tok/s"},
                   // More output of the same call, then a task's completion: still 100.
                   {Event::Response{core::session::ModelResponse::Text{"late"}, {.output = 500}},
                    2000, "100 tok/s"},
                   {task("2", completion({.output = 1})), 3000, "100 tok/s"},
               });
}

// A completion after a tool call keeps the spinner, as the results still have to go back to the
// model; one without a tool call ends it. A failed completion ends it even after a tool call, and
// a task's events change nothing either way. Every step is at time 0, so only the order counts.
TEST(SendingWidget, SpinsThroughToolCallsUntilACallWithoutTools) {
    status::widgets::sending::Sending sending;
    const std::string idle = "{gray|↑}";
    const std::string busy = "{spinner blue}";
    run(sending, {
                     {Event::Interrupt{}, 0, idle},
                     {prompt(), 0, busy},
                     {invocation(), 0, busy},
                     {tool_call(), 0, busy},
                     {completion({}), 0, busy},
                     {Event::ToolStart{"c"}, 0, busy},
                     {invocation(), 0, busy},
                     {task("1", completion({})), 0, busy},
                     {completion({}), 0, idle},
                     {task("1", invocation()), 0, idle},
                     {invocation(), 0, busy},
                     {tool_call(), 0, busy},
                     {completion({}, true), 0, idle},
                     {prompt(), 0, busy},
                     {Event::Interrupt{}, 0, idle},
                 });
    // The client's activity counts as well: it starts the spinner again although the last event
    // fed was an interrupt, and its own interrupted flag stops it.
    core::client::State state;
    state.activity = core::client::Activity{"Thinking", core::Time{}, false, std::nullopt};
    sending.update(state);
    EXPECT_EQ(styled(sending.render()), busy);
    state.activity->interrupted = true;
    sending.update(state);
    EXPECT_EQ(styled(sending.render()), idle);
}

// The first completion shows nothing, yet its 0.5 is kept and appears in 0.5 + 0.25 = $0.75. A
// rollback takes nothing off the sum. The task's 3 output tokens come without a price, so the sum
// gets a plus to say that it is incomplete.
TEST(CostWidget, SumsEveryPriceAndMarksTokensWithoutOne) {
    status::widgets::cost::Cost cost{fresh()};
    run(cost,
        {
            {prompt(), 0, ""},
            {invocation(), 10, ""},
            {completion({.reasoning = 10, .cost = 0.5}), 20, ""},  // reasoning alone is no use
            {invocation(), 30, ""},
            {completion({.input = 10, .cost = 0.25}), 40, "$0.75"},
            {Event::Rollback{3}, 50, "$0.75"},
            {task("4", invocation()), 60, "$0.75"},
            {task("4", completion({.output = 3})), 70, "$0.75+"},
        });
}

TEST(ContextWidget, ShowsTokensAndAColouredShareOfTheWindow) {
    // Feeds one call with the given window and usage to a new widget; with `end_later` a second
    // call follows that is interrupted before it reports any usage.
    auto shown = [](std::uint64_t window, core::session::Usage usage, bool end_later) {
        status::widgets::context::Context context{fresh()};
        context.feed(0, {}, prompt(window));
        context.feed(1, {}, invocation());
        context.feed(2, {}, completion(usage));
        if (end_later) {
            context.feed(3, {}, invocation());
            context.feed(4, {}, Event::Interrupt{});
        }
        return styled(context.render());
    };
    EXPECT_EQ(shown(1000, {}, false), "");
    // The colour follows the exact share, not the rounded one: 499 of 1000 reads 50% but stays
    // plain, while 500 turns yellow. Likewise 799 reads 80% in yellow, and 700 + 100 = 800 is the
    // first case in red. Cached tokens, read or written, count like input.
    EXPECT_EQ(shown(1000, {.input = 499}, false), "0.5K (50%)");
    EXPECT_EQ(shown(1000, {.cache_read = 500}, false), "0.5K{yellow| (50%)}");
    EXPECT_EQ(shown(1000, {.cache_write = 799}, false), "0.8K{yellow| (80%)}");
    EXPECT_EQ(shown(1000, {.input = 700, .output = 100}, false), "0.8K{red| (80%)}");
    // A window of 0 leaves no share to work out, so only the count is shown.
    EXPECT_EQ(shown(0, {.input = 120'000}, true), "120K+");
}

TEST(ModelWidget, PrefersTheSelectedModelAndVariantOverThePrompts) {
    status::widgets::model::Model model;
    EXPECT_EQ(styled(model.render()), "");
    // A task's prompt names the task's model, so the widget stays empty until the main
    // conversation has one.
    model.feed(0, {}, task("1", prompt()));
    EXPECT_EQ(styled(model.render()), "");
    model.feed(1, {}, prompt());
    const std::string prompted = "{cyan|anthropic}{gray|/}{white bold|opus}{gray|:}{magenta|high}";
    EXPECT_EQ(styled(model.render()), prompted);

    core::client::State state;
    state.model = core::store::settings::SelectedModel{"openai", "work", "gpt", "low", true};
    model.update(state);
    EXPECT_EQ(styled(model.render()),
              "{cyan|work@openai}{gray|/}{white bold|gpt}{gray|:}{magenta|low}{yellow bold| fast}");
    // Without an account the `work@` before the provider goes away, and the state's own variant
    // wins over the `low` of the selected model.
    state.model->account.reset();
    state.variant = "max";
    model.update(state);
    EXPECT_EQ(styled(model.render()),
              "{cyan|openai}{gray|/}{white bold|gpt}{gray|:}{magenta|max}{yellow bold| fast}");
    // The model falls back to the prompt's, but the variant is chosen separately: `max` still
    // replaces the prompt's `high` until it is reset too.
    state.model.reset();
    model.update(state);
    EXPECT_EQ(styled(model.render()),
              "{cyan|anthropic}{gray|/}{white bold|opus}{gray|:}{magenta|max}");
    state.variant.reset();
    model.update(state);
    EXPECT_EQ(styled(model.render()), prompted);

    // The names come from a server's listing: their controls are shown, not obeyed.
    state.model = core::store::settings::SelectedModel{"openai", std::nullopt,
                                                       "evil\x1b[2J\r\nline", "\u202e", false};
    // The escape that would clear the screen, the line break and the character that reverses text
    // direction must each come out as visible text, in the variant as well as in the model's name.
    model.update(state);
    EXPECT_EQ(styled(model.render()),
              "{cyan|openai}{gray|/}{white bold|evil\\u{1b}[2J\\r\\nline}"
              "{gray|:}{magenta|\\u{202e}}");
}

}  // namespace
