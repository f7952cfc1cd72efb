#include "platform/Threads.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

namespace platform {
namespace {

static_assert(sizeof(sigset_t) <= 128, "the saved mask must fit");

sigset_t AsyncSignals() {
    sigset_t set;
    sigfillset(&set);
    // A fault on a helper thread must still reach the handler; blocked, the
    // kernel would end the process without it.
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&set, sig);
    return set;
}

}  // namespace

AsyncSignalsBlocked::AsyncSignalsBlocked() {
    sigset_t block = AsyncSignals(), old;
    pthread_sigmask(SIG_BLOCK, &block, &old);
    std::memcpy(saved_, &old, sizeof old);
}

AsyncSignalsBlocked::~AsyncSignalsBlocked() {
    sigset_t old;
    std::memcpy(&old, saved_, sizeof old);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void BlockAsyncSignalsForGood() {
    sigset_t block = AsyncSignals();
    pthread_sigmask(SIG_BLOCK, &block, nullptr);
}

void GiveWayToTheMainWork() {
    // The idle policy runs the thread only on a core nobody else wants, and
    // any other thread that wakes there takes the core at once (a high nice
    // value only gives it a smaller share).  Linux keeps both per thread.
    sched_param none{};
    if (sched_setscheduler(0, SCHED_IDLE, &none) != 0) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
}

size_t UsableCores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<size_t>(n);
    }
    unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

namespace {

constexpr size_t kMostHelpers = 63;
constexpr size_t kHelperStack = size_t{1} << 20;
// How long a thread without work keeps looking for more before it sleeps,
// and a caller for its helpers before it waits: the passes hand out work
// every few hundred microseconds, and a sleeping thread takes longer than
// that to wake (far longer on a virtual machine whose idle cores halt).
constexpr auto kSpin = std::chrono::microseconds(200);

struct TaskGroup {
    void (*task)(void*, size_t);
    void* context;
    size_t tasks;
    std::atomic<size_t> next{0};
    std::atomic<size_t> helpers{0};  // helpers taking part; changed under the lock
};

// Never destroyed: the threads wait for work until the process ends, even
// when it ends from inside a pass.
struct Pool {
    std::mutex lock;
    std::condition_variable wake;  // helpers: a job or a task group
    std::condition_variable done;  // callers: a job finished, a group's helpers left
    Job* first = nullptr;
    Job* last = nullptr;
    std::atomic<bool> jobsWaiting{false};
    TaskGroup* group = nullptr;
    std::atomic<uint64_t> posted{0};  // raised under the lock with every job and group
    std::atomic<size_t> threads{0};
};

// Spins until ready() or the spin is over; whether ready() came.
template <class Ready>
bool SpinUntil(Ready&& ready) {
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (unsigned k = 1;; ++k) {
        if (ready()) return true;
        if (k % 64 == 0 && std::chrono::steady_clock::now() >= until) return false;
        Pause();
    }
}

// Under the lock.
Job* TakeJob(Pool& p) {
    Job* j = p.first;
    if (!j) return nullptr;
    p.first = j->next;
    if (!p.first) p.last = nullptr;
    p.jobsWaiting.store(p.first != nullptr, std::memory_order_relaxed);
    j->next = nullptr;
    j->state = 2;
    return j;
}

void Unlink(Pool& p, Job& job) {
    Job** at = &p.first;
    Job* before = nullptr;
    while (*at && *at != &job) {
        before = *at;
        at = &(*at)->next;
    }
    if (!*at) return;
    *at = job.next;
    if (p.last == &job) p.last = before;
    p.jobsWaiting.store(p.first != nullptr, std::memory_order_relaxed);
    job.next = nullptr;
}

void HelperLoop(Pool* p) {
    std::unique_lock<std::mutex> hold(p->lock);
    for (;;) {
        if (Job* j = TakeJob(*p)) {
            hold.unlock();
            j->run(j->context);
            hold.lock();
            std::atomic_ref<int>(j->state).store(0, std::memory_order_release);
            p->done.notify_all();
            continue;
        }
        TaskGroup* g = p->group;
        if (g && g->next.load(std::memory_order_relaxed) < g->tasks) {
            g->helpers.fetch_add(1, std::memory_order_relaxed);
            hold.unlock();
            // A job waiting takes this thread after the task in hand.
            for (size_t i; !p->jobsWaiting.load(std::memory_order_relaxed) &&
                           (i = g->next.fetch_add(1, std::memory_order_relaxed)) < g->tasks;)
                g->task(g->context, i);
            hold.lock();
            if (g->helpers.fetch_sub(1, std::memory_order_release) == 1) p->done.notify_all();
            continue;
        }
        // Nothing now: look out for more a while, then sleep.
        const uint64_t seen = p->posted.load(std::memory_order_relaxed);
        hold.unlock();
        SpinUntil([&] { return p->posted.load(std::memory_order_acquire) != seen; });
        hold.lock();
        if (p->posted.load(std::memory_order_relaxed) == seen) p->wake.wait(hold);
    }
}

struct Start {
    void (*run)(void*);
    void* context;
};

// A thread with the small stack and the signals blocked, its handle in
// handle; false when none could be made.
bool StartThread(void (*run)(void*), void* context, bool detached, pthread_t& handle) {
    auto* start = new (std::nothrow) Start{run, context};
    pthread_attr_t attr;
    if (!start || pthread_attr_init(&attr) != 0) {
        delete start;
        return false;
    }
    pthread_attr_setstacksize(&attr, kHelperStack);
    if (detached) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    AsyncSignalsBlocked blocked;  // inherited by the thread
    auto body = [](void* arg) -> void* {
        const Start s = *static_cast<Start*>(arg);
        delete static_cast<Start*>(arg);
        s.run(s.context);
        return nullptr;
    };
    const bool made = pthread_create(&handle, &attr, body, start) == 0;
    pthread_attr_destroy(&attr);
    if (!made) delete start;
    return made;
}

Pool* StartPool() {
    auto* p = new (std::nothrow) Pool;
    if (!p) return nullptr;
    const size_t cores = UsableCores();
    const size_t wanted = cores > 1 ? std::min(cores - 1, kMostHelpers) : 0;
    // Small stacks: the work needs little, and where address space is
    // limited more helpers fit in it.
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return p;
    pthread_attr_setstacksize(&attr, kHelperStack);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    AsyncSignalsBlocked blocked;  // inherited by every helper
    for (size_t k = 0; k < wanted; ++k) {
        pthread_t thread;
        auto run = [](void* pool) -> void* {
            HelperLoop(static_cast<Pool*>(pool));
            return nullptr;
        };
        // No more threads to be had: the ones there are do the work.
        if (pthread_create(&thread, &attr, run, p) != 0) break;
        p->threads.fetch_add(1, std::memory_order_relaxed);
    }
    pthread_attr_destroy(&attr);
    return p;
}

Pool* ThePool() {
    static Pool* pool = StartPool();
    return pool;
}

}  // namespace

