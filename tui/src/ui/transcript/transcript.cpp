#include "tui/src/ui/transcript/transcript.hpp"

#include <type_traits>

#include "tui/src/terminal/colour.hpp"
#include "tui/src/ui/activity.hpp"
#include "tui/src/ui/block.hpp"
#include "tui/src/ui/transcript/response.hpp"
#include "tui/src/ui/transcript/thinking.hpp"
#include "tui/src/ui/transcript/tool.hpp"
#include "tui/src/ui/transcript/user.hpp"

namespace tui::ui::transcript {

namespace {

using app::entry::Entry;
using app::entry::Output;

void add(std::vector<std::string>& rows, std::vector<std::string> more) {
    std::move(more.begin(), more.end(), std::back_inserter(rows));
}

void blanks(std::vector<std::string>& rows, std::size_t n) {
    rows.insert(rows.end(), n, std::string());
}

std::vector<std::string> entry_rows(const bar::Bar& bar, const Entry& entry) {
    return std::visit(
        [&](const auto& kind) -> std::vector<std::string> {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, Entry::User>) {
                return user::render(bar, kind.text);
            } else if constexpr (std::is_same_v<K, Entry::Thinking>) {
                return {thinking::render(bar)};
            } else if constexpr (std::is_same_v<K, Entry::Tool>) {
                return tool::render(bar, kind.call);
            } else if constexpr (std::is_same_v<K, Entry::Response>) {
                return response::render(bar, kind.text);
            } else if constexpr (std::is_same_v<K, Entry::Notice>) {
                return block::text(bar, block::Marker{"■", terminal::colour::sgr("", 203)},
                                   kind.text, "\033[2m");
            } else if constexpr (std::is_same_v<K, Entry::View>) {
                return tool::view(bar, kind.view);
            } else {
                return {tool::divider(bar, kind.text)};
            }
        },
        entry.kind);
}

// An answer of this many bytes that comes whole (a stored session) is laid out on another
// thread: a long table takes about two microseconds a byte.
constexpr std::size_t long_answer = 64 * 1024;

// Commits the rows that are in, in order, up to the first that is still being laid out.
void commit_ready(std::vector<std::string>& rows, State& state, bool wait) {
    while (!state.waiting.empty() && (wait || state.waiting.front().rows->ready())) {
        auto& first = state.waiting.front();
        add(rows, first.rows->take());
        add(rows, std::move(first.after));
        state.waiting.pop_front();
    }
}

class Committer {
  public:
    Committer(std::size_t width, State& state) : bar_{width, 0, std::nullopt}, state_(state) {
        // What is still open follows the window's width, as rows laid out after it do.
        if (!state_.open) return;
        if (auto* stream = std::get_if<stream::Stream>(&state_.open->kind))
            stream->resize(bar_);
        else
            std::get<Open::Tool>(state_.open->kind).bar = bar_;
    }

    void operator()(Output::Stream& output) {
        if (!state_.open) {
            ++state_.blocks;
            state_.after_tool = false;
            state_.open = Open{stream::Stream(output.response, bar_, state_.blocks >= 2 ? 1 : 0)};
        }
        if (auto* stream = std::get_if<stream::Stream>(&state_.open->kind))
            add(stream->push(output.text));
    }

    void operator()(Output::ToolStart& output) {
        ++state_.blocks;
        std::size_t spaced = state_.blocks >= 2 && !state_.after_tool ? 1 : 0;
        state_.after_tool = true;
        state_.open = Open{Open::Tool{std::move(output.view), bar_, spaced}};
    }

    void operator()(Output::ToolUpdate& output) {
        if (!state_.open) return;
        if (auto* tool = std::get_if<Open::Tool>(&state_.open->kind))
            tool->view = std::move(output.view);
    }

    void operator()(Output::EndStream&) {
        if (!state_.open) return;
        auto open = std::move(*state_.open);
        state_.open.reset();
        if (auto* tool = std::get_if<Open::Tool>(&open.kind)) {
            blanks(tool->spaced);
            add(tool::unfinished(tool->bar, tool->view));
            return;
        }
        auto finished = std::move(std::get<stream::Stream>(open.kind)).finish();
        if (auto* later = std::get_if<stream::Later>(&finished))
            state_.waiting.push_back({std::move(later->rows), std::move(later->meanwhile), {}});
        else
            add(std::move(std::get<std::vector<std::string>>(finished)));
    }

    void operator()(Output::Entry& output) {
        auto* call = std::get_if<Entry::Tool>(&output.entry.kind);
        if (call && state_.open && std::holds_alternative<Open::Tool>(state_.open->kind)) {
            auto open = std::get<Open::Tool>(std::move(state_.open->kind));
            state_.open.reset();
            blanks(open.spaced);
            add(tool::render(open.bar, call->call));
            return;
        }
        ++state_.blocks;
        std::size_t spaced = 0;
        if (call) {
            spaced = state_.blocks >= 2 && !state_.after_tool ? 1 : 0;
            state_.after_tool = true;
        } else {
            state_.after_tool = false;
            spaced = state_.blocks >= 2 ? 1 : 0;
        }
        blanks(spaced);
        const auto* answer = std::get_if<Entry::Response>(&output.entry.kind);
        if (answer && answer->text.size() >= long_answer) {
            state_.waiting.push_back({later::Rows::start([bar = bar_, text = answer->text] {
                                          return response::render(bar, text);
                                      }),
                                      {},
                                      {}});
            return;
        }
        add(entry_rows(bar_, output.entry));
    }

    std::vector<std::string> rows;

  private:
    // Rows go after those still being laid out.
    void add(std::vector<std::string> more) {
        auto& into = state_.waiting.empty() ? rows : state_.waiting.back().after;
        transcript::add(into, std::move(more));
    }
    void blanks(std::size_t n) { add(std::vector<std::string>(n)); }

    bar::Bar bar_;
    State& state_;
};

}  // namespace

std::vector<std::string> render(std::vector<Output> outputs, std::size_t width, State& state) {
    Committer committer(width, state);
    if (!state.started) {
        state.started = true;
        committer.rows.emplace_back();
    }
    for (auto& output : outputs)
        std::visit(committer, output.kind);
    commit_ready(committer.rows, state, false);
    return std::move(committer.rows);
}

std::vector<std::string> tail(const State& state, std::chrono::nanoseconds elapsed) {
    std::vector<std::string> rows;
    for (const auto& waiting : state.waiting) {
        rows.insert(rows.end(), waiting.meanwhile.begin(), waiting.meanwhile.end());
        rows.insert(rows.end(), waiting.after.begin(), waiting.after.end());
    }
    if (!state.open) return rows;
    if (const auto* tool = std::get_if<Open::Tool>(&state.open->kind)) {
        blanks(rows, tool->spaced);
        add(rows, tool::running(tool->bar, tool->view, activity::frame(elapsed)));
        return rows;
    }
    add(rows, std::get<stream::Stream>(state.open->kind).tail());
    return rows;
}

std::vector<std::string> finish(std::vector<Output> outputs, std::size_t width, State& state) {
    auto rows = render(std::move(outputs), width, state);
    commit_ready(rows, state, true);
    blanks(rows, 2);
    return rows;
}

}  // namespace tui::ui::transcript
