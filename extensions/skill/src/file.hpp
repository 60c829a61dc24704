#pragma once

#include <expected>
#include <filesystem>
#include <string>

// Reading a SKILL.md: whole, as UTF-8 text, and no larger than a bound.
namespace skill::file {

// 16 MiB: instructions that the model loads must fit its context many times over.
inline constexpr std::size_t max_size = 16 * 1024 * 1024;

// The text of the file at a canonical path, reached one folder at a time without following any
// link, or the reason it cannot be had ("No such file or directory (os error 2)", "the file is
// larger than 16 MiB", …).
std::expected<std::string, std::string> read(const std::filesystem::path& path);

// The path as messages show it, invalid sequences replaced.
std::string display(const std::filesystem::path& path);

}  // namespace skill::file
