#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/read.hpp"

// Token counts as services report them. A count that cannot be read (2^64 or more, negative,
// fractional, a text, an object, …) is left out of the usage: a wrong counter never costs the
// answer it comes with.
namespace provider_common {

// A reported count, like an optional one; none when absent or null, and also when unreadable.
class Count {
  public:
    Count() = default;
    Count(std::uint64_t value) : value_(value) {}
    static Count unreadable_value() {
        Count count;
        count.unreadable_ = true;
        return count;
    }

    bool has_value() const { return value_.has_value(); }
    explicit operator bool() const { return has_value(); }
    std::uint64_t operator*() const { return *value_; }
    std::uint64_t value_or(std::uint64_t fallback) const { return value_.value_or(fallback); }
    const std::optional<std::uint64_t>& value() const { return value_; }
    // Whether the service reported a value that is no count.
    bool unreadable() const { return unreadable_; }

  private:
    std::optional<std::uint64_t> value_;
    bool unreadable_ = false;
};

// The kind of a count member, read with `core::json::defaulted`: absent or null is none.
struct CountKind {
    using Value = Count;
    std::string_view expecting() const { return "u64"; }
    core::json::Read<Count> read(const core::json::Node& node,
                                 const core::json::Reader& reader) const;
    void write(const Count& count, core::json::Writer& writer) const;
};

inline constexpr CountKind count{};

// Says once, on standard error, that a counter of the named service's answer was left out.
class CountWarning {
  public:
    explicit CountWarning(std::string_view service) : service_(service) {}
    // Warns the first time it is given an unreadable count, or told of one.
    void check(const Count& count) { check(count.unreadable()); }
    void check(bool unreadable);

  private:
    std::string service_;
    bool given_ = false;
};

}  // namespace provider_common
