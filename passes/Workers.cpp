#include "passes/Workers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/Threads.h"

namespace passes {
namespace {

constexpr size_t kMostWorkers = 16;

// Never destroyed: the threads wait for work until the process ends, even
// when it ends from inside a pass.
struct WorkersState {
    std::mutex lock;
    std::condition_variable wake, idle;
    uint64_t generation = 0;
    void (*task)(void*, size_t) = nullptr;
    void* context = nullptr;
    size_t tasks = 0;
    std::atomic<size_t> next{0};
    size_t busy = 0;  // threads not yet done with this generation
    size_t threads = 0;
};

void TakeTasks(WorkersState& s, void (*task)(void*, size_t), void* context, size_t tasks) {
    for (size_t i; (i = s.next.fetch_add(1, std::memory_order_relaxed)) < tasks;) task(context, i);
}

void WorkerLoop(WorkersState* s) {
    uint64_t seen = 0;
    for (;;) {
        std::unique_lock<std::mutex> hold(s->lock);
        s->wake.wait(hold, [&] { return s->generation != seen; });
        seen = s->generation;
        auto* task = s->task;
        void* context = s->context;
        size_t tasks = s->tasks;
        hold.unlock();
        TakeTasks(*s, task, context, tasks);
        hold.lock();
        if (--s->busy == 0) s->idle.notify_one();
    }
}

WorkersState* Start() {
    auto* s = new WorkersState;
    const size_t cores = platform::UsableCores();
    s->threads = cores > 1 ? std::min(cores, kMostWorkers) - 1 : 0;
    for (size_t k = 0; k < s->threads; ++k) platform::StartHelperThread(WorkerLoop, s).detach();
    return s;
}

WorkersState& S() {
    static WorkersState* state = Start();
    return *state;
}

}  // namespace

size_t WorkerCount() { return S().threads + 1; }

void RunOnWorkers(size_t tasks, void (*task)(void*, size_t), void* context) {
    WorkersState& s = S();
    if (s.threads == 0 || tasks <= 1) {
        for (size_t i = 0; i < tasks; ++i) task(context, i);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(s.lock);
        s.task = task;
        s.context = context;
        s.tasks = tasks;
        s.next.store(0, std::memory_order_relaxed);
        s.busy = s.threads;
        ++s.generation;
    }
    s.wake.notify_all();
    TakeTasks(s, task, context, tasks);
    std::unique_lock<std::mutex> hold(s.lock);
    s.idle.wait(hold, [&] { return s.busy == 0; });
}

}  // namespace passes
