#include "app/bvl/SideBySide.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "app/bvl/Messages.h"
#include "platform/Threads.h"

namespace bvl {
namespace {

struct Said {
    std::string text;
    std::atomic<bool> done{false};
};

struct Run {
    void (*work)(void*, size_t);
    void (*written)(void*, size_t);
    void* context;
    size_t count;
    size_t perTask;
    std::unique_ptr<Said[]> said;
    // Whoever holds it writes what the next files said, while they are
    // done; a thread that finds it held leaves that to the holder.
    std::mutex writing;
    std::atomic<size_t> next{0};

    bool NextDone() const {
        const size_t n = next.load(std::memory_order_acquire);
        return n < count && said[n].done.load(std::memory_order_acquire);
    }
    void Write() {
        while (NextDone() && writing.try_lock()) {
            for (size_t n = next.load(std::memory_order_relaxed); n < count && said[n].done.load(std::memory_order_acquire);
                 n = next.load(std::memory_order_relaxed)) {
                WriteCollected(said[n].text);
                said[n].text = std::string();
                if (written) written(context, n);
                next.store(n + 1, std::memory_order_release);
            }
            writing.unlock();
        }
    }
};

void WorkOn(void* context, size_t task) {
    Run& r = *static_cast<Run*>(context);
    for (size_t i = task * r.perTask; i < std::min(r.count, (task + 1) * r.perTask); ++i) {
        CollectMessages(&r.said[i].text);
        r.work(r.context, i);
        CollectMessages(nullptr);
        r.said[i].done.store(true, std::memory_order_seq_cst);
    }
    r.Write();
}

}  // namespace

void SideBySide(size_t count, size_t most, void (*work)(void*, size_t), void (*written)(void*, size_t),
                void* context) {
    // A few tasks for every thread, so that they end together.
    const size_t threads = platform::HelperThreads() + 1;
    Run r;
    r.perTask = std::clamp<size_t>(count / (8 * threads), 1, std::max<size_t>(most, 1));
    r.work = work;
    r.written = written;
    r.context = context;
    r.count = count;
    r.said = std::make_unique<Said[]>(count);
    platform::RunTasks((count + r.perTask - 1) / r.perTask, WorkOn, &r);
    // Whatever a thread left to a holder that had already looked.
    r.Write();
}

}  // namespace bvl
