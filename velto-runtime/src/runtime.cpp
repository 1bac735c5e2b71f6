// Process-wide state behind the entry guard: the open project, handle numbers,
// the per-thread last error, call counters, entry times and injected failures
// of the test controls, and data-change listeners.
#include "runtime.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <new>
#include <pthread.h>
#include <vector>

#include "text.h"

namespace velto {
namespace {

constexpr size_t kEntryCount = static_cast<size_t>(Entry::Count);

constexpr const char* kEntryNames[] = {
#define VELTO_ENTRY_NAME(result, name, params) #name,
    VELTO_RUNTIME_ENTRIES(VELTO_ENTRY_NAME)
#undef VELTO_ENTRY_NAME
        VELTO_RUNTIME_INSTALL_LISTENER_SYMBOL,
    VELTO_RUNTIME_UNINSTALL_LISTENER_SYMBOL,
};
static_assert(std::size(kEntryNames) == kEntryCount);

struct Injection {
  int skip = 0;
  int count = 0;
  int code = 0;
  std::wstring message;
};

struct EntryStats {
  long long calls = 0;
  Injection pending;
};

struct LastErrorState {
  int code = 0;
  std::wstring message;
};

// All of it is touched only with runtime_mutex() held.
struct State {
  std::unique_ptr<Project> project;
  int next_handle = 1;
  uint64_t changes = 0;
  std::array<EntryStats, kEntryCount> stats;
  std::vector<VeltoDataChangeListener*> listeners;
};

// Never destroyed: a host may still call in (say, from its own exit handlers)
// after this library's static destructors would have run.
State& state() {
  static State* s = new State;
  return *s;
}

thread_local LastErrorState t_last_error;

// Nanoseconds spent in each entry while timing was on. Atomics rather than
// State: read without the lock (trivially destructible, so safe at any time).
std::array<std::atomic<long long>, kEntryCount> g_entry_nanoseconds{};
thread_local int t_timed_depth = 0;  // timed calls open on this thread

int find_entry(const char* name) {
  if (name == nullptr) return -1;
  for (size_t i = 0; i < kEntryCount; ++i)
    if (std::strcmp(kEntryNames[i], name) == 0) return static_cast<int>(i);
  return -1;
}

}  // namespace

const char* entry_name(Entry e) { return kEntryNames[static_cast<size_t>(e)]; }

std::recursive_mutex& runtime_mutex() {
  // Never destroyed, like the state. fork() waits until no other thread is
  // inside an entry (the state is whole) and the child starts with the mutex
  // free: the child has only the thread that forked, so a mutex held by any
  // other would never be released there.
  static auto* m = [] {
    auto* made = new std::recursive_mutex;
    // (A mutex is owned by a thread id the child's thread no longer has: the
    // child makes its mutex anew, in place, rather than unlocking it.)
    pthread_atfork([] { runtime_mutex().lock(); }, [] { runtime_mutex().unlock(); },
                   [] { new (&runtime_mutex()) std::recursive_mutex; });
    return made;
  }();
  return *m;
}

int next_handle() {
  int& n = state().next_handle;
  if (n == INT_MAX) fail(kInternal, L"handle numbers exhausted");
  return n++;
}

void note_data_change() { ++state().changes; }

Project* current_project() { return state().project.get(); }

Project& project() {
  Project* p = state().project.get();
  if (p == nullptr) fail(kNoProject, L"no project is open");
  return *p;
}

void set_project(std::unique_ptr<Project> p) { state().project = std::move(p); }

namespace detail {

bool begin_call(Entry e) {
  EntryStats& s = state().stats[static_cast<size_t>(e)];
  ++s.calls;
  Injection& inj = s.pending;
  if (inj.count <= 0) return true;
  if (inj.skip > 0) {
    --inj.skip;
    return true;
  }
  --inj.count;
  record_error(inj.code, inj.message);
  return false;
}

void record_error(int code, std::wstring_view message) {
  t_last_error.code = code;
  t_last_error.message.assign(message);
}

void clear_error() {
  t_last_error.code = 0;
  t_last_error.message.clear();
}

uint64_t change_count() { return state().changes; }

bool enter_timed_call() { return t_timed_depth++ == 0; }

void leave_timed_call() { --t_timed_depth; }

void add_entry_time(Entry e, std::chrono::steady_clock::duration spent) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count();
  g_entry_nanoseconds[static_cast<size_t>(e)].fetch_add(ns, std::memory_order_relaxed);
}

void notify_changes(uint64_t before) {
  State& s = state();
  if (s.changes == before || s.listeners.empty()) return;
  const std::vector<VeltoDataChangeListener*> listeners = s.listeners;  // a listener may uninstall
  for (VeltoDataChangeListener* l : listeners) l->OnDataChange();
}

void record_current_exception() {
  try {
    throw;
  } catch (const ApiError& e) {
    record_error(e.code, e.message);
  } catch (const std::bad_alloc&) {
    record_error(kOutOfMemory, L"out of memory");
  } catch (const std::exception& e) {
    record_error(kInternal, L"internal error: " + widen(e.what()));
  } catch (...) {
    record_error(kInternal, L"internal error");
  }
}

}  // namespace detail
}  // namespace velto

