#include "velto_api_py/call_locks.h"

#include <csignal>
#include <stdexcept>

#include "velto-api-wrapper/VeltoFactory.h"

namespace {

// The main thread: the one that sees signals and shuts the interpreter down.
unsigned long main_thread = 0;

bool in_main_thread() { return PyThread_get_thread_ident() == main_thread; }

constexpr const char* kAbandoned =
    "the runtime cannot be used any more: interpreter shutdown stopped a thread in the middle of a call to it";

}  // namespace

// ---- the runtime lock --------------------------------------------------------------

RuntimeLock& RuntimeLock::instance() {
    static RuntimeLock* const lock = new RuntimeLock();
    return *lock;
}

void RuntimeLock::lock() {
    const std::thread::id me = std::this_thread::get_id();
    std::unique_lock guard(m_state);
    if (m_depth > 0 && m_owner == me) {
        ++m_depth;
        return;
    }
    m_changed.wait(guard, [&] { return m_depth == 0 || m_abandoned || m_closed; });
    if (m_closed) {
        guard.unlock();
        interpreter::stop_thread();
    }
    if (m_abandoned) throw std::runtime_error(kAbandoned);
    m_owner = me;
    m_depth = 1;
    m_away = false;
}

bool RuntimeLock::try_lock() {
    const std::thread::id me = std::this_thread::get_id();
    std::lock_guard guard(m_state);
    if (m_abandoned || m_closed || (m_depth > 0 && m_owner != me)) return false;
    m_owner = me;
    ++m_depth;
    return true;
}

void RuntimeLock::unlock() {
    std::lock_guard guard(m_state);
    if (m_depth == 0 || m_owner != std::this_thread::get_id()) return;
    if (--m_depth == 0) {
        m_owner = {};
        m_changed.notify_all();
    }
}

int RuntimeLock::release_all() {
    std::lock_guard guard(m_state);
    if (m_depth == 0 || m_owner != std::this_thread::get_id()) return 0;
    const int levels = m_depth;
    m_depth = 0;
    m_owner = {};
    m_changed.notify_all();
    return levels;
}

void RuntimeLock::retake(int levels) {
    lock();
    std::lock_guard guard(m_state);
    m_depth = levels;
}

bool RuntimeLock::try_retake(int levels) {
    std::lock_guard guard(m_state);
    if (m_abandoned || m_closed || m_depth > 0) return false;
    m_owner = std::this_thread::get_id();
    m_depth = levels;
    return true;
}

void RuntimeLock::set_away(bool away) {
    std::unique_lock guard(m_state);
    if (m_depth > 0 && m_owner == std::this_thread::get_id()) {
        m_away = away;
        m_changed.notify_all();
    }
    if (!away && m_closed) {  // the process exits: this thread must not touch the runtime again
        guard.unlock();
        interpreter::stop_thread();
    }
}

void RuntimeLock::abandon() {
    std::lock_guard guard(m_state);
    if (m_depth > 0 && m_owner == std::this_thread::get_id()) {
        m_abandoned = true;
        m_changed.notify_all();
    }
}

void RuntimeLock::close() {
    m_closing.store(true, std::memory_order_relaxed);
    const std::thread::id me = std::this_thread::get_id();
    std::unique_lock guard(m_state);
    // A transfer stops at its next batch; the bound only keeps a thread stuck
    // inside one runtime call from keeping the process alive.
    m_changed.wait_for(guard, std::chrono::seconds(10),
                       [&] { return m_depth == 0 || m_owner == me || m_away || m_abandoned; });
    m_closed = true;
    m_changed.notify_all();
}

// ---- what transfers in progress hold -------------------------------------------------

RuntimeLock::Holding::Holding(std::vector<std::wstring> identifiers, Kind kind)
    : m_identifiers(std::move(identifiers)), m_kind(kind) {
    RuntimeLock& lock = instance();
    std::lock_guard guard(lock.m_state);
    for (const std::wstring& identifier : m_identifiers) {
        auto held = lock.m_held.find(identifier);
        if (held == lock.m_held.end()) continue;
        const Held& h = held->second;
        if (kind == Reading ? h.replacers > 0 : h.readers + h.writers + h.replacers > 0)
            lock.refuse(identifier, h, kind == Reading ? "read" : "write");
    }
    for (const std::wstring& identifier : m_identifiers) {
        Held& h = lock.m_held[identifier];
        ++(kind == Reading ? h.readers : kind == Merging ? h.writers : h.replacers);
        h.by = std::this_thread::get_id();
    }
}

RuntimeLock::Holding::~Holding() {
    RuntimeLock& lock = instance();
    std::lock_guard guard(lock.m_state);
    for (const std::wstring& identifier : m_identifiers) {
        auto held = lock.m_held.find(identifier);
        if (held == lock.m_held.end()) continue;
        Held& h = held->second;
        --(m_kind == Reading ? h.readers : m_kind == Merging ? h.writers : h.replacers);
        if (h.readers + h.writers + h.replacers == 0) lock.m_held.erase(held);
    }
}

