// Helper threads: they never take the program's asynchronous signals, so
// a signal handler (and the clean-up it runs) only ever runs on the main
// thread, never beside it while it renames a result into place.
#pragma once

#include <cstddef>
#include <thread>
#include <utility>

namespace platform {

// While it lives, the calling thread blocks every asynchronous signal;
// faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL) stay deliverable.
class AsyncSignalsBlocked {
public:
    AsyncSignalsBlocked();
    ~AsyncSignalsBlocked();
    AsyncSignalsBlocked(const AsyncSignalsBlocked&) = delete;
    AsyncSignalsBlocked& operator=(const AsyncSignalsBlocked&) = delete;

private:
    alignas(8) unsigned char saved_[128];
};

// A new thread inherits the mask in force when it is made: it starts with
// the asynchronous signals blocked and keeps them so.
template <class F, class... Args>
std::thread StartHelperThread(F&& f, Args&&... args) {
    AsyncSignalsBlocked blocked;
    return std::thread(std::forward<F>(f), std::forward<Args>(args)...);
}

// Blocks the asynchronous signals in the calling thread for good: after a
// result is in place nothing may report the run as failed.
void BlockAsyncSignalsForGood();

// For a helper thread whose work may wait: it gives way to every other
// thread (it runs only on cores that would otherwise be idle).
void GiveWayToTheMainWork();

// The cores this process may run on (its affinity mask), at least 1.
size_t UsableCores();

}  // namespace platform
