/*
 * Hands the passes' parallel work to the platform's threads, counting the caller as a worker.
 */
#include "passes/Workers.h"

#include "platform/Threads.h"

namespace passes {

size_t WorkerCount() { return platform::HelperThreads() + 1; }

void RunOnWorkers(size_t tasks, void (*task)(void*, size_t), void* context) {
    platform::RunTasks(tasks, task, context);
}

}  // namespace passes
