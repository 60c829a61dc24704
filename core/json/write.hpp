#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"

namespace core::json {

// Writes compact JSON (no blanks between tokens) in the order the caller gives. Strings are
// escaped as serde_json escapes them, bytes that are not UTF-8 become U+FFFD, and doubles take
// their shortest round-trip form ("2.0", "1e-7"), non-finite ones null. Nesting deeper than
// the reader accepts makes `finish` fail, so that nothing is written that cannot be read back.
class Writer {
  public:
    Writer() { out_.reserve(128); }

    void null();
    void boolean(bool value);
    void unsigned_number(std::uint64_t value);
    void signed_number(std::int64_t value);
    void float_number(double value);
    void string(std::string_view value);
    // A generic JSON value: object members in the value's own (ascending) key order.
    void value(const nlohmann::json& value);

    // Each returns false, writing nothing, when the nesting is too deep; the caller then
    // writes neither the contents nor the end.
    bool begin_object();
    void key(std::string_view key);
    void end_object();
    bool begin_array();
    void end_array();

    // The text, or "recursion limit exceeded" when some value nested too deep.
    Result<std::string> finish() &&;

  private:
    void separate();
    bool open(char bracket);
    void close(char bracket);

    std::string out_;
    std::vector<bool> first_;  // per open array or object: nothing written in it yet
    bool after_key_ = false;
    bool too_deep_ = false;
};

}  // namespace core::json
