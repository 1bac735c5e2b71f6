/*
 * Coordinates threads that call into one shared runtime from Python. A process-wide recursive
 * RuntimeLock makes runtime calls take turns, while a table of held identifiers lets transfers in
 * progress exclude conflicting reads, writes, procedures and closes; waiting calls queue by ticket
 * so that earlier ones go first. A wait drops the runtime lock and the interpreter lock, polls for
 * Ctrl-C on the main thread, ends at the busy timeout with a descriptive error, and retakes the
 * runtime lock at its old depth. close() marks the lock closed, and any thread touching it
 * afterwards parks forever in stop_thread instead of running on.
 */
#include "velto_api_py/call_locks.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <stdexcept>

#include "velto-api-wrapper/VeltoFactory.h"

namespace {

// The main thread: the one that sees signals and shuts the interpreter down.
unsigned long main_thread = 0;

// Compares CPython thread idents, so remember_main_thread must have run first; until then
// main_thread is 0.
bool in_main_thread() { return PyThread_get_thread_ident() == main_thread; }

constexpr const char* kAbandoned =
    "the runtime cannot be used any more: interpreter shutdown stopped a thread in the middle of a call to it";

}  // namespace

// ---- the runtime lock --------------------------------------------------------------

namespace {
// Never destroyed: a stopped thread may still hold it when the process ends (and
// in a child of fork() the parent's is left as it is).
std::atomic<RuntimeLock*> the_lock{nullptr};
}  // namespace

// Double-checked creation: a thread that loses the compare-exchange deletes its own copy and
// returns the winner's, which compare_exchange_strong has loaded into lock.
RuntimeLock& RuntimeLock::instance() {
    RuntimeLock* lock = the_lock.load(std::memory_order_acquire);
    if (lock != nullptr) return *lock;
    auto* made = new RuntimeLock();
    if (the_lock.compare_exchange_strong(lock, made, std::memory_order_acq_rel)) return *made;
    delete made;
    return *lock;
}

// The old lock is left untouched rather than deleted: its state came from threads that do not
// exist in the child.
void RuntimeLock::reset_in_child() { the_lock.store(new RuntimeLock(), std::memory_order_release); }

// Recursive: the owner only deepens m_depth. Other threads wait until it is free. A closed lock
// parks the caller in stop_thread, which never returns, and an abandoned one throws. Taking the
// lock clears m_away.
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

// Never blocks, and unlike lock() it refuses a closed or abandoned lock by returning false.
// CallLock then falls back to lock(), which parks or throws.
bool RuntimeLock::try_lock() {
    const std::thread::id me = std::this_thread::get_id();
    std::lock_guard guard(m_state);
    if (m_abandoned || m_closed || (m_depth > 0 && m_owner != me)) return false;
    m_owner = me;
    ++m_depth;
    return true;
}

// A call from a thread that does not own the lock is ignored; waiters are woken only when the last
// level goes.
void RuntimeLock::unlock() {
    std::lock_guard guard(m_state);
    if (m_depth == 0 || m_owner != std::this_thread::get_id()) return;
    if (--m_depth == 0) {
        m_owner = {};
        m_changed.notify_all();
    }
}

// Drops every level at once and returns how many there were, or 0 if this thread did not own the
// lock. For example, a depth of 3 returns 3 and leaves the lock free for retake or try_retake.
int RuntimeLock::release_all() {
    std::lock_guard guard(m_state);
    if (m_depth == 0 || m_owner != std::this_thread::get_id()) return 0;
    const int levels = m_depth;
    m_depth = 0;
    m_owner = {};
    m_changed.notify_all();
    return levels;
}

// lock() gives depth 1, or one more if this thread already owned it, and the depth is then
// overwritten with levels.
void RuntimeLock::retake(int levels) {
    lock();
    std::lock_guard guard(m_state);
    m_depth = levels;
}

// Succeeds only if nobody owns the lock. Unlike try_lock, it does not let this thread count as the
// owner, since after release_all it is not.
bool RuntimeLock::try_retake(int levels) {
    std::lock_guard guard(m_state);
    if (m_abandoned || m_closed || m_depth > 0) return false;
    m_owner = std::this_thread::get_id();
    m_depth = levels;
    return true;
}