void RuntimeLock::refuse(const std::wstring& identifier, const Held& held, const char* use) const {
    const char* what = held.replacers > 0 ? "a write in progress is replacing its values"
                       : held.writers > 0 ? "a write in progress is merging values into it"
                                          : "a read in progress is reading it";
    const char* where = held.by == std::this_thread::get_id()
                            ? " in this thread (this call comes from inside it: its source or a signal handler)"
                            : " in another thread";
    throw std::runtime_error("cannot " + std::string(use) + " " + VeltoFactory::___convert(identifier) +
                             " now: " + what + where + "; it is free again once that transfer has ended");
}

void RuntimeLock::check_read(const std::wstring& identifier) const {
    std::lock_guard guard(m_state);
    auto held = m_held.find(identifier);
    if (held != m_held.end() && held->second.replacers > 0) refuse(identifier, held->second, "read");
}

void RuntimeLock::check_write(const std::wstring& identifier) const {
    std::lock_guard guard(m_state);
    auto held = m_held.find(identifier);
    if (held != m_held.end()) refuse(identifier, held->second, "write");
}

bool RuntimeLock::holding() const {
    std::lock_guard guard(m_state);
    return !m_held.empty();
}

void RuntimeLock::check_procedure() const {
    std::lock_guard guard(m_state);
    if (m_held.empty()) return;
    const auto& [identifier, held] = *m_held.begin();
    const bool here = held.by == std::this_thread::get_id();
    throw std::runtime_error("cannot run a procedure now: a transfer in progress" +
                             std::string(here ? " in this thread" : " in another thread") + " holds " +
                             VeltoFactory::___convert(identifier) +
                             ", and a procedure may change any identifier; run it once that transfer has ended");
}

// ---- the interpreter lock ----------------------------------------------------------

void interpreter::remember_main_thread() {
    main_thread = pybind11::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
}

void interpreter::stop_thread() {
    RuntimeLock::instance().abandon();
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

namespace {

// Whether the interpreter is shutting down; read without the interpreter lock.
bool finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;  // public as Py_IsFinalizing from CPython 3.13 on
#endif
}

}  // namespace

void interpreter::take_back(PyThreadState* state) {
    RuntimeLock& runtime = RuntimeLock::instance();
    runtime.set_away(true);
    // Interpreter shutdown ends every thread but the main one that asks for the
    // interpreter lock: such a thread stops here instead, before asking, or when
    // the shutdown begins while it waits.
    if (finalizing() && !in_main_thread()) stop_thread();
#ifdef VELTO_FORCED_UNWIND
    try {
        PyEval_RestoreThread(state);
    } catch (VELTO_FORCED_UNWIND&) {
        stop_thread();
    }
#else
    PyEval_RestoreThread(state);
#endif
    runtime.set_away(false);
}

// ---- bound calls and Ctrl-C ----------------------------------------------------------

CallLock::CallLock() {
    RuntimeLock& runtime = RuntimeLock::instance();
    if (!runtime.try_lock()) interpreter::without([&] { runtime.lock(); });
}

CallLock::~CallLock() { RuntimeLock::instance().unlock(); }

InterruptCheck::InterruptCheck() : m_main(in_main_thread()), m_next(std::chrono::steady_clock::now() + kInterval) {}

void InterruptCheck::operator()() {
    if (RuntimeLock::instance().closing()) interpreter::stop_thread();
    const auto now = std::chrono::steady_clock::now();
    if (now < m_next) return;
    m_next = now + kInterval;
    const bool holding = PyGILState_Check() != 0;
    // A transfer that builds Python objects holds the interpreter lock: other
    // Python threads get their turn here.
    if (holding) interpreter::without([] {});
    if (!m_main) return;
    auto arrived = [] { return PyOS_InterruptOccurred() != 0; };  // runs no handler
    if (!(holding ? arrived() : interpreter::with(arrived))) return;
    // The signal is raised again and its handler runs, as any Python code,
    // without the runtime lock.
    auto deliver = [] {
        without_runtime([] {
            PyErr_SetInterruptEx(SIGINT);
            if (PyErr_CheckSignals() != 0) throw pybind11::error_already_set();
        });
    };
    if (holding)
        deliver();
    else
        interpreter::with(deliver);
}

void InterruptCheck::after_commit() {
    if (!in_main_thread() || PyOS_InterruptOccurred() == 0) return;
    auto raise_again = [](void*) -> int {
        PyErr_SetInterruptEx(SIGINT);
        return 0;
    };
    if (Py_AddPendingCall(raise_again, nullptr) != 0) PyErr_SetInterruptEx(SIGINT);
}
