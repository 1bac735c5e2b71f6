// The two locks a call into the runtime works under, and what may stop a call.
//
// The interpreter lock (the GIL) is released while C++ works on runtime data,
// so that other Python threads run meanwhile. The runtime lock (RuntimeLock)
// lets one call at a time work with the runtime. Python code never runs while
// its thread holds the runtime lock: a stream's source is pulled, and signal
// handlers run, with the runtime lock released (without_runtime); and nothing
// waits for the runtime lock while holding the interpreter lock.
//
// At interpreter shutdown CPython ends every other thread that asks for the
// interpreter lock (pthread_exit: a forced unwind through every C++ frame, which
// would run destructors of Python objects without the interpreter and end in
// std::terminate at the first noexcept frame). Every place here that takes the
// interpreter lock back goes through take_back: once the interpreter shuts down,
// the thread stops for good where it is (stop_thread), touching no Python
// object, and gives up the runtime lock if it holds it. At process exit, after
// the interpreter is gone, the runtime lock is closed once no thread works with
// the runtime any more, so that no transfer runs while the libraries' statics
// are destroyed.
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <map>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#define VELTO_FORCED_UNWIND abi::__forced_unwind
#endif

// ---- the runtime lock --------------------------------------------------------------

class RuntimeLock {
public:
    // The one lock of the process (there is one runtime). Never destroyed: a
    // stopped thread may still hold it when the process ends.
    static RuntimeLock& instance();

    // Waits until this thread holds the runtime; a thread that holds it already
    // takes it once more. Never called with the interpreter lock held. Throws
    // std::runtime_error when a thread stopped by interpreter shutdown left the
    // runtime in the middle of a call; once the process exits, the calling
    // thread stops for good instead.
    void lock();
    // Takes the runtime when nobody else holds it.
    bool try_lock();
    void unlock();

    // Gives up every hold this thread has on the runtime (none: 0), to be taken
    // again by retake(levels).
    int release_all();
    void retake(int levels);
    bool try_retake(int levels);

    // Whether this thread, holding the runtime, is away from it (waiting for the
    // interpreter lock): process exit does not wait for such a thread.
    void set_away(bool away);
    // The thread stops for good: a runtime it holds is left as it is.
    void abandon();
    // At process exit: waits until no thread works with the runtime, then keeps
    // every thread from it for good.
    void close();
    // Set once close() began: a transfer stops between two batches.
    bool closing() const { return m_closing.load(std::memory_order_relaxed); }

    // A transfer in progress may release the runtime lock between its batches
    // (to pull a stream's next batch, or to run the handler of a Ctrl-C): other
    // calls then run, from this thread or any other. The identifiers the
    // transfer works on are held meanwhile, so that no call sees or changes a
    // transfer half done: a held identifier cannot be written by another call,
    // one being replaced cannot be read either, and no procedure runs (a
    // procedure may change any identifier).
    //
    // A call that meets a held identifier waits until it is free, with neither
    // the runtime lock nor the interpreter lock held, for at most the busy
    // timeout of the call's model (CallWait); then it raises RuntimeError naming
    // the holder. Calls that wait are served in the order they came, so that a
    // stream of new transfers cannot keep an earlier call waiting. A thread that
    // holds identifiers itself (inside a transfer's source or a signal handler,
    // or a source that calls the model from another thread) is refused at once
    // instead of waiting: whoever it would wait for may be waiting for it.
    class Holding {
    public:
        enum Kind { Reading, Merging, Replacing };
        // Waits until the identifiers are free for this kind of transfer
        // (raising as a call refused or timed out) and holds them until
        // destroyed.
        Holding(std::vector<std::wstring> identifiers, Kind kind);
        ~Holding();
        Holding(const Holding&) = delete;
        Holding& operator=(const Holding&) = delete;

