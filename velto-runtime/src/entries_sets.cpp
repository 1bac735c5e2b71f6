// Set, element and calendar entry points. Element numbers belong to the root
// set; membership belongs to each set. Operations on an index act on its range.
#include <algorithm>

#include "runtime.h"
#include "text.h"

namespace velto {
namespace {

// Each set entry point resolves its handle through the project's identifier handles, the same ones
// the value entry points use.
Set& set_arg(int handle) { return set_of(*project().identifier_handle(handle).identifier); }

[[noreturn]] void element_not_in(const Set& set, int element) {
  fail(kElementNotFound, L"element " + std::to_wstring(element) + L" is not in " + describe(set));
}

// A name for a message: one longer than any element name can be is quoted by
// its beginning.
std::wstring shown(std::wstring_view name) {
  // Longer names are excerpted so that an oversized input cannot flood the message.
  return name.size() > kMaxElementName ? excerpt(name) : std::wstring(name);
}

[[noreturn]] void name_not_in(const Set& set, std::wstring_view name) {
  fail(kElementNotFound, L"element '" + shown(name) + L"' is not in " + describe(set));
}

// Number of a name in the set's root, creating it when allowed (ElementSpace
// applies the element-name rule to both).
uint32_t number_for(Set& set, std::wstring_view name, bool create, bool* created = nullptr) {
  // Element numbers live in the root's ElementSpace, so a name has one number across a root and
  // all of its subsets.
  ElementSpace& space = *set.root->space;
  // A name that is found returns at once. find returning 0 means absent, so element numbers start
  // from 1.
  if (const uint32_t e = space.find(name)) return e;
  // When creation is not allowed, the error names the root, not the subset, as the place where the
  // name is missing.
  if (!create) name_not_in(*set.root, name);
  // A calendar root has a fixed set of time slots, so creation is refused even when the caller
  // allows it.
  if (set.root->calendar)
    fail(kCalendarFixed, describe(*set.root) + L" has no time slot '" + shown(name) + L"'");
  // Creation only adds the name to the root's space; membership of this set is not changed here.
  const uint32_t e = space.create(name);
  // created keeps the caller's value when the name already existed.
  if (created) *created = true;
  return e;
}

// Adds a named element to the set (and, recursively, to every set above it).
int add_named(int handle, const wchar_t* name, int* element, bool recursive) {
  Project& p = project();
  Set& set = set_arg(handle);
  const std::wstring_view n = read_name(name, L"the element name");
  int& out = out_ref(element, L"element");
  // The number is looked up before any creation so that the parent check can use it; an unknown
  // name gives 0.
  const uint32_t known = set.root->space->find(n);
  // Without recursion the element must already be a member of the parent, so a subset cannot gain
  // a name its parent lacks.
  if (!recursive && set.parent && !set.parent->contains(known)) name_not_in(*set.parent, n);
  const uint32_t e = known ? known : number_for(set, n, true);
  // The recursive flag is passed on so that add_members also adds the element to every set above.
  p.add_members(set, &e, 1, recursive);
  out = static_cast<int>(e);
  return 1;
}

// Checks all elements first, so that a bad one leaves the set unchanged.
int add_numbers(int handle, int n, const int* elements, bool recursive) {
  Project& p = project();
  Set& set = set_arg(handle);
  if (n < 0) fail(kInvalidArgument, L"negative number of elements");
  if (n > 0 && elements == nullptr) fail(kInvalidArgument, L"null pointer passed for the elements");
  for (int i = 0; i < n; ++i) {
    const int e = elements[i];
    // Recursive mode needs only that the number exists in the root; otherwise the set must admit
    // it. The error names whichever set was checked.
    if (!(recursive ? set.root->space->known(e) : set.admits(e)))
      element_not_in(recursive || !set.parent ? *set.root : *set.parent, e);
  }
  // The checked ints are passed in place as unsigned element numbers, without a copy.
  p.add_members(set, reinterpret_cast<const uint32_t*>(elements), static_cast<size_t>(n),
                recursive);
  return 1;
}

int delete_numbers(int handle, int n, const int* elements) {
  Project& p = project();
  Set& set = set_arg(handle);
  if (n < 0) fail(kInvalidArgument, L"negative number of elements");
  if (n > 0 && elements == nullptr) fail(kInvalidArgument, L"null pointer passed for the elements");
  // Calendars are refused before any element is checked.
  if (set.calendar)
    fail(kCalendarFixed, describe(set) + L" is a calendar; its time slots cannot be removed");
  // Members to remove are marked in a bitmap of 64 bits per word, so duplicates in the list do no
  // harm: element 70 sets bit 6 of word 1.
  std::vector<uint64_t> marked;
  for (int i = 0; i < n; ++i) {
    const int e = elements[i];
    // Every element must be a member; the first that is not fails before anything is removed.
    if (!set.contains(e)) element_not_in(set, e);
    const auto u = static_cast<size_t>(e);
    if ((u >> 6) >= marked.size()) marked.resize((u >> 6) + 1);
    marked[u >> 6] |= uint64_t{1} << (u & 63);
  }
  // One remove_members call handles the whole batch.
  p.remove_members(set, marked);
  return 1;
}

// Ordinals count from 1 in ascending element-number order: with members 3, 7 and 9, element 7 has
// ordinal 2. lower_bound needs ordered() to be sorted.
size_t ordinal_of(Set& set, int element) {
  if (!set.contains(element)) element_not_in(set, element);
  const auto& m = set.ordered();
  return static_cast<size_t>(std::lower_bound(m.begin(), m.end(), static_cast<uint32_t>(element)) -
                             m.begin()) +
         1;
}

// Ordinals run from 1 to the member count: with members 3, 7 and 9, ordinal 2 gives element 7, and
// ordinal 0 or 4 fails.
uint32_t element_at(Set& set, int ordinal) {
  const auto& m = set.ordered();
  if (ordinal < 1 || static_cast<size_t>(ordinal) > m.size())
    fail(kElementNotFound,
         describe(set) + L" has no element at ordinal " + std::to_wstring(ordinal));
  return m[static_cast<size_t>(ordinal) - 1];
}

// A subset of a calendar passes this check, since the test is made on the root.
const Calendar& calendar_of(Set& set) {
  if (!set.root->calendar) fail(kWrongIdentifierType, describe(set) + L" is not a calendar");
  return *set.root->calendar;
}

}  // namespace
}  // namespace velto

