#pragma once

#include <cstdint>
#include <string>

// The texts of every number that the status widgets and the usage report show.
namespace status::format {

// From one minute on "{m}m {ss}s", below it seconds with one decimal ("4.2s").
std::string time(std::uint64_t seconds, std::uint32_t nanoseconds);

// Whole cents, truncated after adding a millionth of a cent; negative amounts show as $0.00.
std::string dollars(double amount);

// `dollars`, with "+" when the amount is only a lower bound.
std::string price(double amount, bool at_least);

// Tenths of thousands or of millions: "0K", "0.1K", "10K", "1M", "2500M".
std::string compact(std::uint64_t count);

// The digits with "," between groups of three: "1,234,567".
std::string thousands(std::uint64_t count);

// The value rounded to the nearest whole number, halves away from zero; not a number gives 0,
// and values outside the unsigned 64-bit range give its nearest end.
std::uint64_t whole(double value);

}  // namespace status::format
