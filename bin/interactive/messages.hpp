#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The conversation's prompts and answers as the interface copies them.
namespace korvel::interactive::messages {

struct Message {
    std::string text;
    bool response = false;  // an answer of the model, else a prompt of the user
    friend bool operator==(const Message&, const Message&) = default;
};

using Messages = std::vector<Message>;
// Published once and never changed afterwards, so readers keep it without a lock.
using List = std::shared_ptr<const Messages>;

// Appends the answer, untrimmed, unless it is absent or blank.
void end(Messages& messages, const std::optional<std::string>& answer);

}  // namespace korvel::interactive::messages
