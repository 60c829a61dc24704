#include "extensions/common/view/path.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "extensions/common/src/chars.hpp"
#include "extensions/common/src/style.hpp"

namespace extension_common::view::path {

namespace {

bool kept_in_url(unsigned char byte) {
    // The bytes of a character outside ASCII fail these tests, so é in UTF-8 becomes %C3%A9; a
    // slash passes, as it separates the components.
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= '0' && byte <= '9') ||
           std::string_view("-./:_~").find(byte) != std::string_view::npos;
}

}  // namespace

core::Spans path(std::string_view text, const std::optional<std::filesystem::path>& link) {
    std::string clean = chars::without_controls(text);
    std::string_view whole = clean;
    // Trailing slashes are left out of the search so that they stay with the name: "src/view/"
    // splits into "src/" and "view/". A text of slashes alone has no directory and is all name.
    auto body_end = whole.find_last_not_of('/');
    auto slash =
        body_end == std::string_view::npos ? std::string_view::npos : whole.rfind('/', body_end);
    auto directory =
        slash == std::string_view::npos ? std::string_view{} : whole.substr(0, slash + 1);
    auto name = whole.substr(directory.size());

    std::optional<std::string> target;
    if (link) target = url(*link);
    core::Spans spans;
    if (!directory.empty()) spans.push_back(linked(directory, style::dim(), target));
    spans.push_back(linked(name, style::bold(), target));
    return spans;
}

std::string url(const std::filesystem::path& path) {
    std::string text;
    chars::each(path.native(), [&](char32_t c) { chars::append(text, c == U'\\' ? U'/' : c); });
    std::string out = "file://";
    if (text.empty() || text.front() != '/') out += '/';
    for (unsigned char byte : text) {
        if (kept_in_url(byte)) {
            out += static_cast<char>(byte);
        } else {
            out += fmt::format("%{:02X}", byte);
        }
    }
    return out;
}

core::Span linked(std::string_view text, core::Style style, const std::optional<std::string>& url) {
    if (url) return core::Span::Link{style, std::string(text), *url};
    return core::Span::text(std::string(text), style);
}

core::Spans change(std::string_view old_text, std::string_view new_text) {
    // "/" is one byte that never occurs inside another character, so comparing bytes finds the
    // same "/" positions as comparing characters.
    std::string old_clean = chars::without_controls(old_text);
    std::string new_clean = chars::without_controls(new_text);
    std::string_view a = old_clean;
    std::string_view b = new_clean;

    // "src/a/x.cpp" and "src/b/x.cpp" agree on "src/", then backwards on "/x.cpp", and are shown
    // as src/{a → b}/x.cpp.
    auto agree = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    auto agreeing = a.substr(0, agree.first - a.begin());
    // Agreement is cut back to whole components: lib/foo.cpp and lib/fob.cpp agree up to "lib/fo",
    // but only "lib/" is shared.
    auto last_slash = agreeing.rfind('/');
    std::size_t prefix = last_slash == std::string_view::npos ? 0 : last_slash + 1;

    auto a_rest = a.substr(prefix);
    auto b_rest = b.substr(prefix);
    // Only the rests are compared, so the shared end cannot overlap the shared start, and `suffix`
    // fits in both of them.
    auto back = std::mismatch(a_rest.rbegin(), a_rest.rend(), b_rest.rbegin(), b_rest.rend());
    std::size_t agreeing_back = back.first - a_rest.rbegin();
    auto tail = a_rest.substr(a_rest.size() - agreeing_back);
    auto first_slash = tail.find('/');
    std::size_t suffix = first_slash == std::string_view::npos ? 0 : tail.size() - first_slash;

    auto shared_prefix = a.substr(0, prefix);
    auto shared_suffix = a_rest.substr(a_rest.size() - suffix);
    auto old_middle = a_rest.substr(0, a_rest.size() - suffix);
    auto new_middle = b_rest.substr(0, b_rest.size() - suffix);
    bool braces = !shared_prefix.empty() || !shared_suffix.empty();

    core::Spans spans;
    if (!shared_prefix.empty())
        spans.push_back(core::Span::text(std::string(shared_prefix), style::dim()));
    if (braces) spans.push_back(core::Span::text("{", style::dim()));
    spans.push_back(core::Span::text(std::string(old_middle), style::bold()));
    spans.push_back(core::Span::text(" → "));
    spans.push_back(core::Span::text(std::string(new_middle), style::bold()));
    if (braces) spans.push_back(core::Span::text("}", style::dim()));
    if (!shared_suffix.empty())
        spans.push_back(core::Span::text(std::string(shared_suffix), style::dim()));
    return spans;
}

}  // namespace extension_common::view::path
