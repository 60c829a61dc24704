#pragma once

#include <string>
#include <string_view>
#include <vector>

// The rules that a skill's declared name must meet.
namespace skill::catalog::name {

inline constexpr std::size_t max_length = 64;

// The warnings of the rules that `name` breaks in a folder named `directory`, in rule order.
std::vector<std::string> problems(std::string_view name, std::string_view directory);

}  // namespace skill::catalog::name
