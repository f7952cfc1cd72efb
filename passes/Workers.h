// The threads that the passes lend work to, for parsing that needs no
// file and no display: the platform's helpers and the calling thread.
#pragma once

#include <cstddef>

namespace passes {

// Threads taking part in RunOnWorkers, the caller included: 1 where there
// is one core or no thread could be started.
size_t WorkerCount();
// Runs task(context, i) for every i < tasks, on the workers and on the
// calling thread, and returns when all have finished.  Tasks must not end
// the program: a run-time error belongs to the calling thread.
void RunOnWorkers(size_t tasks, void (*task)(void* context, size_t i), void* context);

}  // namespace passes
