#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "extensions/pdf/src/mupdf/object.hpp"

namespace pdf::document {

// One embedded file, as its specification describes it; its contents are never read.
struct Attachment {
    std::string name;
    std::optional<std::uint64_t> size;  // as its parameters declare it
    std::optional<std::string> description;
    friend bool operator==(const Attachment&, const Attachment&) = default;
};

// One entry of the embedded-files name tree.
Attachment attachment(std::string_view key, const mupdf::Obj& value);

}  // namespace pdf::document
