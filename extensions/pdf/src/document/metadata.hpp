#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pdf::document {

// The document information; each text is absent when the file has none or it is blank.
struct Metadata {
    std::optional<std::string> title;
    std::optional<std::string> author;
    std::optional<std::string> subject;
    std::optional<std::string> keywords;
    std::optional<std::string> creator;
    std::optional<std::string> producer;
    std::optional<std::string> created;
    std::optional<std::string> modified;
    friend bool operator==(const Metadata&, const Metadata&) = default;
};

// A date of a PDF date string.
struct Date {
    int year = 0;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int offset_hours = 0;  // signed
    int offset_minutes = 0;
};

// "D:YYYYMMDDHHmmSSOHH'mm'", where everything after the year may be left out; none when it
// does not read or a field is out of range.
std::optional<Date> parse_date(std::string_view text);

// "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}" and "Z" or the offset, "+01:00".
std::string date(const Date& date);

}  // namespace pdf::document