    private:
        std::vector<std::wstring> m_identifiers;
        Kind m_kind;
    };
    // Wait (see Holding) until no transfer in progress holds the identifier
    // against this use, holding the runtime lock again on return.
    void check_read(const std::wstring& identifier);
    void check_write(const std::wstring& identifier);
    void check_procedure();
    // Closing the project: as a procedure (no transfer may be in progress).
    void check_close();
    // Waits as a Holding of this kind would, without holding: Holdings made
    // then, before the runtime lock is let go, take the identifiers at once.
    void wait_free(const std::vector<std::wstring>& identifiers, Holding::Kind kind);
    // Whether any transfer in progress holds identifiers.
    bool holding() const;
    // Whether a transfer in progress is replacing the identifier's values.
    bool replacing(const std::wstring& identifier) const;

    // In the child of fork(), whose only thread is the one that forked: a fresh
    // lock, free, holding nothing (the old one may be held by a thread the
    // child does not have).
    static void reset_in_child();

private:
    RuntimeLock() = default;
    // What a call wants of the identifiers it names.
    enum Use { Read, Write, Procedure, Close, HoldRead, HoldMerge, HoldReplace };
    struct Holder {
        std::thread::id thread;
        unsigned long ident;  // as threading.get_ident() gives it
        Holding::Kind kind;
    };
    struct Waiter {
        unsigned long ticket;
        const std::vector<std::wstring>* identifiers;
        Use use;
    };
    // What keeps a call from going on: the identifier held against it and its
    // holders, or (none held) an earlier waiting call it must let go first.
    struct Block {
        const std::wstring* identifier = nullptr;
        const std::vector<Holder>* holders = nullptr;
        bool by_waiter = false;
        explicit operator bool() const { return holders != nullptr || by_waiter; }
    };
    Block blocked(const std::vector<std::wstring>& identifiers, Use use, unsigned long ticket) const;
    bool holds_any(std::thread::id thread) const;
    // Waits as the class comment says, then holds the identifiers when `hold`.
    void acquire(const std::vector<std::wstring>& identifiers, Use use, bool keep = true);
    void hold(const std::vector<std::wstring>& identifiers, Use use);
    [[noreturn]] void refuse(const std::vector<std::wstring>& identifiers, Use use, const Block& block,
                             double waited) const;

    mutable std::mutex m_state;
    std::condition_variable m_changed;
    std::thread::id m_owner;
    int m_depth = 0;
    bool m_away = false;       // the owner waits for the interpreter lock
    bool m_abandoned = false;  // the owner stopped for good in the middle of a call
    bool m_closed = false;
    std::atomic<bool> m_closing{false};
    std::map<std::wstring, std::vector<Holder>> m_held;
    std::map<std::thread::id, int> m_holding_threads;  // identifiers each thread holds
    std::vector<Waiter> m_waiters;                     // in the order they came
    unsigned long m_tickets = 0;
};

// What a wait of the bound call in progress on this thread may take, set by the
// bindings from the call's model: its busy timeout (seconds), and its closed
// flag, checked again after a wait (another thread may have closed the model
// meanwhile).
struct CallWait {
    double timeout = 30.0;
    const bool* closed = nullptr;
};
inline thread_local CallWait call_wait;

// call_wait for the length of one bound call.
class CallWaitScope {
public:
    CallWaitScope(double timeout, const bool* closed) : m_outer(call_wait) { call_wait = {timeout, closed}; }
    ~CallWaitScope() { call_wait = m_outer; }
    CallWaitScope(const CallWaitScope&) = delete;
    CallWaitScope& operator=(const CallWaitScope&) = delete;

private:
    CallWait m_outer;
};

// ---- the interpreter lock ----------------------------------------------------------

