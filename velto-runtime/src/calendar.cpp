/*
 * Builds calendars as an ascending list of slot start moments, in seconds, and converts between
 * civil date-times, seconds, slots and formatted names. The constructor validates begin and end
 * and caps the slot count. It then fills starts_ by asking next_start for the moment after the
 * latest slot: fixed-length units add a constant number of seconds, while month and year units
 * recompute each start from begin_ by calendar arithmetic. slot_at binary-searches that list, and
 * name formats one start with format_datetime. Civil conversions go through std::chrono's calendar
 * types, and floor division keeps moments before 1970 on the right day.
 */
#include "calendar.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <stdexcept>

namespace velto {
namespace {

constexpr int64_t kDay = 86400;
// Checked before reserving, so a huge span is rejected before any large allocation is attempted.
constexpr size_t kMaxSlots = 10'000'000;

// Days since 1970-01-01 of a civil date, and back.
int64_t days_from_civil(int y, int m, int d) {
  using namespace std::chrono;
  const sys_days date{year{y} / month{static_cast<unsigned>(m)} / day{static_cast<unsigned>(d)}};
  return date.time_since_epoch().count();
}

void civil_from_days(int64_t z, int& y, int& m, int& d) {
  using namespace std::chrono;
  const year_month_day date{sys_days{days{z}}};
  y = static_cast<int>(date.year());
  m = static_cast<int>(static_cast<unsigned>(date.month()));
  d = static_cast<int>(static_cast<unsigned>(date.day()));
}

int days_in_month(int y, int m) {
  using namespace std::chrono;
  const year_month_day_last last{year{y} / month{static_cast<unsigned>(m)} / std::chrono::last};
  return static_cast<int>(static_cast<unsigned>(last.day()));
}

// Rounds toward negative infinity, unlike plain division: floor_div(-1, 86400) gives 0 - 1 = -1,
// so one second before the epoch falls on the previous day.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

int64_t step_seconds(TimeUnit u) {
  switch (u) {
    case TimeUnit::Second: return 1;
    case TimeUnit::Minute: return 60;
    case TimeUnit::Hour: return 3600;
    case TimeUnit::Day: return kDay;
    case TimeUnit::Week: return 7 * kDay;
    // Month and Year give 0, and that zero is what sends the constructor and next_start to
    // calendar-month arithmetic.
    default: return 0;
  }
}

// begin moved forward by `n` months: month and year units keep the day (cut
// to the month's last day) and the time of day.
int64_t add_months(const DateTime& begin, int64_t n) {
  // Counts months from year 0. For begin 2023-01-31 and n = 1: months = 24276 + 0 + 1 = 24277,
  // year = 2023, month = 2, and the day is cut to 28.
  const int64_t months = static_cast<int64_t>(begin.year) * 12 + (begin.month - 1) + n;
  DateTime t = begin;
  t.year = static_cast<int>(floor_div(months, 12));
  t.month = static_cast<int>(months - static_cast<int64_t>(t.year) * 12) + 1;
  // Because the day is clamped from begin itself, later months do not drift: n = 2 from 2023-01-31
  // still gives 2023-03-31.
  t.day = std::min(begin.day, days_in_month(t.year, t.month));
  return to_seconds(t);
}

int parse_digits(std::string_view s, size_t pos, size_t n) {
  // Returns -1 for a short or non-digit field; is_valid then rejects the date, because -1 is below
  // every allowed range.
  if (pos + n > s.size()) return -1;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

const wchar_t* const kWeekdays[] = {L"Sunday",   L"Monday", L"Tuesday", L"Wednesday",
                                    L"Thursday", L"Friday", L"Saturday"};
const wchar_t* const kMonths[] = {L"January",   L"February", L"March",    L"April",
                                  L"May",       L"June",     L"July",     L"August",
                                  L"September", L"October",  L"November", L"December"};

// v (not negative) in decimal, padded on the left to `width` characters.
void append_number(std::wstring& out, int64_t v, int width, wchar_t pad = L'0') {
  wchar_t digits[24];
  wchar_t* const end = digits + std::size(digits);
  wchar_t* first = end;
  // The caller guarantees v is not negative. Twenty-four characters hold any 64-bit value. For
  // example, v = 7 with width 2 gives "07".
  auto u = static_cast<uint64_t>(v);
  do {
    *--first = static_cast<wchar_t>(L'0' + u % 10);
    u /= 10;
  } while (u != 0);
  while (end - first < width) *--first = pad;
  out.append(first, end);
}

}  // namespace

bool is_valid(const DateTime& t) {
  // Month is range-checked before days_in_month runs. The && short-circuits, so the chrono month
  // lookup only ever sees months 1 to 12.
  return t.year >= 1 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
         t.day <= days_in_month(t.year, t.month) && t.hour >= 0 && t.hour <= 23 && t.minute >= 0 &&
         t.minute <= 59 && t.second >= 0 && t.second <= 59;
}

int64_t to_seconds(const DateTime& t) {
  // For 1970-01-02 01:00:00 this gives 1 * 86400 + 3600 = 90000.
  return days_from_civil(t.year, t.month, t.day) * kDay + t.hour * 3600 + t.minute * 60 + t.second;
}

DateTime from_seconds(int64_t s) {
  DateTime t;
  // For s = -1: days = -1 and rest = 86399, which gives 1969-12-31 23:59:59.
  const int64_t days = floor_div(s, kDay);
  const int64_t rest = s - days * kDay;
  civil_from_days(days, t.year, t.month, t.day);
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest / 60 % 60);
  t.second = static_cast<int>(rest % 60);
  return t;
}

std::optional<DateTime> parse_datetime(std::string_view s) {
  DateTime t;
  // The date part is fixed-width. Fields left unparsed keep DateTime's defaults, so a date with no
  // time means midnight and a missing seconds field means :00.
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  t.year = parse_digits(s, 0, 4);
  t.month = parse_digits(s, 5, 2);
  t.day = parse_digits(s, 8, 2);
  if (s.size() > 10) {
    // Only total lengths 16 (with minutes) and 19 (with seconds) are accepted. For example,
    // "2024-03-05T07:30" has length 16.
    if ((s[10] != ' ' && s[10] != 'T') || (s.size() != 16 && s.size() != 19) || s[13] != ':')
      return std::nullopt;
    t.hour = parse_digits(s, 11, 2);
    t.minute = parse_digits(s, 14, 2);
    if (s.size() == 19) {
      if (s[16] != ':') return std::nullopt;
      t.second = parse_digits(s, 17, 2);
    }
  }
  if (!is_valid(t)) return std::nullopt;
  return t;
}

std::optional<TimeUnit> parse_unit(std::string_view s) {
  static constexpr std::pair<std::string_view, TimeUnit> kUnits[] = {
      {"second", TimeUnit::Second}, {"minute", TimeUnit::Minute}, {"hour", TimeUnit::Hour},
      {"day", TimeUnit::Day},       {"week", TimeUnit::Week},     {"month", TimeUnit::Month},
      {"year", TimeUnit::Year}};
  for (const auto& [name, unit] : kUnits)
    if (name == s) return unit;
  return std::nullopt;
}

const wchar_t* default_format(TimeUnit unit) {
  switch (unit) {
    case TimeUnit::Second: return L"%Y-%m-%d %H:%M:%S";
    case TimeUnit::Minute:
    case TimeUnit::Hour: return L"%Y-%m-%d %H:%M";
    case TimeUnit::Day:
    case TimeUnit::Week: return L"%Y-%m-%d";
    case TimeUnit::Month: return L"%Y-%m";
    case TimeUnit::Year: return L"%Y";
  }
  // Reached only for a value outside the enumerators.
  return L"%Y-%m-%d %H:%M:%S";
}

Calendar::Calendar(DateTime begin, DateTime end, TimeUnit unit, std::wstring format)
    : unit_(unit), format_(std::move(format)), begin_(begin) {
  if (!is_valid(begin) || !is_valid(end)) throw std::invalid_argument("invalid begin or end");
  const int64_t first = to_seconds(begin), last = to_seconds(end);
  if (last < first) throw std::invalid_argument("end lies before begin");
  const int64_t step = step_seconds(unit);
  // Used to size the reservation and to check the cap. With a fixed step, 2023-01-01 to 2023-01-03
  // by day gives 172800 / 86400 + 1 = 3. For months, January to March gives 2 + 2 = 4, one more
  // than the three slots that are built.
  const uint64_t count =
      step ? static_cast<uint64_t>((last - first) / step) + 1
           : static_cast<uint64_t>(
                 (static_cast<int64_t>(end.year - begin.year) * 12 + end.month - begin.month) /
                     (unit == TimeUnit::Year ? 12 : 1) +
                 2);
  if (count > kMaxSlots) throw std::invalid_argument("calendar has more than 10000000 time slots");
  starts_.reserve(count);
  // Each start is computed from the slot just pushed. The loop stops at the first start past end,
  // so the last slot begins at or before end.
  for (int64_t t = first; t <= last; t = next_start(starts_.size() - 1)) starts_.push_back(t);
}

int64_t Calendar::next_start(size_t slot) const {
  if (const int64_t step = step_seconds(unit_)) return starts_[slot] + step;
  const auto n = static_cast<int64_t>(slot) + 1;
  // Always measured from begin_ rather than from the previous start, so a clamped short month does
  // not shorten the days of later slots.
  return add_months(begin_, unit_ == TimeUnit::Year ? 12 * n : n);
}

int64_t Calendar::slot_at(int64_t t) const {
  // With starts 0, 86400 and 172800 (day unit): t = 200000 lands in slot 2. t = 260000 lies past
  // slot 2's end at 259200, so it gives -1.
  if (starts_.empty() || t < starts_.front()) return -1;
  const auto it = std::upper_bound(starts_.begin(), starts_.end(), t);
  const auto slot = static_cast<size_t>(it - starts_.begin()) - 1;
  if (slot + 1 == starts_.size() && t >= next_start(slot)) return -1;
  return static_cast<int64_t>(slot);
}

void Calendar::name(size_t slot, std::wstring& out) const {
  // Can throw std::invalid_argument when the stored format has a bad directive.
  format_datetime(format_, starts_[slot], out);
}

void format_datetime(std::wstring_view format, int64_t t, std::wstring& out) {
  const DateTime d = from_seconds(t);
  const int64_t days = floor_div(t, kDay);
  // The extra + 7 keeps negative day counts in range: day -1 gives (3 + 7) % 7 = 3, a Wednesday.
  const int weekday = static_cast<int>(((days + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
  out.clear();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != L'%') {
      out += format[i];
      continue;
    }
    // Advancing past the % here means the switch reads the directive character.
    if (++i == format.size()) throw std::invalid_argument("format ends with a lone %");
    switch (format[i]) {
      case L'Y': append_number(out, d.year, 4); break;
      case L'y': append_number(out, d.year % 100, 2); break;
      case L'm': append_number(out, d.month, 2); break;
      case L'd': append_number(out, d.day, 2); break;
      case L'e': append_number(out, d.day, 2, L' '); break;
      case L'H': append_number(out, d.hour, 2); break;
      // Maps 0 to 12 and 13 to 1, giving a 12-hour clock.
      case L'I': append_number(out, (d.hour + 11) % 12 + 1, 2); break;
      case L'M': append_number(out, d.minute, 2); break;
      case L'S': append_number(out, d.second, 2); break;
      case L'p': out += d.hour < 12 ? L"AM" : L"PM"; break;
      // Day of the year counted from 1, so January 1 prints "001".
      case L'j': append_number(out, days - days_from_civil(d.year, 1, 1) + 1, 3); break;
      case L'a': out.append(kWeekdays[weekday], 3); break;
      case L'A': out += kWeekdays[weekday]; break;
      case L'b': out.append(kMonths[d.month - 1], 3); break;
      case L'B': out += kMonths[d.month - 1]; break;
      // ISO weekday: Sunday becomes 7 rather than 0.
      case L'u': append_number(out, weekday == 0 ? 7 : weekday, 1); break;
      case L'w': append_number(out, weekday, 1); break;
      case L'%': out += L'%'; break;
      default: throw std::invalid_argument("unsupported directive in format");
    }
  }
}

}  // namespace velto
