#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// The streamed reasoning of an OpenRouter answer: the thinking text shown for each delta, and
// the merging of the structured reasoning details that are kept for replay.
namespace openrouter::reasoning {

// Turns the reasoning of each delta into the thinking text shown to the user, starting each new
// block (another detail, by index, type and id) after an empty line.
class Display {
  public:
    // The thinking text of one delta's reasoning text and details; possibly empty.
    std::string fragment(std::optional<std::string_view> reasoning,
                         const std::vector<nlohmann::json>& details);
    // Appends `text` to `output`, first separating a pending new block by an empty line.
    void append(std::string_view text, std::string& output);
    void reset() { *this = Display{}; }

  private:
    struct Key {
        std::optional<std::uint64_t> index;
        std::string type;
        std::optional<std::string> id;
    };

    void show(const nlohmann::json& element, std::string_view text, std::string& output);

    std::optional<Key> key_;
    int newlines_ = 0;  // line feeds that end the text shown so far, counted up to 2
    bool break_pending_ = false;
};

// Adds one streamed detail to the list: merged into the last one when both are pieces of the
// same detail (their texts joined), else appended.
void merge(std::vector<nlohmann::json>& details, const nlohmann::json& detail);

}  // namespace openrouter::reasoning