static_assert(sizeof(pthread_t) == sizeof(unsigned long), "a thread's handle must fit");

bool HelperThread::Start(void (*run)(void*), void* context) {
    if (started_) return true;
    pthread_t handle;
    started_ = StartThread(run, context, false, handle);
    if (started_) handle_ = static_cast<unsigned long>(handle);
    return started_;
}

void HelperThread::Join() {
    if (!started_) return;
    pthread_join(static_cast<pthread_t>(handle_), nullptr);
    started_ = false;
}

bool StartDetachedHelper(void (*run)(void*), void* context) {
    pthread_t handle;
    return StartThread(run, context, true, handle);
}

size_t HelperThreads() {
    Pool* p = ThePool();
    return p ? p->threads.load(std::memory_order_relaxed) : 0;
}

void Post(Job& job) {
    Pool* p = ThePool();
    if (!p) {
        job.state = 1;  // Complete runs it
        return;
    }
    {
        std::lock_guard<std::mutex> hold(p->lock);
        job.state = 1;
        job.next = nullptr;
        if (p->last)
            p->last->next = &job;
        else
            p->first = &job;
        p->last = &job;
        p->jobsWaiting.store(true, std::memory_order_relaxed);
        p->posted.fetch_add(1, std::memory_order_release);
    }
    p->wake.notify_one();
}

void Complete(Job& job) {
    Pool* p = ThePool();
    if (!p) {
        if (job.state == 1) job.run(job.context);
        job.state = 0;
        return;
    }
    std::unique_lock<std::mutex> hold(p->lock);
    if (job.state == 1) {
        Unlink(*p, job);
        job.state = 2;
        hold.unlock();
        job.run(job.context);
        hold.lock();
        job.state = 0;
        return;
    }
    if (job.state == 0) return;
    // Running on a helper: most often about to end.
    hold.unlock();
    SpinUntil([&] { return std::atomic_ref<int>(job.state).load(std::memory_order_acquire) == 0; });
    hold.lock();
    p->done.wait(hold, [&] { return job.state == 0; });
}

void Cancel(Job& job) {
    Pool* p = ThePool();
    if (!p) {
        job.state = 0;
        return;
    }
    std::unique_lock<std::mutex> hold(p->lock);
    if (job.state == 1) {
        Unlink(*p, job);
        job.state = 0;
        return;
    }
    p->done.wait(hold, [&] { return job.state == 0; });
}

void RunTasks(size_t tasks, void (*task)(void*, size_t), void* context) {
    Pool* p = tasks > 1 ? ThePool() : nullptr;
    if (!p || HelperThreads() == 0) {
        for (size_t i = 0; i < tasks; ++i) task(context, i);
        return;
    }
    TaskGroup g{task, context, tasks};
    {
        std::lock_guard<std::mutex> hold(p->lock);
        p->group = &g;
        p->posted.fetch_add(1, std::memory_order_release);
    }
    p->wake.notify_all();
    for (size_t i; (i = g.next.fetch_add(1, std::memory_order_relaxed)) < tasks;) task(context, i);
    // The helpers still at it finish their last task soon.
    SpinUntil([&] { return g.helpers.load(std::memory_order_acquire) == 0; });
    std::unique_lock<std::mutex> hold(p->lock);
    p->done.wait(hold, [&] { return g.helpers.load(std::memory_order_relaxed) == 0; });
    p->group = nullptr;
}

}  // namespace platform
