/*
 * Formats a time by integer arithmetic alone, without time zone data; seconds are cut off, not
 * rounded.
 */
#include "bin/sessions/date.hpp"

#include <chrono>
#include <cstdint>

#include <fmt/format.h>

namespace korvel::sessions::date {

std::string utc(core::Time time) {
    auto since = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    std::uint64_t seconds = since < 0 ? 0 : static_cast<std::uint64_t>(since);
    // The civil date of a day count, in 400-year eras from 0000-03-01 with months from March.
    std::uint64_t days = seconds / 86400 + 719468;
    // 1970-01-01 is day 719468: era 4, day 135080 of it, year 369, day 306, month 10, so January 1
    // of 369 + 1600 + 1.
    std::uint64_t era = days / 146097;
    std::uint64_t day_of_era = days - era * 146097;
    std::uint64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    std::uint64_t day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    std::uint64_t month_from_march = (5 * day_of_year + 2) / 153;
    std::uint64_t day = day_of_year - (153 * month_from_march + 2) / 5 + 1;
    std::uint64_t month = month_from_march < 10 ? month_from_march + 3 : month_from_march - 9;
    // January and February end a year counted from March, so they belong to the next civil year.
    std::uint64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", year, month, day, seconds % 86400 / 3600,
                       seconds % 3600 / 60);
}

}  // namespace korvel::sessions::date
