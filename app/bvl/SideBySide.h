// Work on many files at once, on the helper threads and the calling
// thread, with what each file's work says written in the order of the
// files, as soon as the files before it are done.
#pragma once

#include <cstddef>

namespace bvl {

// work(context, i) for every i < count, each with its messages collected,
// up to most one after the other on a thread before it looks for what to
// write (many for quick work, few where the last ones would otherwise
// keep one thread busy long after the others); then, in the order of i,
// what it said is written and written(context, i) runs, one at a time.
// Returns when all are written.
void SideBySide(size_t count, size_t most, void (*work)(void* context, size_t i),
                void (*written)(void* context, size_t i), void* context);

}  // namespace bvl
