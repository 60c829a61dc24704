#pragma once

// For tests of what a kill during a write in place leaves: a function called at each step, in
// which a test's child may end itself.
namespace platform::file_io {

enum class InPlaceStep {
    BackedUp,     // the old content is on disk beside the file; nothing of the file is written
    PartWritten,  // the first piece of the new content is in the file
    Written,      // the whole new content is in the file, flushed; the backup is still there
};

// Called at each step of every write in place of this process; none by default.
void set_in_place_hook(void (*hook)(InPlaceStep step));

}  // namespace platform::file_io
