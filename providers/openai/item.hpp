#pragma once

#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "providers/openai/errors.hpp"

// The output items of a Responses answer, as the stream hands them out.
namespace openai {

struct Item {
    struct Reasoning {
        std::vector<std::string> summaries;
        std::string state;  // the reasoning state text sent back in later requests
    };
    struct FunctionCall {
        std::string call_id;
        std::string name;
        std::string arguments;  // exactly as received
    };
    struct Message {
        std::vector<std::string> texts;  // output texts and refusals, in order
        bool refusal = false;
    };
    struct Other {};

    using Kind = std::variant<Reasoning, FunctionCall, Message, Other>;
    Kind kind;
};

// The compact text of a reasoning state: {"encrypted_content","id","summary":[{"text","type"}]}.
std::string reasoning_state(const std::string& encrypted_content, const std::string& id,
                            const std::vector<std::string>& summaries);

// Reads one output item; every failure is a response error.
Outcome<Item> response_item(const nlohmann::json& item);

}  // namespace openai
