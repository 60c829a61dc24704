#include <gtest/gtest.h>

#include "core/client.hpp"
#include "core/span.hpp"

namespace {

using core::Color;
using core::Span;
using core::Style;

TEST(Span, StylesCompareByColoursAndFlags) {
    EXPECT_EQ(Style{}, (Style{.color = std::nullopt, .background = std::nullopt}));
    EXPECT_NE(Style{}, Style{.color = Color::White});
    Style bold;
    bold.bold = true;
    EXPECT_NE(Style{}, bold);
}

TEST(Span, ElapsedWithAndWithoutEndDiffer) {
    core::Time since{};
    Span running = Span::Elapsed{{}, since, std::nullopt};
    Span ended = Span::Elapsed{{}, since, since};
    EXPECT_NE(running, ended);
    EXPECT_EQ(running, (Span::Elapsed{{}, since, std::nullopt}));
    EXPECT_NE(Span::text("a"), (Span::Code{{}, "", "a"}));
}

TEST(ClientState, ComparesEveryFieldDownToTheView) {
    core::store::settings::SelectedModel model{"anthropic", std::nullopt, "claude", "high", false};
    auto with_account = model;
    with_account.account = "work";
    EXPECT_NE(model, with_account);

    core::client::State a;
    a.activity =
        core::client::Activity{"fs_read", core::Time{}, false, core::Spans{Span::text("x")}};
    auto b = a;
    EXPECT_EQ(a, b);
    b.activity->view = core::Spans{Span::text("y")};
    EXPECT_NE(a, b);
}

}  // namespace
