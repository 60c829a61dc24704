/*
 * Runs the agent's loop against a scripted provider whose first attempt fails with a retryable
 * error, and checks what the interface is told meanwhile. The loop reports to an observer, either
 * the turn's progress or the compaction's, which sends updates into a channel. Once the run is
 * over the test empties the channel and compares the positions of the updates.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "bin/agent/loop.hpp"
#include "bin/agent/recording.hpp"
#include "bin/interactive/progress.hpp"
#include "bin/interactive/worker/compaction.hpp"

namespace korvel::interactive {
namespace {

using core::provider::ModelProviderError;
using core::session::Event;
using core::session::ModelResponse;
using tui::app::entry::Output;
using tui::reply::Update;

// A provider that answers each attempt with the next scripted list of events.
class Scripted : public core::provider::ModelProvider {
  public:
    explicit Scripted(std::vector<std::vector<Event>> attempts)
        : attempts_(attempts.begin(), attempts.end()) {}

    std::expected<std::vector<core::provider::ModelInfo>, ModelProviderError> list_models()
        override {
        // An empty list of models, which counts as success and not as an error.
        return {};
    }
    core::IteratorPtr<Event> invoke(const core::provider::ModelInfo&, const core::session::Session&,
                                    const std::optional<std::string>&,
                                    const std::vector<core::extension::tool::ToolInfo>&,
                                    core::provider::CancellationCheck) override {
        // Each call uses up one attempt. The script needs at least as many as the loop makes,
        // since `front()` on an empty deque is undefined.
        auto items = std::move(attempts_.front());
        attempts_.pop_front();
        return std::make_unique<Items>(std::move(items));
    }
    std::vector<core::provider::LoginMethodInfo> login_methods() override { return {}; }
    std::expected<core::IteratorPtr<core::provider::LoginItem>, ModelProviderError> login(
        const std::string&, core::provider::LoginMethod) override {
        return std::unexpected(ModelProviderError::Config{"no login"});
    }

  private:
    // Owns the events of its attempt, so it doesn't depend on the provider's queue once `invoke`
    // has returned.
    struct Items : core::Iterator<Event> {
        explicit Items(std::vector<Event> items) : items(items.begin(), items.end()) {}
        std::optional<Event> next() override {
            // No value tells the reader that the attempt's events are over.
            if (items.empty()) return std::nullopt;
            auto item = std::move(items.front());
            items.pop_front();
            return item;
        }
        std::deque<Event> items;
    };
    std::deque<std::vector<Event>> attempts_;
};

// Two attempts: the first ends in a completion that carries a retryable error, the second sends
// the answer as one text and completes without an error. One run therefore goes through exactly
// one retry.
std::vector<std::vector<Event>> overloaded_then(std::string answer) {
    Event busy = Event::Completion{
        {},
        {},
        ModelProviderError::Retryable{
            ModelProviderError{ModelProviderError::Api{529, "overloaded"}}, std::nullopt}};
    return {{Event::Invocation{"anthropic", "m", "v"}, busy},
            {Event::Invocation{"anthropic", "m", "v"},
             Event::Response{ModelResponse::Text{std::move(answer)}, {}}, Event::Completion{}}};
}

struct Replies {
    // Must stay declared before `reply`, whose initializer uses the sending end.
    std::pair<core::Sender<tui::event::Event>, core::Receiver<tui::event::Event>> channel =
        core::channel<tui::event::Event>();
    tui::reply::Reply reply{channel.first, std::make_shared<std::atomic<bool>>(false), 3};

    // Empties the channel without waiting, so it is called after the run, when the updates have
    // been sent.
    std::vector<Update> take() {
        std::vector<Update> out;
        while (auto event = channel.second.try_recv())
            out.push_back(std::get<tui::event::Reply>(*event).update);
        return out;
    }
};

// An update that is missing gives `updates.size()`, so callers check for that before they compare
// positions.
std::ptrdiff_t position(const std::vector<Update>& updates, const Update& wanted) {
    return std::find(updates.begin(), updates.end(), wanted) - updates.begin();
}

// A retryable error first: the countdown shows before the answer streams.
TEST(Turn, ARetryableErrorCountsDownThenTheAnswerStreams) {
    Scripted provider(overloaded_then("Hello"));
    Replies replies;
    tui::widget::Widgets widgets;
    status::Status status(widgets);
    core::session::Session session;
    core::provider::ModelInfo model{.name = "m", .variant = "v"};
    // The prompt goes into the session before the run, because the loop gets the session and not
    // the text.
    agent::record(session, agent::prompt("anthropic", model, std::nullopt, "hi", {}));
    progress::Progress progress(replies.reply, status, "anthropic", model);
    auto ran = agent::run(provider, model, session, std::nullopt, {}, progress);
    // `ran` holds either a value or an error: the first check is that there was no error, the
    // second looks at the value.
    ASSERT_TRUE(ran) << ran.error().render();
    EXPECT_FALSE(*ran);

    auto updates = replies.take();
    auto countdown = position(updates, Update::Activity{"Retrying in 1s"});
    auto answer = position(updates, Update::Output{Output::Stream{"Hello", true}});
    // Without these two checks a missing answer would count as coming after the countdown, and the
    // comparison below would pass.
    ASSERT_LT(countdown, static_cast<std::ptrdiff_t>(updates.size()));
    ASSERT_LT(answer, static_cast<std::ptrdiff_t>(updates.size()));
    EXPECT_LT(countdown, answer);
    // After the countdown the next label is sent even though it was shown before.
    auto after =
        std::find(updates.begin() + countdown, updates.end(), Update{Update::Activity{"Thinking"}});
    // The search began at the countdown, so a "Thinking" sent before it doesn't count. If none
    // follows, the position is the end of the list and the check fails.
    EXPECT_LT(after - updates.begin(), answer);
    // The status has been fed as many events as the session holds, the prompt and the retry
    // included.
    EXPECT_EQ(status.fed(), session.events.size());
}

TEST(Turn, TheSummaryCallShowsCompactingAgainAfterItsCountdown) {
    Scripted provider(overloaded_then("Summary"));
    Replies replies;
    core::session::Session session;
    core::provider::ModelInfo model{.name = "m", .variant = "v"};
    agent::record(session, agent::prompt("anthropic", model, std::nullopt, "sum up", {}));
    worker::compaction::Compacting compacting(replies.reply);
    auto ran = agent::run(provider, model, session, std::nullopt, {}, compacting);
    ASSERT_TRUE(ran) << ran.error().render();

    // Only activity labels are kept, so other updates sent in between don't disturb the first and
    // last place.
    std::vector<Update> labels;
    for (auto& update : replies.take()) {
        if (std::holds_alternative<Update::Activity>(update.kind)) labels.push_back(update);
    }
    // At least three labels are needed for "Compacting", the countdown and "Compacting" again.
    // With a single label the checks of `front()` and `back()` would look at the same one, and
    // with none they would be undefined.
    ASSERT_GE(labels.size(), 3u);
    EXPECT_EQ(labels.front(), Update{Update::Activity{"Compacting"}});
    EXPECT_EQ(labels.back(), Update{Update::Activity{"Compacting"}});
    EXPECT_NE(std::find(labels.begin(), labels.end(), Update{Update::Activity{"Retrying in 1s"}}),
              labels.end());
}

}  // namespace
}  // namespace korvel::interactive
