// A small fixed set of threads that the passes lend work to, for parsing
// that needs no file and no display.
#pragma once

#include <cstddef>

namespace passes {

// Threads taking part in RunOnWorkers, the caller included: 1 on a machine
// with one core (no threads are started then), at most 16.
size_t WorkerCount();
// Runs task(context, i) for every i < tasks, on the workers and on the
// calling thread, and returns when all have finished.  Tasks must not end
// the program: a run-time error belongs to the calling thread.
void RunOnWorkers(size_t tasks, void (*task)(void* context, size_t i), void* context);

}  // namespace passes