namespace interpreter {

// Notes the main thread (at import): the thread that sees signals and shuts
// the interpreter down.
void remember_main_thread();

// Stops the calling thread for good, touching no Python object and unwinding
// nothing; a runtime lock it holds is given up (RuntimeLock::abandon).
[[noreturn]] void stop_thread();

// Takes the interpreter lock back for `state` (as released by PyEval_SaveThread);
// once the interpreter shuts down, stops the thread instead.
void take_back(PyThreadState* state);

// The thread state released by the innermost without() of this thread.
inline thread_local PyThreadState* released = nullptr;

// Runs `work`: its result (true for void) or, when it throws, nothing and what
// it threw in `failure`.
template <class Work>
auto attempt(Work& work, std::exception_ptr& failure) {
    using Result = std::invoke_result_t<Work&>;
    std::optional<std::conditional_t<std::is_void_v<Result>, bool, Result>> result;
    try {
        if constexpr (std::is_void_v<Result>) {
            work();
            result.emplace(true);
        } else {
            result.emplace(work());
        }
#ifdef VELTO_FORCED_UNWIND
    } catch (VELTO_FORCED_UNWIND&) {
        stop_thread();  // interpreter shutdown ends this thread: it stops here instead
#endif
    } catch (...) {
        failure = std::current_exception();
    }
    return result;
}

// What attempt() gave: the result, or the failure thrown again.
template <class Result, class Kept>
Result outcome(std::optional<Kept>& result, const std::exception_ptr& failure) {
    if (failure) std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<Result>) return std::move(*result);
}

// Runs `work` with the interpreter lock released (it must touch no Python
// object) and takes the lock back afterwards, also when `work` throws: no
// destructor ever takes the interpreter lock back.
template <class Work>
std::invoke_result_t<Work&> without(Work&& work) {
    PyThreadState* const outer = released;
    PyThreadState* const state = PyEval_SaveThread();
    released = state;
    std::exception_ptr failure;
    auto result = attempt(work, failure);
    released = outer;
    take_back(state);
    return outcome<std::invoke_result_t<Work&>>(result, failure);
}

// Inside without(): runs `work` with the interpreter lock taken back, and
// releases it again afterwards.
template <class Work>
std::invoke_result_t<Work&> with(Work&& work) {
    take_back(released);
    std::exception_ptr failure;
    auto result = attempt(work, failure);
    released = PyEval_SaveThread();
    return outcome<std::invoke_result_t<Work&>>(result, failure);
}

}  // namespace interpreter

// Runs `work` (Python code: a source, a signal handler) with the runtime lock
// released, holding the interpreter lock; takes the runtime lock back
// afterwards (without the interpreter lock while it waits), also when `work`
// throws.
template <class Work>
std::invoke_result_t<Work&> without_runtime(Work&& work) {
    RuntimeLock& runtime = RuntimeLock::instance();
    const int levels = runtime.release_all();
    std::exception_ptr failure;
    auto result = interpreter::attempt(work, failure);
    if (levels > 0 && !runtime.try_retake(levels)) interpreter::without([&] { runtime.retake(levels); });
    return interpreter::outcome<std::invoke_result_t<Work&>>(result, failure);
}

// The runtime lock for the length of one bound call (the bindings' call guard):
// taken with the interpreter lock released while waiting.
class CallLock {
public:
    CallLock();
    ~CallLock();
    CallLock(const CallLock&) = delete;
    CallLock& operator=(const CallLock&) = delete;
};

// Ctrl-C during a bulk transfer, asked between its batches. At most every
// kInterval, a transfer that holds the interpreter lock (it builds Python
// objects) lets other Python threads run, and the main thread, the only one
// that sees signals, asks with the interpreter lock held (taken back briefly
// when the transfer works without it) whether SIGINT arrived; that runs no
// Python code. If it did, the signal's handler
// runs with the runtime lock released (the transfer's holdings stay) and what
// it raises (KeyboardInterrupt, by default) stops the transfer. A signal that
// arrives after the last check stays pending, for Python to deliver once the
// call has returned. Every thread's check also stops it for good once the
// process exits.
class InterruptCheck {
public:
    // With the interpreter lock held.
    InterruptCheck();
    // Between two batches, holding the runtime lock, with or without the
    // interpreter lock.
    void operator()();

    // At the end of a write that went through, with the interpreter lock held:
    // a Ctrl-C that arrived after the last check is not Python's to raise at the
    // check that follows this call (in the frame of assign() or update()), but
    // is raised again there by a pending call, so that the KeyboardInterrupt
    // comes at the check after: in the frame that called them.
    static void after_commit();

private:
    static constexpr std::chrono::milliseconds kInterval{20};
    bool m_main;
    std::chrono::steady_clock::time_point m_next;
};
