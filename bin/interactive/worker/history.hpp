#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "bin/interactive/worker/conversation.hpp"
#include "bin/interactive/worker/job.hpp"
#include "core/session.hpp"

// The jobs that rewrite or report the session's history. Each gives back the job's completion
// signal for the loop to send.
namespace korvel::interactive::worker::history {

// The position of the first event of the last turn in effect: its prompt, a compaction, or the
// invocation with which the conversation went on after an answer without tool results.
std::optional<std::size_t> undo_point(const core::session::Session& session);

// Writes the file as every writer of a user's file does (`platform::file_io::Replacement`): whole
// or not at all, kept the user's file; a folder, FIFO or device there is refused, "`{path}` is
// not a file". The failure's message, none on success.
std::optional<std::string> write_replacing(const std::filesystem::path& path,
                                           std::string_view text);

Done undo(Conversation& conversation, Job::Undo job);
Done compact(Conversation& conversation, Job::Compact job);
Done clear(Conversation& conversation, Job::Clear job);
Done title(Conversation& conversation, Job::Title job);
Done export_(Conversation& conversation, Job::Export job);

}  // namespace korvel::interactive::worker::history
