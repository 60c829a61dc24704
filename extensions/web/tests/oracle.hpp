#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Peer programs that the tests compare with.
namespace web_test {

// What the program wrote to its output; none when it could not run or failed.
std::optional<std::string> run(const std::string& program,
                               const std::vector<std::string>& arguments);

// A file of the test's own in a fresh temporary folder.
std::filesystem::path scratch(const std::string& name);

// The text-encoding@0.7.0 package that scripts/install-deps unpacks, or none.
std::optional<std::filesystem::path> text_encoding();

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

}  // namespace web_test
