// Calendars: time slots of one unit from a begin to an end moment, their
// element names, and the conversions between moments and slots. Moments are
// proleptic Gregorian date-times without time zone, counted in seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

enum class TimeUnit { Second, Minute, Hour, Day, Week, Month, Year };

struct DateTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

bool is_valid(const DateTime& t);
int64_t to_seconds(const DateTime& t);  // t must be valid
DateTime from_seconds(int64_t s);

// "YYYY-MM-DD", "YYYY-MM-DD HH:MM[:SS]" or the same with 'T' as separator.
std::optional<DateTime> parse_datetime(std::string_view text);
std::optional<TimeUnit> parse_unit(std::string_view text);
const wchar_t* default_format(TimeUnit unit);

class Calendar {
 public:
  // Throws std::invalid_argument with a readable reason for a bad calendar.
  Calendar(DateTime begin, DateTime end, TimeUnit unit, std::wstring format);

  size_t size() const { return starts_.size(); }
  int64_t start(size_t slot) const { return starts_[slot]; }
  // Element name of a slot, following the calendar's format, into `out`.
  void name(size_t slot, std::wstring& out) const;
  // Slot (0-based) containing moment t, or -1 outside the calendar.
  int64_t slot_at(int64_t t) const;

  TimeUnit unit() const { return unit_; }
  const std::wstring& format() const { return format_; }

 private:
  int64_t next_start(size_t slot) const;

  TimeUnit unit_;
  std::wstring format_;
  DateTime begin_;
  std::vector<int64_t> starts_;
};

// strftime-style formatting of one moment: %Y %y %m %d %e %H %I %M %S %p %j %a
// %A %b %B %u %w %%, into `out` (replacing what it held). Throws
// std::invalid_argument for other directives.
void format_datetime(std::wstring_view format, int64_t t, std::wstring& out);

}  // namespace velto
