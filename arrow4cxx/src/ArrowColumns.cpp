// The non-template parts of the readers and writers (the base classes' type
// mismatches, the calendar breakdown, decimals, timestamps from broken-down
// times) and the one instantiation of every reader and writer class.
#include <algorithm>
#include <chrono>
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
int ReadableColumn::getValue(int64_t, bool&) {
  return mismatch(m_LastErrorMsg, "Column is not a bool column");
}
int ReadableColumn::getValue(int64_t, double&) {
  return mismatch(m_LastErrorMsg, "Column is not an double column");
}
int ReadableColumn::getValue(int64_t, const char**) {
  return mismatch(m_LastErrorMsg, "Column is not an string column");
}
int ReadableColumn::getValue(int64_t, double&, tm**) {
  return mismatch(m_LastErrorMsg, "Column is not an timestamp column");
}

ReadableColumnDecimal128::ReadableColumnDecimal128(std::shared_ptr<arrow::Table> table, int colno,
                                                   int scale)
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
  using namespace std::chrono;
  const sys_seconds moment{seconds{static_cast<int64_t>(t) + offset}};
  const sys_days day = floor<days>(moment);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{moment - day};
  tp->tm_hour = static_cast<int>(time.hours().count());
  tp->tm_min = static_cast<int>(time.minutes().count());
  tp->tm_sec = static_cast<int>(time.seconds().count());
  tp->tm_wday = static_cast<int>(weekday{day}.c_encoding());
  tp->tm_year = static_cast<int>(date.year()) - 1900;
  tp->tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
  tp->tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
  tp->tm_yday = static_cast<int>((day - sys_days{date.year() / January / 1}).count());
}

void ReadableColumnTM::getTMfromTimestamp(int64_t tval) {
  offtime(static_cast<time_t>(tval), 0, &m_tm);
  m_tm.tm_mon += 1;
  m_tm.tm_year += 1900;
}

int WritableColumn::append(int, int) {
  return mismatch(m_LastErrorMsg, "Column is not an integer column");
}
int WritableColumn::append(int, bool) {
  return mismatch(m_LastErrorMsg, "Column is not an bool column");
}
int WritableColumn::append(int, double) {
  return mismatch(m_LastErrorMsg, "Column is not an double column");
}
int WritableColumn::append(int, const std::string&) {
  return mismatch(m_LastErrorMsg, "Column is not an string column");
}
int WritableColumn::append(int, const tm&) {
  return mismatch(m_LastErrorMsg, "Column is not an timestamp column");
}

int64_t getTimestampFromTM(const tm& time, long long mulfactor) {
  using namespace std::chrono;
  // Months, days and times outside their ranges carry over, as with timegm.
  const year_month month = year{time.tm_year} / January + months{time.tm_mon - 1};
  const sys_seconds moment = sys_days{month / 1} + days{time.tm_mday - 1} + hours{time.tm_hour} +
                             minutes{time.tm_min} + seconds{time.tm_sec};
  return static_cast<int64_t>(moment.time_since_epoch().count()) * mulfactor;
}

#define ARROW4CXX_INSTANTIATE(name, ...) template class __VA_ARGS__;
ARROW4CXX_READABLE_COLUMNS(ARROW4CXX_INSTANTIATE)
ARROW4CXX_WRITABLE_COLUMNS(ARROW4CXX_INSTANTIATE)
#undef ARROW4CXX_INSTANTIATE

}  // namespace arrow4cxx
