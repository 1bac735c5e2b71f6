// Process-wide runtime state and the one wrapper every entry point runs in.
//
// guarded(entry, body) is the only place that counts calls, times them when the
// test controls ask for it, honours failures injected by the test controls,
// serialises callers, turns an ApiError (or any other exception) into status 0
// plus the calling thread's last error, clears that error after a success, and
// tells installed listeners about data changes.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>

#include "errors.h"
#include "model.h"
#include "velto-runtime/velto_runtime.h"

namespace velto {

enum class Entry : int {
#define VELTO_ENTRY_ID(result, name, params) name,
  VELTO_RUNTIME_ENTRIES(VELTO_ENTRY_ID)
#undef VELTO_ENTRY_ID
      InstallDataChangeListener,
  UninstallDataChangeListener,
  Count
};

// Exported name of an entry (the mangled name for the two listener entries).
const char* entry_name(Entry e);

// Lock held for the whole of every entry call. Recursive, so that a listener
// called back from inside an entry may call the runtime again.
std::recursive_mutex& runtime_mutex();

// Next handle number; handles are never reused within a process, so a handle
// of a closed project can never name something of a later one.
int next_handle();

// Counts data changes process-wide (Project::touch calls it), so that listeners
// hear of changes made by any entry.
void note_data_change();

Project* current_project();                    // null when no project is open
Project& project();                            // fails with kNoProject when none is open
void set_project(std::unique_ptr<Project> p);  // null closes

namespace detail {
// Counts the call; false (with the last error recorded) when an injected
// failure is due.
bool begin_call(Entry e);
void record_error(int code, std::wstring_view message);
void clear_error();
void notify_changes(uint64_t changes_before);  // calls the listeners if data changed
uint64_t change_count();
void record_current_exception();

// Entry timing (VeltoTestTiming). Off, a call pays one relaxed load.
inline std::atomic<bool> entry_timing{false};
// A call nested in another one on the same thread (a listener calling the
// runtime back) is part of the outer call's time and is not timed again:
// enter_timed_call() is true only for the thread's outermost timed call.
bool enter_timed_call();
void leave_timed_call();
void add_entry_time(Entry e, std::chrono::steady_clock::duration spent);

// Times one entry call, from the lock taken to the lock released, when timing is on.
class EntryTimer {
 public:
  explicit EntryTimer(Entry e) : entry_(e) {
    if (!entry_timing.load(std::memory_order_relaxed)) return;
    timed_ = true;
    outermost_ = enter_timed_call();
    if (outermost_) start_ = std::chrono::steady_clock::now();
  }
  ~EntryTimer() {
    if (!timed_) return;
    if (outermost_) add_entry_time(entry_, std::chrono::steady_clock::now() - start_);
    leave_timed_call();
  }
  EntryTimer(const EntryTimer&) = delete;
  EntryTimer& operator=(const EntryTimer&) = delete;

 private:
  Entry entry_;
  bool timed_ = false;
  bool outermost_ = false;
  std::chrono::steady_clock::time_point start_{};
};
}  // namespace detail

enum class LastError { Clear, Keep };

template <class F>
auto guarded(Entry entry, F&& body, LastError on_success = LastError::Clear) -> decltype(body()) {
  using R = decltype(body());
  std::lock_guard<std::recursive_mutex> lock(runtime_mutex());
  const detail::EntryTimer timer(entry);  // ends before the lock is released
  if (!detail::begin_call(entry)) {
    if constexpr (!std::is_void_v<R>)
      return R{};
    else
      return;
  }
  const uint64_t before = detail::change_count();
  try {
    if constexpr (std::is_void_v<R>) {
      body();
      if (on_success == LastError::Clear) detail::clear_error();
      detail::notify_changes(before);
    } else {
      R result = body();
      if (on_success == LastError::Clear) detail::clear_error();
      detail::notify_changes(before);
      return result;
    }
  } catch (...) {
    detail::record_current_exception();
    detail::notify_changes(before);  // a failing multi-value call may have stored some
    if constexpr (!std::is_void_v<R>) return R{};
  }
}

}  // namespace velto
