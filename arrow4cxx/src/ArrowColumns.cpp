// The non-template parts of the readers and writers (the base classes' type
// mismatches, the calendar breakdown, decimals, timestamps from broken-down
// times) and the one instantiation of every reader and writer class.
#include <algorithm>
#include <ctime>

#include <arrow/util/decimal.h>

#include "arrow4cxx/ArrowReadColumns.h"
#include "arrow4cxx/ArrowWriteColumns.h"
#include "arrow4cxx/Status.h"

namespace arrow4cxx {

namespace {

// A failed read or append of another value form.
int mismatch(std::string& lastError, const char* text) {
  lastError = text;
  return RetVal::NOT_OKAY;
}

bool isLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int64_t floorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// Leap days from year 1 up to and including year y.
int64_t leapsThrough(int64_t y) { return floorDiv(y, 4) - floorDiv(y, 100) + floorDiv(y, 400); }

// The decimal's value as an integer, its scale applied; fails when the value
// has a fractional part or lies outside int64.
arrow::Result<int64_t> integerOf(arrow::Decimal128 value, int scale) {
  if (scale < 0) {
    ARROW_ASSIGN_OR_RAISE(const int64_t unscaled, value.ToInteger<int64_t>());
    // |unscaled| < 2^63 and a factor of at most 10^19 keep the product inside
    // 128 bits; any non-zero value times 10^19 is outside int64 anyway.
    value = arrow::Decimal128(arrow::Decimal128(unscaled) *
                              arrow::Decimal128::GetScaleMultiplier(std::min(-scale, 19)));
  }
  while (scale > 0) {  // Arrow rescales by at most 38 digits at a time
    const int step = std::min(scale, 38);
    ARROW_ASSIGN_OR_RAISE(value, value.Rescale(step, 0));
    scale -= step;
  }
  return value.ToInteger<int64_t>();
}

}  // namespace

int takeFailure(const arrow::Status& status, std::string& lastError) {
  lastError = status.message();
  return RetVal::NOT_OKAY;
}

int ReadableColumn::getValue(int64_t, int64_t&) {
  return mismatch(m_LastErrorMsg, "Column is not an integer column");
}
int ReadableColumn::getValue(int64_t, bool&) { return mismatch(m_LastErrorMsg, "Column is not a bool column"); }
int ReadableColumn::getValue(int64_t, double&) { return mismatch(m_LastErrorMsg, "Column is not an double column"); }
int ReadableColumn::getValue(int64_t, const char**) {
  return mismatch(m_LastErrorMsg, "Column is not an string column");
}
int ReadableColumn::getValue(int64_t, double&, tm**) {
  return mismatch(m_LastErrorMsg, "Column is not an timestamp column");
}

ReadableColumnDecimal128::ReadableColumnDecimal128(std::shared_ptr<arrow::Table> table, int colno, int scale)
    : ChunkedReader(std::move(table), colno), m_scale(scale) {}

int ReadableColumnDecimal128::getValue(int64_t row, int64_t& i) {
  return read(row, [this, &i](int64_t local) {
    const auto integer = integerOf(arrow::Decimal128(m_chunk.array().GetValue(local)), m_scale);
    if (!integer.ok()) return takeStatus(integer.status(), m_LastErrorMsg);
    i = *integer;
    return static_cast<int>(RetVal::OKAY);
  });
}

int ReadableColumnDecimal128::getValue(int64_t row, double& d) {
  return read(row, [this, &d](int64_t local) {
    d = arrow::Decimal128(m_chunk.array().GetValue(local)).ToDouble(m_scale);
    return RetVal::OKAY;
  });
}

void ReadableColumnTM::offtime(time_t t, long offset, tm* tp) {
  constexpr int64_t kSecondsPerDay = 86400;
  int64_t days = t / kSecondsPerDay;
  int64_t rem = t % kSecondsPerDay + offset;
  while (rem < 0) rem += kSecondsPerDay, --days;
  while (rem >= kSecondsPerDay) rem -= kSecondsPerDay, ++days;
  tp->tm_hour = static_cast<int>(rem / 3600);
  rem %= 3600;
  tp->tm_min = static_cast<int>(rem / 60);
  tp->tm_sec = static_cast<int>(rem % 60);
  const int wday = static_cast<int>((4 + days) % 7);  // 1970-01-01 was a Thursday
  tp->tm_wday = wday < 0 ? wday + 7 : wday;

  int64_t y = 1970;
  while (days < 0 || days >= (isLeap(y) ? 366 : 365)) {
    const int64_t guess = y + days / 365 - (days % 365 < 0);
    days -= (guess - y) * 365 + leapsThrough(guess - 1) - leapsThrough(y - 1);
    y = guess;
  }
  tp->tm_year = static_cast<int>(y - 1900);
  tp->tm_yday = static_cast<int>(days);
  const uint16_t* before = m_monYday[isLeap(y)];
  int month = 11;
  while (days < before[month]) --month;
  tp->tm_mon = month;
  tp->tm_mday = static_cast<int>(days - before[month] + 1);
}

void ReadableColumnTM::getTMfromTimestamp(int64_t tval) {
  offtime(static_cast<time_t>(tval), 0, &m_tm);
  m_tm.tm_mon += 1;
  m_tm.tm_year += 1900;
}

int WritableColumn::append(int, int) { return mismatch(m_LastErrorMsg, "Column is not an integer column"); }
int WritableColumn::append(int, bool) { return mismatch(m_LastErrorMsg, "Column is not an bool column"); }
int WritableColumn::append(int, double) { return mismatch(m_LastErrorMsg, "Column is not an double column"); }
int WritableColumn::append(int, const std::string&) {
  return mismatch(m_LastErrorMsg, "Column is not an string column");
}
int WritableColumn::append(int, const tm&) { return mismatch(m_LastErrorMsg, "Column is not an timestamp column"); }

int64_t getTimestampFromTM(const tm& time, long long mulfactor) {
  tm utc = time;
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  return static_cast<int64_t>(timegm(&utc)) * mulfactor;
}

#define ARROW4CXX_INSTANTIATE(name, ...) template class __VA_ARGS__;
ARROW4CXX_READABLE_COLUMNS(ARROW4CXX_INSTANTIATE)
ARROW4CXX_WRITABLE_COLUMNS(ARROW4CXX_INSTANTIATE)
#undef ARROW4CXX_INSTANTIATE

}  // namespace arrow4cxx
