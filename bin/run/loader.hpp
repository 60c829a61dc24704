#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "bin/run/streams.hpp"
#include "core/channel.hpp"
#include "core/span.hpp"

namespace korvel::run::loader {

// The live view of one running tool call. On a console a spinner thread redraws it in place
// until the final view replaces it; elsewhere nothing is drawn until the call ends, and then the
// final view is written once as plain rows.
class ToolLoader {
  public:
    ToolLoader(core::Spans view, Streams streams);
    ToolLoader(ToolLoader&&) = default;
    ToolLoader& operator=(ToolLoader&&) = default;
    // Without a final view the spinner's rows stay as drawn, ended by a line feed.
    ~ToolLoader();

    void update(core::Spans view);
    void finish(core::Spans view);

  private:
    struct Current {
        std::mutex mutex;
        core::Spans view;
    };

    void stop();

    std::shared_ptr<Current> current_;
    Streams streams_;
    std::optional<core::Sender<core::Spans>> sender_;
    std::thread thread_;
};

// The frame of the spinner, ten in turn.
inline constexpr std::string_view frames[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};

// Rows drawn while the call runs: a long view shows its first row and its last seven.
std::vector<std::string> clipped(std::vector<std::string> rows);

// The text that replaces `drawn` rows written before with `rows`.
std::string redraw(const std::vector<std::string>& rows, std::size_t drawn);

}  // namespace korvel::run::loader
