#include "tui/src/image/path.hpp"

#include <string>

#include "core/json/utf8.hpp"
#include "core/text.hpp"
#include "platform/file_io.hpp"
#include "tui/src/image/image.hpp"

namespace tui::image::path {

namespace {

// "%" and two hexadecimal digits become that byte; everything else stays, a stray "%" too.
std::string percent_decoded(std::string_view text) {
    std::string bytes;
    for (std::size_t at = 0; at < text.size(); ++at) {
        // "%20" gives 2 * 16 + 0 = 32, a space; a "%" with fewer than two characters after it is
        // copied as it is.
        if (text[at] == '%' && at + 2 < text.size()) {
            int high = hex_digit(text[at + 1]);
            int low = hex_digit(text[at + 2]);
            if (high >= 0 && low >= 0) {
                bytes += static_cast<char>(high * 16 + low);
                at += 2;
                continue;
            }
        }
        bytes += text[at];
    }
    return core::json::utf8::lossy(bytes);
}

}  // namespace

std::optional<core::session::File> from_path(std::string_view pasted) {
    auto text = core::text::trim(pasted);
    if (text.empty() || text.find('\n') != std::string_view::npos) return std::nullopt;
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
        text.back() == text.front()) {
        text = text.substr(1, text.size() - 2);
    }
    constexpr std::string_view scheme = "file://";
    std::string path =
        text.starts_with(scheme) ? percent_decoded(text.substr(scheme.size())) : std::string(text);
    // A link is not followed, and a FIFO put there cannot block the interface.
    auto reader = platform::file_io::Reader::open_entry(path);
    if (!reader || !*reader || (*reader)->size() > max_size) return std::nullopt;
    // One byte more than the limit is asked for, so that a file that grew after the size check is
    // noticed and refused.
    auto content = (*reader)->read_up_to(max_size + 1);
    if (!content || content->size() > max_size) return std::nullopt;
    return file(std::vector<std::uint8_t>(content->begin(), content->end()));
}

}  // namespace tui::image::path
