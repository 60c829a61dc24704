#include "bin/interactive/search.hpp"

#include <algorithm>
#include <cstring>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace korvel::interactive::search {

std::string lower(std::string_view text) {
    // ASCII, the common case, needs no conversion.
    if (std::all_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(text);
        for (auto& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

namespace {

bool ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `folded`, lower-case ASCII, stands in the text with its ASCII letters folded. The
// candidates for its first byte are found with memchr: completions search every message on
// every key.
bool find_folded(std::string_view text, std::string_view folded) {
    if (folded.empty()) return true;
    if (folded.size() > text.size()) return false;
    char first = folded.front();
    char upper = first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
    const char* at = text.data();
    const char* last = text.data() + (text.size() - folded.size());  // the last possible start
    while (at <= last) {
        auto span = static_cast<std::size_t>(last - at) + 1;
        auto* hit = static_cast<const char*>(std::memchr(at, first, span));
        if (upper != first) {
            auto before = hit ? static_cast<std::size_t>(hit - at) : span;
            if (auto* other = static_cast<const char*>(std::memchr(at, upper, before))) hit = other;
        }
        if (!hit) return false;
        if (std::equal(folded.begin() + 1, folded.end(), hit + 1,
                       [](char b, char a) { return fold(a) == b; }))
            return true;
        at = hit + 1;
    }
    return false;
}

}  // namespace

bool contains(std::string_view text, std::string_view folded) {
    if (!ascii(folded)) return lower(text).find(folded) != std::string::npos;
    // An ASCII run of the text lower-cases on its own, so a match found by folding ASCII letters
    // in place stands; a miss is final only when the text has nothing else to lower-case.
    if (find_folded(text, folded)) return true;
    return !ascii(text) && lower(text).find(folded) != std::string::npos;
}

std::vector<std::string> ranked(std::vector<std::string> identifiers, std::string_view query) {
    auto q = lower(query);
    std::vector<std::pair<int, std::string>> kept;
    for (auto& identifier : identifiers) {
        auto folded = lower(identifier);
        if (folded.find(q) == std::string::npos) continue;
        auto slash = folded.find('/');
        std::string_view model = slash == std::string::npos
                                     ? std::string_view(folded)
                                     : std::string_view(folded).substr(slash + 1);
        bool starts = folded.starts_with(q) || model.starts_with(q);
        kept.emplace_back(starts ? 0 : 1, std::move(identifier));
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    out.reserve(kept.size());
    for (auto& [rank, identifier] : kept)
        out.push_back(std::move(identifier));
    return out;
}

}  // namespace korvel::interactive::search
