#include "bin/sessions/rename.hpp"

#include <chrono>

#include <fmt/format.h>

#include "bin/sessions/resolve.hpp"
#include "bin/sessions/text.hpp"
#include "bin/store/writer.hpp"
#include "extensions/common/view.hpp"

namespace korvel::sessions::rename {

core::Result<void> rename(const Output& out, core::store::Store& store, std::string_view text,
                          std::string_view title) {
    auto line = extension_common::view::single_line(title);
    if (line.empty()) return core::fail("a session title cannot be empty");
    auto id = TRY(resolve::named(store, text));
    // A title added beside another process's turn would move the positions its rollbacks use.
    auto claim = korvel::store::writer::claim_to_change(id);
    if (!claim) return core::fail(std::move(claim).error());
    // A title given by hand has no generation record.
    core::session::Event event = core::session::Event::Title{line, std::nullopt};
    if (auto appended = store.append_event(id, std::chrono::system_clock::now(), event); !appended)
        return core::fail(
            fmt::format("cannot rename session `{}`: {}", id, appended.error().message));
    return out(fmt::format("Renamed session `{}` to {}\n", sessions::text::plain(id),
                           resolve::quoted(line)));
}

}  // namespace korvel::sessions::rename
