// Helper threads: they never take the program's asynchronous signals, so
// a signal handler (and the clean-up it runs) only ever runs on the main
// thread, never beside it while it renames a result into place.
#pragma once

#include <cstddef>
#include <thread>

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

// A helper thread of its own: a small stack (so that where address space
// is limited more of them fit) and the asynchronous signals blocked from
// its start (a new thread inherits the mask in force when it is made).
// Starting one never throws: where no thread can be made (a limit on
// processes or on memory) Start says so, and the caller does the work on
// its own thread.
class HelperThread {
public:
    HelperThread() = default;
    ~HelperThread() { Join(); }
    HelperThread(const HelperThread&) = delete;
    HelperThread& operator=(const HelperThread&) = delete;
    // Starts run(context); false when no thread could be made.
    bool Start(void (*run)(void* context), void* context);
    bool Started() const { return started_; }
    // Waits for the thread to end, if one was started.
    void Join();

private:
    unsigned long handle_ = 0;  // the pthread_t
    bool started_ = false;
};
// The same for a thread nobody waits for.
bool StartDetachedHelper(void (*run)(void* context), void* context);

// Blocks the asynchronous signals in the calling thread for good: after a
// result is in place nothing may report the run as failed.
void BlockAsyncSignalsForGood();

// For a helper thread whose work may wait: it gives way to every other
// thread (it runs only on cores that would otherwise be idle).
void GiveWayToTheMainWork();

// The cores this process may run on (its affinity mask), at least 1.
size_t UsableCores();

// ---- the shared helper threads --------------------------------------
// One fewer than the usable cores, so that with the calling thread there
// are never more runnable threads than cores: the reads and writes of the
// streaming files and the tasks of the passes share them, a read or write
// before any task.  Started on first use; where no more threads can be
// made (a limit on processes or on memory) there are fewer, or none, and
// the work runs on the calling thread.
size_t HelperThreads();

// A read or write handed to the helpers.  Post queues it; Complete returns
// once it has run, running it on the calling thread when no helper has
// started it yet (so without helpers every job runs there); Cancel drops it
// when no helper has started it, else waits for it.  A job is posted again
// only after Complete or Cancel.
struct Job {
    void (*run)(void* context) = nullptr;
    void* context = nullptr;
    Job* next = nullptr;  // the queue's
    int state = 0;        // 0 idle, 1 queued, 2 running
};
void Post(Job& job);
void Complete(Job& job);
void Cancel(Job& job);

// A short wait of a thread that spins for another.
inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}
// The same in a loop that counts its rounds in spins: after a few
// thousand it gives the core away each time, in case the thread waited
// for is not running.
inline void PauseOrYield(unsigned& spins) {
    if (++spins < 4096)
        Pause();
    else
        std::this_thread::yield();
}

// Runs task(context, i) for every i < tasks on the helpers and the calling
// thread, and returns when all have finished; they are started in the
// order of i.  Tasks must not end the program and must not wait for a job;
// a task may wait for one started before it.
void RunTasks(size_t tasks, void (*task)(void* context, size_t i), void* context);

}  // namespace platform
