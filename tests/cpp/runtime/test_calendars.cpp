// Calendars: time slots per unit, their element names, conversions between
// moments and slots, and the refusal to gain or lose slots.
#include <functional>

#include "runtime_fixture.h"

namespace velto_test {
namespace {

using Calendars = RuntimeTest;

// Hour, minute and second default to zero, so a case may give a date alone; the defaulted ==
// compares all six fields, which lets EXPECT_EQ compare whole moments.
struct Date {
  int y, mo, d, h = 0, mi = 0, s = 0;
  bool operator==(const Date&) const = default;
};

// The format key is left out entirely when format is empty, so the calendar falls back to its
// default slot names. For unit "day", begin "2024-01-01" and end "2024-01-05", the three strings
// go into the JSON as given. Picked is declared as a subset of C.
std::string calendar_model(const std::string& unit, const std::string& begin,
                           const std::string& end, const std::string& format = "") {
  return R"({"nodes": [{"kind": "calendar", "name": "C", "index": "t", "unit": ")" + unit +
         R"(", "begin": ")" + begin + R"(", "end": ")" + end + "\"" +
         (format.empty() ? "" : R"(, "format": ")" + format + "\"") +
         R"(}, {"kind": "set", "name": "Picked", "subset_of": "C"}]})";
}

class CalendarTest : public RuntimeTest {
 protected:
  // Starts from a zeroed Date and attaches the runtime's last error message to the expectation, so
  // a failing case reports why it failed.
  Date date_of(int cal, int element) {
    Date d{};
    EXPECT_EQ(api().VeltoSetElementToDate(cal, element, &d.y, &d.mo, &d.d, &d.h, &d.mi, &d.s), 1)
        << to_utf8(last_error().message);
    return d;
  }
  // e starts at -1, so a failed call that writes nothing stays apart from the 0 the runtime
  // reports for a moment outside every slot.
  int element_at(int cal, Date d) {
    int e = -1;
    EXPECT_EQ(api().VeltoSetDateToElement(cal, d.y, d.mo, d.d, d.h, d.mi, d.s, &e), 1)
        << to_utf8(last_error().message);
    return e;
  }
};

TEST_F(CalendarTest, SlotsAndNamesPerUnit) {
  struct Case {
    std::string unit, begin, end, format;
    std::vector<std::wstring> names;
  };
  // Names are listed in slot order. The last slot is the one that holds end. Week from 2024-01-01
  // to 2024-01-20 gives slots starting on the 1st, 8th and 15th, because the 20th falls inside the
  // third. Year from 2020-03-01 gives 2020, 2021 and 2022. The early cases cross midnight, a year
  // end and a leap day.
  const std::vector<Case> cases = {
      {"second",
       "2024-01-01 23:59:58",
       "2024-01-02T00:00:00",
       "",
       {L"2024-01-01 23:59:58", L"2024-01-01 23:59:59", L"2024-01-02 00:00:00"}},
      {"minute",
       "2024-03-10 10:00",
       "2024-03-10 10:02",
       "",
       {L"2024-03-10 10:00", L"2024-03-10 10:01", L"2024-03-10 10:02"}},
      {"hour",
       "2024-12-31 23:00:00",
       "2025-01-01 01:00:00",
       "",
       {L"2024-12-31 23:00", L"2025-01-01 00:00", L"2025-01-01 01:00"}},
      {"day", "2024-02-28", "2024-03-01", "", {L"2024-02-28", L"2024-02-29", L"2024-03-01"}},
      {"week", "2024-01-01", "2024-01-20", "", {L"2024-01-01", L"2024-01-08", L"2024-01-15"}},
      {"month", "2023-11-15", "2024-01-15", "", {L"2023-11", L"2023-12", L"2024-01"}},
      {"year", "2020-03-01", "2022-12-31", "", {L"2020", L"2021", L"2022"}},
      {"day",
       "2024-01-01",
       "2024-01-02",
       "%a %e %b %Y (%j)",
       {L"Mon  1 Jan 2024 (001)", L"Tue  2 Jan 2024 (002)"}},
      {"hour", "2024-01-01 11:00", "2024-01-01 12:00", "%I %p", {L"11 AM", L"12 PM"}},
      // Slot names follow the element-name rule: "%e" pads with a blank, trimmed.
      {"day", "2024-01-09", "2024-01-10", "%e", {L"9", L"10"}},
  };
  // Each case opens and closes its own project, because only one project may be open at a time.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit + " " + c.format);
    open(calendar_model(c.unit, c.begin, c.end, c.format));
    // Handles from id are closed with the project, so the three id calls per case do not pile up
    // across cases.
    EXPECT_EQ(element_names(id(L"C")), c.names);
    EXPECT_EQ(api().VeltoSetIsCalendar(id(L"C")), 1);
    EXPECT_EQ(api().VeltoSetIsCalendar(id(L"t")), 1) << "an index acts on its range";
    EXPECT_EQ(api().VeltoSetIsCalendar(id(L"Picked")), 0) << "a subset is not itself a calendar";
    close();
  }
}

