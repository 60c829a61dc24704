#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "bin/run/tests/binary.hpp"

namespace clear_text {

// Whether any file of the data folder (the database with its journal, the seal key) holds `text`.
inline bool stored(const binary::Home& home, const std::string& text) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.data())) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string bytes(std::istreambuf_iterator<char>(in), {});
        if (bytes.find(text) != std::string::npos) return true;
    }
    return false;
}

}  // namespace clear_text
