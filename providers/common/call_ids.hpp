#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>

// Tool call ids as a service takes them. A session keeps the ids that its models gave, whatever
// their form; a request sends each in the form of its own service, and keeps the ids of its
// history apart when a later answer reuses an earlier one's.
namespace provider_common::call_ids {

// What a service takes as an id: ASCII letters, digits, '_', '-' and the bytes of `extra`, at
// least one and at most `length` (which leaves room for a digest tag, 17 bytes).
struct Form {
    std::string_view extra;
    std::size_t length;
};

// The Messages API, the Responses API, Gemini and Ollama.
inline constexpr Form plain{"", 64};
// Chat-completions services, whose strictest take 40 bytes.
inline constexpr Form chat{"", 40};

// The id in the form: itself when it fits; otherwise its characters outside the form as '_', cut
// to leave room, and tagged with a digest of the whole id, so that distinct ids stay distinct.
std::string fitted(std::string_view id, const Form& form);

// The ids of one request's history, in its order. Each call goes under its fitted id, unless an
// earlier call of the history already took that one (the same id in a later answer, or another
// id that fits to it): then under a further tagged one. A result goes under the id of the last
// call so named, so that it stays paired with its call.
class Wire {
  public:
    explicit Wire(Form form) : form_(form) {}

    std::string call(const std::string& id);
    std::string result(const std::string& id) const;

  private:
    Form form_;
    std::set<std::string, std::less<>> taken_;
    std::map<std::string, std::string, std::less<>> current_;
};

}  // namespace provider_common::call_ids