TEST_F(CalendarTest, MomentsMapToTheSlotThatHoldsThem) {
  open(calendar_model("month", "2024-01-31", "2024-03-31", "%Y-%m-%d"));
  const int cal = id(L"C");
  EXPECT_EQ(element_names(cal),
            (std::vector<std::wstring>{L"2024-01-31", L"2024-02-29", L"2024-03-31"}))
      << "months keep the day, clamped into short months";
  close();

  // The second project's slots start on 2023-12-15, 2024-01-15 and 2024-02-15. Each slot runs to
  // one second before the next slot starts, and the last one runs to 2024-03-14 23:59:59.
  open(calendar_model("month", "2023-12-15", "2024-02-15"));
  const int c = id(L"C");
  EXPECT_EQ(date_of(c, 1), (Date{2023, 12, 15}));
  EXPECT_EQ(date_of(c, 3), (Date{2024, 2, 15}));
  // The boundaries traced below. 2024-01-14 23:59:59 is still slot 1, and 2024-01-15 00:00:00
  // opens slot 2. 2024-03-15 lies past the third slot and 2023-12-14 23:59:59 lies before the
  // first. Both of those give element 0, not a failure.
  const std::vector<std::pair<Date, int>> cases = {
      {{2023, 12, 15}, 1},
      {{2024, 1, 15, 0, 0, 0}, 2},
      {{2024, 1, 14, 23, 59, 59}, 1},
      {{2024, 3, 14, 23, 59, 59}, 3},
      {{2024, 3, 15}, 0},
      {{2023, 12, 14, 23, 59, 59}, 0},
      {{1999, 1, 1}, 0},
  };
  for (const auto& [moment, expected] : cases) {
    SCOPED_TRACE(std::to_string(moment.y) + "-" + std::to_string(moment.mo) + "-" +
                 std::to_string(moment.d));
    EXPECT_EQ(element_at(c, moment), expected);
  }
  // An impossible date (February 30) or hour 24 makes the call fail with 128 instead of yielding
  // 0. Element 4 does not exist in this three-slot calendar, and asking for it fails with 124.
  int e = -1;
  EXPECT_EQ(api().VeltoSetDateToElement(c, 2024, 2, 30, 0, 0, 0, &e), 0);
  EXPECT_EQ(last_error().code, 128);
  EXPECT_EQ(api().VeltoSetDateToElement(c, 2024, 1, 1, 24, 0, 0, &e), 0);
  EXPECT_EQ(last_error().code, 128);
  Date d{};
  EXPECT_EQ(api().VeltoSetElementToDate(c, 4, &d.y, &d.mo, &d.d, &d.h, &d.mi, &d.s), 0);
  EXPECT_EQ(last_error().code, 124);
}

TEST_F(CalendarTest, CalendarsHoldTheirSlotsFixed) {
  open(kFixtureModel);
  const int days = id(L"Days");
  EXPECT_EQ(element_names(days).size(), 4u);
  int e = 0;
  // 2024-02-01 is element 3, counting 2024-01-30 as 1, so looking up an existing slot name
  // succeeds.
  EXPECT_EQ(api().VeltoSetElementNumberW(days, L"2024-02-01", 1, &e, nullptr), 1);
  EXPECT_EQ(e, 3) << "an existing slot is found";
  // Each call would add, delete or rename a slot, or empty the calendar. Every one must fail with
  // 127, and the size check after the loop shows all four slots remain.
  for (auto refused : std::vector<std::function<int()>>{
           [&] { return api().VeltoSetElementNumberW(days, L"2030-01-01", 1, &e, nullptr); },
           [&] { return api().VeltoSetAddElementRecursiveW(days, L"2030-01-01", &e); },
           [&] { return api().VeltoIdentifierEmpty(days); },
           [&] { return api().VeltoSetDeleteElement(days, 1); },
           [&] { return api().VeltoSetRenameElementW(days, 1, L"first"); },
       }) {
    EXPECT_EQ(refused(), 0);
    EXPECT_EQ(last_error().code, 127);
  }
  EXPECT_EQ(element_names(days).size(), 4u);
  // A plain set has no dates, so the same conversion on Cities fails with 121. Passing e for all
  // six outputs is enough because only the failure is checked.
  EXPECT_EQ(api().VeltoSetElementToDate(id(L"Cities"), 1, &e, &e, &e, &e, &e, &e), 0);
  EXPECT_EQ(last_error().code, 121);
}

TEST_F(CalendarTest, SubsetsOfCalendarsTakeExistingSlots) {
  open(calendar_model("day", "2024-01-01", "2024-01-05"));
  const int picked = id(L"Picked");
  int e = 0;
  // A subset may take a name that is already a calendar slot. It gets the calendar's own element
  // number, 3 for 2024-01-03.
  ASSERT_EQ(api().VeltoSetAddElementW(picked, L"2024-01-03", &e), 1);
  EXPECT_EQ(e, 3);
  // A name beyond the calendar's last day is refused even recursively, because adding it would
  // give the calendar a new slot.
  EXPECT_EQ(api().VeltoSetAddElementRecursiveW(picked, L"2024-01-09", &e), 0);
  EXPECT_EQ(last_error().code, 127);
  EXPECT_EQ(date_of(picked, 3), (Date{2024, 1, 3})) << "dates come from the calendar above";
  // Emptying the subset succeeds, unlike emptying the calendar itself, and the calendar keeps its
  // five days.
  ASSERT_EQ(api().VeltoIdentifierEmpty(picked), 1);
  EXPECT_EQ(element_names(id(L"C")).size(), 5u);
}

}  // namespace
}  // namespace velto_test
