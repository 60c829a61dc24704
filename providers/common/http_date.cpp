/*
 * Turns the text of an HTTP date into a count of seconds. Each of the three layouts has its own
 * parser, which runs a Scanner over the text and gives nothing unless the whole text fits;
 * http_date tries them in turn and then checks the ranges. Since a failed Scanner stays failed,
 * the parsers take step after step without checks and ask at_end once, before the fields are used.
 */
#include <array>
#include <chrono>

#include "providers/common/retry_delay.hpp"

namespace provider_common::retry::delay {

namespace {

constexpr std::array<std::string_view, 7> short_days{"Mon", "Tue", "Wed", "Thu",
                                                     "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> long_days{"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                    "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads the text from left to right; every step fails for good once one has failed.
class Scanner {
  public:
    explicit Scanner(std::string_view text) : text_(text) {}

    bool ok() const { return ok_; }
    bool at_end() const { return ok_ && text_.empty(); }

    void literal(std::string_view expected) {
        if (ok_ && text_.starts_with(expected)) {
            text_.remove_prefix(expected.size());
        } else {
            ok_ = false;
        }
    }

    int digits(std::size_t count) {
        int value = 0;
        // The length is tested first, so the loop and remove_prefix stay inside the text; a
        // character that is no digit clears ok_, and the value returned then means nothing.
        if (!ok_ || text_.size() < count) {
            ok_ = false;
            return 0;
        }
        for (std::size_t i = 0; i < count; ++i) {
            char c = text_[i];
            if (c < '0' || c > '9') ok_ = false;
            value = value * 10 + (c - '0');
        }
        text_.remove_prefix(count);
        return value;
    }

    // The index of the name that the text continues with.
    template <std::size_t N>
    int name(const std::array<std::string_view, N>& names) {
        // The first match wins, which is enough because no name in a table begins another. The
        // index counts from 0, so callers add 1 for a month.
        for (std::size_t i = 0; ok_ && i < N; ++i) {
            if (text_.starts_with(names[i])) {
                text_.remove_prefix(names[i].size());
                return static_cast<int>(i);
            }
        }
        ok_ = false;
        return 0;
    }

    // Whether the next character is a space (and skips it).
    bool space_next() {
        if (ok_ && text_.starts_with(' ')) {
            text_.remove_prefix(1);
            return true;
        }
        return false;
    }

  private:
    std::string_view text_;
    bool ok_ = true;
};

struct Fields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

void clock(Scanner& in, Fields& f) {
    f.hour = in.digits(2);
    in.literal(":");
    f.minute = in.digits(2);
    in.literal(":");
    f.second = in.digits(2);
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<Fields> imf_fixdate(std::string_view text) {
    Scanner in(text);
    Fields f;
    // "Sunday, 06-Nov-94 ..." passes this step as "Sun" but fails on the next, where "day" stands
    // instead of the comma, so http_date goes on to rfc850.
    in.name(short_days);
    in.literal(", ");
    f.day = in.digits(2);
    in.literal(" ");
    f.month = in.name(months) + 1;
    in.literal(" ");
    f.year = in.digits(4);
    in.literal(" ");
    clock(in, f);
    in.literal(" GMT");
    if (!in.at_end()) return std::nullopt;
    return f;
}

// "Sunday, 06-Nov-94 08:49:37 GMT"; a two-digit year more than 50 years ahead is in the past.
std::optional<Fields> rfc850(std::string_view text, int current_year) {
    Scanner in(text);
    Fields f;
    in.name(long_days);
    in.literal(", ");
    f.day = in.digits(2);
    in.literal("-");
    f.month = in.name(months) + 1;
    in.literal("-");
    int two_digits = in.digits(2);
    in.literal(" ");
    clock(in, f);
    in.literal(" GMT");
    if (!in.at_end()) return std::nullopt;
    // With current_year 2024, "94" gives 2094, which is past 2074 and becomes 1994, while "74"
    // stays 2074.
    f.year = current_year / 100 * 100 + two_digits;
    if (f.year > current_year + 50) f.year -= 100;
    return f;
}

// "Sun Nov  6 08:49:37 1994"
std::optional<Fields> asctime(std::string_view text) {
    Scanner in(text);
    Fields f;
    in.name(short_days);
    in.literal(" ");
    f.month = in.name(months) + 1;
    in.literal(" ");
    // A day below 10 is padded with a space: in "Nov  6" the literal takes the first space and
    // space_next the second, leaving one digit; "Nov 16" has no second space, so two digits are
    // read.
    f.day = in.space_next() ? in.digits(1) : in.digits(2);
    in.literal(" ");
    clock(in, f);
    in.literal(" ");
    f.year = in.digits(4);
    if (!in.at_end()) return std::nullopt;
    return f;
}

bool leap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` must be 1 to 12, as it indexes the table; name(months) + 1 keeps to that.
int month_length(int year, int month) {
    constexpr std::array<int, 12> lengths{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : lengths[static_cast<std::size_t>(month - 1)];
}

}  // namespace

std::optional<std::int64_t> http_date(std::string_view text, core::Time now) {
    auto today = std::chrono::floor<std::chrono::days>(now);
    int current_year = static_cast<int>(std::chrono::year_month_day(today).year());

    auto fields = imf_fixdate(text);
    if (!fields) fields = rfc850(text, current_year);
    if (!fields) fields = asctime(text);
    if (!fields) return std::nullopt;
    const Fields& f = *fields;
    // Digits carry no sign, so just the day needs a lower bound ("00" reads as 0). Second 60 is
    // let through for a leap second and counts as second 0 of the next minute.
    if (f.day < 1 || f.day > month_length(f.year, f.month) || f.hour > 23 || f.minute > 59 ||
        f.second > 60)
        return std::nullopt;
    return days(f.year, f.month, f.day) * 86'400 + f.hour * 3600 + f.minute * 60 + f.second;
}

}  // namespace provider_common::retry::delay