// Only the owner's flag changes, but any thread coming back with away false after close() parks
// here. close() treats an away owner as not using the runtime.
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

// Only the owner can abandon. Waiters in lock() and acquire() then throw kAbandoned instead of
// taking over a lock whose owner stopped mid-call.
void RuntimeLock::abandon() {
    std::lock_guard guard(m_state);
    if (m_depth > 0 && m_owner == std::this_thread::get_id()) {
        m_abandoned = true;
        m_changed.notify_all();
    }
}

// m_closing is set first, without the mutex, so that InterruptCheck in a running transfer sees it
// and stops that thread. The lock is marked closed whether or not the 10 s wait ended early.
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

namespace {

// Two reads of one identifier never conflict; any pair involving another use does.
bool reads(int use) { return use == 0 /*Read*/ || use == 4 /*HoldRead*/; }

}  // namespace

// Counts entries recorded by hold() for this thread; Holding's destructor erases the count at
// zero. The caller must hold m_state.
bool RuntimeLock::holds_any(std::thread::id thread) const {
    auto found = m_holding_threads.find(thread);
    return found != m_holding_threads.end() && found->second > 0;
}

// Finds what keeps this call from going ahead, in two steps: first a holder recorded by hold(),
// then an earlier waiter with a lower ticket. Procedure and Close are kept by any held identifier,
// a read only by an identifier being replaced, and any other use by any holder of a named
// identifier. The caller must hold m_state.
RuntimeLock::Block RuntimeLock::blocked(const std::vector<std::wstring>& identifiers, Use use,
                                        unsigned long ticket) const {
    Block block;
    // Transfers in progress.
    if (use == Procedure || use == Close) {
        if (!m_held.empty()) {
            block.identifier = &m_held.begin()->first;
            block.holders = &m_held.begin()->second;
        }
    } else {
        for (const std::wstring& identifier : identifiers) {
            auto held = m_held.find(identifier);
            if (held == m_held.end()) continue;
            const bool replaced = std::any_of(held->second.begin(), held->second.end(),
                                              [](const Holder& h) { return h.kind == Holding::Replacing; });
            if (reads(use) && !replaced) continue;
            block.identifier = &held->first;
            block.holders = &held->second;
            break;
        }
    }
    if (block) return block;
    // Calls that came earlier and wait: one that wants what this one would hold
    // (or would hold what this one wants) goes first.
    const bool holds = use >= HoldRead;
    for (const Waiter& w : m_waiters) {
        // m_waiters stays in ticket order: tickets only rise, they are appended, and erasing keeps
        // order. The first waiter that is not earlier therefore ends the scan.
        if (w.ticket >= ticket) break;
        const bool other_holds = w.use >= HoldRead;
        if (!holds && !other_holds) continue;  // calls of one runtime-lock turn each
        if (w.use == Procedure || w.use == Close || use == Procedure || use == Close) {
            block.by_waiter = true;
            return block;
        }
        for (const std::wstring& identifier : identifiers) {
            if (std::find(w.identifiers->begin(), w.identifiers->end(), identifier) == w.identifiers->end()) continue;
            if (reads(use) && reads(w.use)) continue;
            block.by_waiter = true;
            return block;
        }
    }
    return block;
}

// Maps HoldRead to Reading, HoldMerge to Merging and any other use to Replacing. It adds one
// Holder per identifier, so m_holding_threads counts entries, not transfers. The caller holds
// m_state.
void RuntimeLock::hold(const std::vector<std::wstring>& identifiers, Use use) {
    const Holding::Kind kind = use == HoldRead    ? Holding::Reading
                               : use == HoldMerge ? Holding::Merging
                                                  : Holding::Replacing;
    const Holder holder{std::this_thread::get_id(), PyThread_get_thread_ident(), kind};
    for (const std::wstring& identifier : identifiers) m_held[identifier].push_back(holder);
    m_holding_threads[holder.thread] += static_cast<int>(identifiers.size());
}

