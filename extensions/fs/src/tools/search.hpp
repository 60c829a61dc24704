#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "extensions/common/parameters.hpp"

// What `fs_glob` and `fs_grep` share.
namespace fs::tools::search {

// Arguments given as an array must hold the pattern and the path (which may be null): fails
// with the reader's invalid-length message for the record of `fields` fields otherwise. The
// record's own reading has already passed.
core::Result<void> check_positional(std::string_view tool, const nlohmann::json& arguments,
                                    std::size_t fields);

// The arguments read as the tool's parameter record, which as an array must hold at least the
// pattern and the path.
template <class Form>
core::Result<typename Form::Value> parse(std::string_view tool, const Form& form,
                                         const nlohmann::json& arguments) {
    auto parsed = TRY(extension_common::parameters::parse(tool, form, arguments));
    TRY_VOID(check_positional(tool, arguments, Form::count));
    return parsed;
}

// The schema of `offset`: one-based, 1 unless given.
nlohmann::json offset_schema(std::string_view description);

// The schema of `limit`: at most a page's largest limit, 100 unless given.
nlohmann::json limit_schema(std::string_view description);

// The texts joined by ", ".
std::string joined(std::span<const std::string> texts);

// The entry's path below `start` with "/" between names; empty for `start` itself.
std::string_view relative_to(const std::filesystem::path& start, std::string_view entry);

}  // namespace fs::tools::search
