#pragma once

#include <cstdint>
#include <vector>

#include "providers/common/history.hpp"

namespace provider_common::history {

// The entries of a view, shortened so that their estimated size on the wire (JSON escapes and
// Base64 counted) is at most `room` bytes. The largest items are shortened first, those after
// the last prompt only when the older ones cannot make room: answers' text and thinking, each
// call's arguments and tool outcomes are cut to their head and tail around the notice tool
// outcomes get; provider state, which no service takes cut, is left out, and so is all provider
// state of an answer that lost a part. Arguments that are a JSON object stay one, with their
// longest texts cut. What no cut can make smaller (prompts, files, summaries) stays whole.
std::vector<Entry> fit(std::vector<Entry> entries, std::uint64_t room);

}  // namespace provider_common::history