// Admits a call on identifiers for a use, waiting while blocked() reports a conflict. With keep
// and a holding use, it also records the hold. It returns only once admitted; otherwise it throws
// (timeout, close, abandonment, closed project, KeyboardInterrupt) or parks the thread.
void RuntimeLock::acquire(const std::vector<std::wstring>& identifiers, Use use, bool keep) {
    const std::thread::id me = std::this_thread::get_id();
    const bool holds = keep && use >= HoldRead;
    std::unique_lock guard(m_state);
    // The largest ticket makes every current waiter count as earlier.
    const unsigned long newest = ~0UL;
    Block block = blocked(identifiers, use, newest);
    if (block && holds_any(me)) {
        // This thread holds identifiers of a transfer of its own: waiting could
        // wait for itself. Calls waiting elsewhere do not keep it.
        if (block.holders != nullptr) refuse(identifiers, use, block, -1);
        block = {};
    }
    if (!block) {
        if (holds) hold(identifiers, use);
        return;
    }
    // Wait, away from the runtime (and, below, from the interpreter).
    const CallWait limits = call_wait;
    // The runtime lock is given up while waiting, so a transfer that needs it can finish; levels
    // keeps this thread's depth to restore afterwards.
    const int levels = m_depth > 0 && m_owner == me ? m_depth : 0;
    if (levels > 0) {
        m_depth = 0;
        m_owner = {};
    }
    // identifiers is stored by address. This holds because the waiter is erased before wait
    // returns or throws.
    const unsigned long ticket = ++m_tickets;
    m_waiters.push_back({ticket, &identifiers, use});
    m_changed.notify_all();
    guard.unlock();
    const auto started = std::chrono::steady_clock::now();
    // A negative timeout gives a deadline of now, so there is one check and no wait. 1e9 caps huge
    // values so the conversion stays in range.
    const auto deadline = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                        std::chrono::duration<double>(std::clamp(limits.timeout, 0.0, 1e9)));
    // The main thread, which sees signals, asks every 20 ms (as a transfer
    // does) whether Ctrl-C arrived: it stops the wait.
    const bool main = in_main_thread();
    auto wait = [&] {
        std::unique_lock relock(m_state);
        bool through = false, stop = false, interrupted = false;
        auto next_check = started;
        for (;;) {
            stop = m_closed || m_abandoned;
            if (stop) break;
            block = blocked(identifiers, use, ticket);
            // With a depth to restore, the call also goes through only once the runtime lock is
            // free.
            through = !block && (levels == 0 || m_depth == 0);
            const auto now = std::chrono::steady_clock::now();
            if (through || now >= deadline) break;
            // m_state is released while polling, so this thread never waits for the interpreter
            // lock while holding the mutex.
            if (main && now >= next_check) {
                relock.unlock();
                interrupted = interpreter::with([] { return PyOS_InterruptOccurred() != 0; });
                relock.lock();
                if (interrupted) break;
                next_check = now + std::chrono::milliseconds(20);
                continue;
            }
            // Other threads sleep until notified or the deadline; the main thread also wakes by
            // its next 20 ms check.
            m_changed.wait_until(relock, main ? std::min(deadline, next_check) : deadline);
        }
        // Removed on every exit, so later calls no longer queue behind it.
        m_waiters.erase(
            std::find_if(m_waiters.begin(), m_waiters.end(), [&](const Waiter& w) { return w.ticket == ticket; }));
        m_changed.notify_all();
        if (stop) {
            if (m_closed) {
                relock.unlock();
                interpreter::stop_thread();
            }
            throw std::runtime_error(kAbandoned);
        }
        // Recorded while m_state is still held since the successful check, before the retake below
        // can release it, so no conflicting call slips in between.
        if (through && holds) hold(identifiers, use);
        // The runtime again, as the call had it (also to raise the timeout).
        if (levels > 0) {
            m_changed.wait(relock, [&] { return m_depth == 0 || m_closed || m_abandoned; });
            if (m_closed) {
                relock.unlock();
                interpreter::stop_thread();
            }
            if (m_abandoned) throw std::runtime_error(kAbandoned);
            m_owner = me;
            m_depth = levels;
            m_away = false;
        }
        // A timeout throws only once the runtime lock is back at its old depth, using the block
        // from the last check.
        if (!through && !interrupted)
            refuse(identifiers, use, block, std::clamp(limits.timeout, 0.0, 1e9));  // the wait it was allowed
        return interrupted;
    };
    // Waiting without the interpreter lock lets the threads being waited for run Python code.
    const bool had_interpreter = PyGILState_Check() != 0;
    const bool interrupted = had_interpreter ? interpreter::without(wait) : wait();
    // Checked after every wait, including an interrupted one, before any signal handler runs.
    if (limits.closed != nullptr && *limits.closed)
        throw std::runtime_error("the project is closed: it was closed by another thread while this call waited");
    if (!interrupted) return;
    // The signal is raised again and its handler runs, as any Python code,
    // without the runtime lock; what it raises (KeyboardInterrupt) ends the
    // call. A handler that raises nothing lets the call wait again.
    auto deliver = [] {
        without_runtime([] {
            PyErr_SetInterruptEx(SIGINT);
            if (PyErr_CheckSignals() != 0) throw pybind11::error_already_set();
        });
    };
    if (had_interpreter)
        deliver();
    else
        interpreter::with(deliver);
    // The retry takes a new ticket, behind calls that queued during the interruption.
    acquire(identifiers, use, keep);
}

