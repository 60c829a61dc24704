#pragma once

#include <filesystem>
#include <map>
#include <string_view>

#include "core/session.hpp"
#include "core/time.hpp"
#include "extensions/fs/src/context.hpp"
#include "extensions/fs/src/io.hpp"

namespace fs::seen {

// When the session last read or changed each file through the file tools, rebuilt from its
// events at each changing call: a file changed on disk since then is refused.
class Seen {
  public:
    // Never fails: arguments that cannot be read and paths that no longer resolve to a file
    // inside the workspace are left out.
    static Seen create(const context::Context& context, const core::session::Session& session);

    // Fails when the file at `path` (canonical) was modified after the session last saw it;
    // `display` names it in the message. A file never seen, or gone since, passes.
    io::Result<void> check(const std::filesystem::path& path, std::string_view display) const;

    const std::map<std::filesystem::path, core::Time>& times() const { return times_; }

  private:
    std::map<std::filesystem::path, core::Time> times_;
};

}  // namespace fs::seen