using namespace velto;

extern "C" {

int VeltoSetElementNumberW(int handle, const wchar_t* name, int allow_create, int* element,
                           int* is_created) {
  return guarded(Entry::VeltoSetElementNumberW, [&] {
    Set& set = set_arg(handle);
    const std::wstring_view n = read_name(name, L"the element name");
    int& out = out_ref(element, L"element");
    bool created = false;
    // The output is cleared first, so a failed lookup leaves 0 rather than an older number.
    out = 0;
    // allow_create only permits creation in the root's ElementSpace; the element does not become a
    // member of this set.
    out = static_cast<int>(number_for(set, n, allow_create != 0, &created));
    // is_created may be null and gets 1 only when this call created the name.
    if (is_created) *is_created = created ? 1 : 0;
    return 1;
  });
}

int VeltoSetAddElementW(int handle, const wchar_t* name, int* element) {
  return guarded(Entry::VeltoSetAddElementW,
                 [&] { return add_named(handle, name, element, false); });
}

int VeltoSetAddElementRecursiveW(int handle, const wchar_t* name, int* element) {
  return guarded(Entry::VeltoSetAddElementRecursiveW,
                 [&] { return add_named(handle, name, element, true); });
}

int VeltoSetAddElementMulti(int handle, int n, int* elements) {
  return guarded(Entry::VeltoSetAddElementMulti,
                 [&] { return add_numbers(handle, n, elements, false); });
}

int VeltoSetAddElementRecursiveMulti(int handle, int n, int* elements) {
  return guarded(Entry::VeltoSetAddElementRecursiveMulti,
                 [&] { return add_numbers(handle, n, elements, true); });
}

int VeltoSetDeleteElement(int handle, int element) {
  // The single element is passed as a one-element array through the address of its own parameter.
  return guarded(Entry::VeltoSetDeleteElement, [&] { return delete_numbers(handle, 1, &element); });
}

int VeltoSetDeleteElementMulti(int handle, int n, int* elements) {
  return guarded(Entry::VeltoSetDeleteElementMulti,
                 [&] { return delete_numbers(handle, n, elements); });
}

int VeltoSetRenameElementW(int handle, int element, const wchar_t* name) {
  return guarded(Entry::VeltoSetRenameElementW, [&] {
    Project& p = project();
    // Names belong to the root, so a rename changes the name seen through every set of that root.
    Set& root = *set_arg(handle).root;
    const std::wstring_view n = read_name(name, L"the element name");
    // The element only needs to exist in the root, not to be a member of this set.
    if (!root.space->known(element)) element_not_in(root, element);
    if (root.calendar)
      fail(kCalendarFixed, describe(root) + L" is a calendar; its time slots cannot be renamed");
    // The root is touched only when rename reports a change.
    if (root.space->rename(static_cast<uint32_t>(element), n)) p.touch(root);
    return 1;
  });
}

int VeltoSetElementToOrdinal(int handle, int element, int* ordinal) {
  return guarded(Entry::VeltoSetElementToOrdinal, [&] {
    Set& set = set_arg(handle);
    out_ref(ordinal, L"ordinal") = static_cast<int>(ordinal_of(set, element));
    return 1;
  });
}

int VeltoSetElementToNameW(int handle, int element, VeltoStringType* name) {
  return guarded(Entry::VeltoSetElementToNameW, [&] {
    Set& set = set_arg(handle);
    // Any element of the root can be named through a subset's handle, whether it is a member or
    // not.
    if (!set.root->space->known(element)) element_not_in(*set.root, element);
    write_text(name, set.root->space->name(static_cast<uint32_t>(element)));
    return 1;
  });
}

int VeltoSetOrdinalToElement(int handle, int ordinal, int* element) {
  return guarded(Entry::VeltoSetOrdinalToElement, [&] {
    Set& set = set_arg(handle);
    out_ref(element, L"element") = static_cast<int>(element_at(set, ordinal));
    return 1;
  });
}

int VeltoSetOrdinalToNameW(int handle, int ordinal, VeltoStringType* name) {
  return guarded(Entry::VeltoSetOrdinalToNameW, [&] {
    Set& set = set_arg(handle);
    write_text(name, set.root->space->name(element_at(set, ordinal)));
    return 1;
  });
}

int VeltoSetNameToElementW(int handle, const wchar_t* name, int* element) {
  return guarded(Entry::VeltoSetNameToElementW, [&] {
    Set& set = set_arg(handle);
    const std::wstring_view n = read_name(name, L"the element name");
    int& out = out_ref(element, L"element");
    out = 0;
    const uint32_t e = set.root->space->find(n);
    // A name known in the root but not a member of this set fails like an unknown name.
    if (!set.contains(e)) name_not_in(set, n);
    out = static_cast<int>(e);
    return 1;
  });
}

int VeltoSetNameToOrdinalW(int handle, const wchar_t* name, int* ordinal) {
  return guarded(Entry::VeltoSetNameToOrdinalW, [&] {
    Set& set = set_arg(handle);
    const std::wstring_view n = read_name(name, L"the element name");
    const uint32_t e = set.root->space->find(n);
    if (!set.contains(e)) name_not_in(set, n);
    // e is a member by now, so the check inside ordinal_of passes.
    out_ref(ordinal, L"ordinal") = static_cast<int>(ordinal_of(set, static_cast<int>(e)));
    return 1;
  });
}

int VeltoSetIsCalendar(int handle) {
  // Tests the set's own calendar, unlike calendar_of, which looks at the root; the answer is the
  // return value, not an output.
  return guarded(Entry::VeltoSetIsCalendar, [&] { return set_arg(handle).calendar ? 1 : 0; });
}

int VeltoSetElementToDate(int handle, int element, int* year, int* month, int* day, int* hour,
                          int* minute, int* second) {
  return guarded(Entry::VeltoSetElementToDate, [&] {
    Set& set = set_arg(handle);
    const Calendar& cal = calendar_of(set);
    int* out[] = {year, month, day, hour, minute, second};
    // All six outputs are checked before any is written, so one null pointer leaves the others
    // untouched.
    for (int* o : out) out_ref(o, L"a date field");
    // Calendar elements are slot positions, so element k is slot k-1 whatever this set's own
    // membership is.
    if (element < 1 || static_cast<size_t>(element) > cal.size())
      element_not_in(*set.root, element);
    const DateTime t = from_seconds(cal.start(static_cast<size_t>(element) - 1));
    *year = t.year;
    *month = t.month;
    *day = t.day;
    *hour = t.hour;
    *minute = t.minute;
    *second = t.second;
    return 1;
  });
}

int VeltoSetDateToElement(int handle, int year, int month, int day, int hour, int minute,
                          int second, int* element) {
  return guarded(Entry::VeltoSetDateToElement, [&] {
    Set& set = set_arg(handle);
    const Calendar& cal = calendar_of(set);
    int& out = out_ref(element, L"element");
    const DateTime t{year, month, day, hour, minute, second};
    // The date is validated before any lookup, and the message echoes all six fields as given.
    if (!is_valid(t))
      fail(kInvalidDate, L"invalid date " + std::to_wstring(year) + L"-" + std::to_wstring(month) +
                             L"-" + std::to_wstring(day) + L" " + std::to_wstring(hour) + L":" +
                             std::to_wstring(minute) + L":" + std::to_wstring(second));
    // Slots count from 0 and elements from 1, so slot 0 becomes element 1.
    const int64_t slot = cal.slot_at(to_seconds(t));
    out = static_cast<int>(slot + 1);  // 0 outside the calendar
    return 1;
  });
}

}  // extern "C"