// A refusal throws from the constructor, so no destructor runs and nothing was recorded.
RuntimeLock::Holding::Holding(std::vector<std::wstring> identifiers, Kind kind)
    : m_identifiers(std::move(identifiers)), m_kind(kind) {
    instance().acquire(m_identifiers, kind == Reading ? HoldRead : kind == Merging ? HoldMerge : HoldReplace);
}

// Removes one entry per identifier, matched by thread and kind, so nested holds by one thread on
// one identifier unwind one at a time. Waiters are then woken to run blocked() again.
RuntimeLock::Holding::~Holding() {
    RuntimeLock& lock = instance();
    std::lock_guard guard(lock.m_state);
    const std::thread::id me = std::this_thread::get_id();
    for (const std::wstring& identifier : m_identifiers) {
        auto held = lock.m_held.find(identifier);
        if (held == lock.m_held.end()) continue;
        auto& holders = held->second;
        auto mine = std::find_if(holders.begin(), holders.end(),
                                 [&](const Holder& h) { return h.thread == me && h.kind == m_kind; });
        if (mine == holders.end()) continue;
        holders.erase(mine);
        if (holders.empty()) lock.m_held.erase(held);
        if (--lock.m_holding_threads[me] <= 0) lock.m_holding_threads.erase(me);
    }
    lock.m_changed.notify_all();
}

// Always throws. holders == nullptr means only earlier waiters blocked; waited < 0 means a refusal
// without waiting; otherwise waited is the allowed timeout in seconds. The holder named is the
// latest on the blocking identifier, with the Python ident that hold() recorded.
void RuntimeLock::refuse(const std::vector<std::wstring>& identifiers, Use use, const Block& block,
                         double waited) const {
    std::string what = use == Procedure ? "run a procedure"
                       : use == Close   ? "close the project"
                       : reads(use)     ? "read " + VeltoFactory::___convert(*block.identifier)
                                        : "write " + VeltoFactory::___convert(*block.identifier);
    if (block.holders == nullptr) {  // only calls that came earlier were still waiting
        std::string names;
        for (const std::wstring& identifier : identifiers)
            names += (names.empty() ? "" : ", ") + VeltoFactory::___convert(identifier);
        // For example, waited 2.5 reads as 2500 ms.
        throw std::runtime_error("cannot " + (use == Procedure || use == Close ? what : "use " + names) +
                                 ": calls of other threads that came earlier still wait for it after " +
                                 std::to_string(static_cast<int>(waited * 1000)) + " ms (the model's busy_timeout)");
    }
    const Holder& holder = block.holders->back();
    const bool here = holder.thread == std::this_thread::get_id();
    const char* doing = holder.kind == Holding::Replacing ? "a write in progress is replacing its values"
                        : holder.kind == Holding::Merging ? "a write in progress is merging values into it"
                                                          : "a read in progress is reading it";
    const std::string where = here ? " in this thread (this call comes from inside it: its source or a signal handler)"
                                   : " in another thread (threading.get_ident() " + std::to_string(holder.ident) + ")";
    const std::string name = VeltoFactory::___convert(*block.identifier);
    std::string cause;
    if (use == Procedure || use == Close) {
        cause = std::string(": a transfer in progress") + (here ? " in this thread" : where) + " holds " + name +
                (use == Procedure ? ", and a procedure may change any identifier" : "");
    } else {
        cause = std::string(": ") + doing + where;
    }
    if (waited < 0) {
        const std::string why =
            here ? "" : "; this thread holds identifiers of a transfer of its own, so it cannot wait for it";
        throw std::runtime_error("cannot " + what + " now" + cause + why +
                                 (use == Procedure ? "; run it once that transfer has ended"
                                  : use == Close   ? "; close it once that transfer has ended"
                                                   : "; it is free again once that transfer has ended"));
    }
    // For example, waited 5 prints as "5.0".
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", waited);
    throw std::runtime_error("cannot " + what + cause + "; it did not end within the model's busy_timeout (waited " +
                             seconds + " s)");
}