using namespace velto;

extern "C" {

int VeltoAPILastErrorW(int* code, wchar_t* message) {
  return guarded(
      Entry::VeltoAPILastErrorW,
      [&] {
        constexpr size_t kErrorBufSize = 4096;
        if (code) *code = t_last_error.code;
        if (message == nullptr) return 0;
        const size_t n = std::min(t_last_error.message.size(), kErrorBufSize - 1);
        std::wmemcpy(message, t_last_error.message.data(), n);
        message[n] = L'\0';
        return 1;
      },
      LastError::Keep);
}

int VeltoTestFailNext(const char* entry, int skip, int count, int code, const wchar_t* message) {
  const int i = find_entry(entry);
  if (i < 0 || skip < 0 || count < 0) return 0;
  std::lock_guard<std::recursive_mutex> lock(runtime_mutex());
  state().stats[static_cast<size_t>(i)].pending =
      Injection{skip, count, code, message ? std::wstring(message) : std::wstring()};
  return 1;
}

long long VeltoTestCallCount(const char* entry) {
  const int i = find_entry(entry);
  if (i < 0) return -1;
  std::lock_guard<std::recursive_mutex> lock(runtime_mutex());
  return state().stats[static_cast<size_t>(i)].calls;
}

void VeltoTestReset(void) {
  std::lock_guard<std::recursive_mutex> lock(runtime_mutex());
  for (EntryStats& s : state().stats) s = EntryStats{};
  for (auto& ns : g_entry_nanoseconds) ns.store(0, std::memory_order_relaxed);
}

int VeltoTestTiming(int on) {
  return detail::entry_timing.exchange(on != 0, std::memory_order_relaxed) ? 1 : 0;
}

long long VeltoTestEntryNanoseconds(const char* entry) {
  if (entry == nullptr || *entry == '\0') {
    long long total = 0;
    for (const auto& ns : g_entry_nanoseconds) total += ns.load(std::memory_order_relaxed);
    return total;
  }
  const int i = find_entry(entry);
  return i < 0 ? -1 : g_entry_nanoseconds[static_cast<size_t>(i)].load(std::memory_order_relaxed);
}

int VeltoTestCurrentProject(void) {
  std::lock_guard<std::recursive_mutex> lock(runtime_mutex());
  const Project* p = current_project();
  return p ? p->handle : 0;
}

int VeltoTestOpenHandles(void) {
  std::lock_guard<std::recursive_mutex> lock(runtime_mutex());
  const Project* p = current_project();
  return p ? static_cast<int>(p->identifier_handles.size() + p->procedure_handles.size()) : 0;
}

const char* VeltoTestEntryName(int index) {
  return index >= 0 && static_cast<size_t>(index) < kEntryCount ? kEntryNames[index] : nullptr;
}

int VeltoControlGet(int) {
  return guarded(Entry::VeltoControlGet, [] { return 1; });
}
int VeltoControlRelease(void) {
  return guarded(Entry::VeltoControlRelease, [] { return 1; });
}
int veltoapi_get_control(int) {
  return guarded(Entry::veltoapi_get_control, [] { return 1; });
}
int velto_release_control(void) {
  return guarded(Entry::velto_release_control, [] { return 1; });
}
bool velto_has_control(void) {
  return guarded(Entry::velto_has_control, [] { return true; });
}
int VeltoThreadAttach(void) {
  return guarded(Entry::VeltoThreadAttach, [] { return 1; });
}
int VeltoThreadDetach(void) {
  return guarded(Entry::VeltoThreadDetach, [] { return 1; });
}

void VeltoGetVersionNumber(int* major, int* minor, int* patch, int* revision) {
  guarded(Entry::VeltoGetVersionNumber, [&] {
    const int version[] = {3, 14, 0, 0};
    int* out[] = {major, minor, patch, revision};
    for (int i = 0; i < 4; ++i)
      if (out[i]) *out[i] = version[i];
  });
}

}  // extern "C"

void velto_install_DataChangeListener(VeltoDataChangeListener* listener) {
  guarded(Entry::InstallDataChangeListener, [&] {
    auto& ls = state().listeners;
    if (listener && std::find(ls.begin(), ls.end(), listener) == ls.end()) ls.push_back(listener);
  });
}

void velto_uninstall_DataChangeListener(VeltoDataChangeListener* listener) {
  guarded(Entry::UninstallDataChangeListener, [&] {
    auto& ls = state().listeners;
    ls.erase(std::remove(ls.begin(), ls.end(), listener), ls.end());
  });
}
