#include <gtest/gtest.h>

#include "bin/agent/loop.hpp"
#include "bin/agent/recording.hpp"
#include "bin/agent/tests/fakes.hpp"
#include "stores/local/local.hpp"

namespace {

using namespace agent_test;

TEST(LocalStore, ATurnIsStoredEventByEvent) {
    auto opened = local::Local::memory();
    ASSERT_TRUE(opened) << opened.error().message;
    auto store = std::make_shared<local::Local>(std::move(*opened));
    UseStore use(store);

    core::session::Session draft;
    korvel::agent::record(draft, korvel::agent::prompt("fake", {"m", "v"}, std::nullopt, "go", {}));
    ASSERT_TRUE(korvel::agent::save(draft));
    ASSERT_FALSE(draft.id.empty());

    Trace trace;
    TraceObserver observer(trace);
    auto tool = std::make_shared<FakeTool>("t", trace);
    ScriptedProvider provider({{invocation(), call("1", "t"), arguments("1", "{}"), done()},
                               {invocation(), text("done"), done()}});
    auto result = korvel::agent::run(provider, {"m", "v"}, draft, std::nullopt, {tool}, observer);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_TRUE(observer.notices.empty());

    auto loaded = store->load_session(draft.id);
    ASSERT_TRUE(loaded) << loaded.error().message;
    ASSERT_TRUE(*loaded);
    EXPECT_EQ(kinds(**loaded), kinds(draft));
    EXPECT_EQ(korvel::agent::final_response(**loaded), "done");
}

}  // namespace