// Plain checks are never recorded: they wait only for conflicting holders and for earlier waiters
// that would hold.
void RuntimeLock::check_read(const std::wstring& identifier) { acquire({identifier}, Read); }

void RuntimeLock::check_write(const std::wstring& identifier) { acquire({identifier}, Write); }

void RuntimeLock::check_procedure() { acquire({}, Procedure); }

void RuntimeLock::check_close() { acquire({}, Close); }

// Waits as a transfer of this kind would, but keep false records nothing.
void RuntimeLock::wait_free(const std::vector<std::wstring>& identifiers, Holding::Kind kind) {
    acquire(identifiers,
            kind == Holding::Reading   ? HoldRead
            : kind == Holding::Merging ? HoldMerge
                                       : HoldReplace,
            false);
}

bool RuntimeLock::holding() const {
    std::lock_guard guard(m_state);
    return !m_held.empty();
}

// True while any holder is replacing identifier, the one case that also blocks reads of it.
bool RuntimeLock::replacing(const std::wstring& identifier) const {
    std::lock_guard guard(m_state);
    auto held = m_held.find(identifier);
    return held != m_held.end() && std::any_of(held->second.begin(), held->second.end(),
                                               [](const Holder& h) { return h.kind == Holding::Replacing; });
}

// ---- the interpreter lock ----------------------------------------------------------

void interpreter::remember_main_thread() {
    // Stores CPython's ident for the main thread, the value in_main_thread compares against.
    main_thread = pybind11::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
}

// Never returns: the thread parks forever. abandon() takes effect only if this thread owns the
// runtime lock; waiters then throw instead of waiting for it.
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

// Retakes the interpreter lock after a call ran without it. While waiting, the thread is marked
// away, so close() does not wait for it; once back, set_away(false) parks it if close() ran
// meanwhile.
void interpreter::take_back(PyThreadState* state) {
    RuntimeLock& runtime = RuntimeLock::instance();
    runtime.set_away(true);
    // Interpreter shutdown ends every thread but the main one that asks for the
    // interpreter lock: such a thread stops here instead, before asking, or when
    // the shutdown begins while it waits.
    if (finalizing() && !in_main_thread()) stop_thread();
#ifdef VELTO_FORCED_UNWIND
    // When VELTO_FORCED_UNWIND is defined, an exception of that type from PyEval_RestoreThread is
    // caught, and the thread parks instead of unwinding.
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
    // try_lock keeps the interpreter lock when there is no contention. Only a blocking lock()
    // gives it up, so an owner that needs Python can finish.
    RuntimeLock& runtime = RuntimeLock::instance();
    if (!runtime.try_lock()) interpreter::without([&] { runtime.lock(); });
}

CallLock::~CallLock() { RuntimeLock::instance().unlock(); }

// m_main is computed once, on the constructing thread.
InterruptCheck::InterruptCheck() : m_main(in_main_thread()), m_next(std::chrono::steady_clock::now() + kInterval) {}

// Called repeatedly by a running transfer. A closing lock stops the thread at once; the rest runs
// at most once per kInterval.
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
    // The interpreter lock is taken only if not already held. PyOS_InterruptOccurred clears the
    // pending signal, which is why it is raised again below.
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

// A Ctrl-C seen on the main thread is raised again through a pending call, so its handler runs
// when the interpreter next runs pending calls. If queuing fails, the signal is set directly.
void InterruptCheck::after_commit() {
    if (!in_main_thread() || PyOS_InterruptOccurred() == 0) return;
    auto raise_again = [](void*) -> int {
        PyErr_SetInterruptEx(SIGINT);
        return 0;
    };
    if (Py_AddPendingCall(raise_again, nullptr) != 0) PyErr_SetInterruptEx(SIGINT);
}
