#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/session.hpp"
#include "extensions/fs/src/context.hpp"
#include "extensions/fs/src/seen.hpp"
#include "extensions/fs/src/tools/patch_transaction.hpp"
#include "extensions/fs/tests/fixture.hpp"

namespace fs_test {

// A workspace to patch, with a session that may have read some of its files.
class PatchTree : public WorkspaceTree {
  protected:
    // Records a successful `fs_read` of the paths that started at `time`.
    void read_at(std::string_view arguments, core::Time time) {
        using core::session::Event;
        using core::session::ModelResponse;
        auto id = std::to_string(session.events.size());
        session.events.emplace_back(time,
                                    Event::Response{ModelResponse::ToolCall{id, "fs_read"}, {}});
        session.events.emplace_back(
            time, Event::Response{ModelResponse::ToolArguments{id, std::string(arguments)}, {}});
        session.events.emplace_back(time, Event::ToolStart{id});
        session.events.emplace_back(
            time, Event::ToolResult{id, core::session::ToolOutcome::Output{
                                            {core::session::Content::Text{"text"}}}});
    }

    // The result object as compact JSON, or "error: {message}".
    std::string patch(std::string_view text,
                      const fs::tools::patch::Disk& disk = fs::tools::patch::real_disk()) {
        auto seen = fs::seen::Seen::create(*context, session);
        auto result = fs::tools::patch::execute(*context, text, seen, disk);
        if (!result) return "error: " + result.error().message();
        return result->dump();
    }

    // Every file and link below `top` (the root by default) by its relative path, with its
    // bytes or "-> target"; `.git` is left out.
    std::map<std::string, std::string> files(std::optional<stdfs::path> top = std::nullopt) {
        auto from = top ? *top : root;
        std::map<std::string, std::string> result;
        for (auto it = stdfs::recursive_directory_iterator(from); it != stdfs::end(it); ++it) {
            if (it->path().filename() == ".git") {
                it.disable_recursion_pending();
                continue;
            }
            auto name = stdfs::relative(it->path(), from).generic_string();
            if (it->is_symlink()) {
                result[name] = "-> " + stdfs::read_symlink(it->path()).string();
            } else if (it->is_regular_file()) {
                result[name] = read(it->path());
            }
        }
        return result;
    }

    core::session::Session session;
};

}  // namespace fs_test
