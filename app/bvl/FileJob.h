// The work on one file, with its own input and output and nothing shared
// with the work on another file but the call's settings and keys.
#pragma once

#include <cstdint>
#include <string>

#include "app/bvl/Options.h"
#include "passes/FusedChain.h"

namespace bvl {

struct Keys {
    uint16_t key = 0;     // the password's key sum (rekey: the old one)
    uint16_t newKey = 0;  // rekey: the new one
};

struct FileTask {
    std::string source;  // "-": standard input
    std::string target;  // "-": standard output; test and rekey: none
    uint64_t bytes = 0;  // the source's size when it was looked at
};

enum class Outcome {
    Done,
    Failed,   // for another reason than the password or damage
    Damaged,  // "Falsches Passwort oder beschädigte Datei"
};

// Before any password is asked: everything about the names that can be
// refused is refused, with a message.  True when the task may run; bytes
// is filled in.  On any thread.
bool Admissible(const Job& job, FileTask& task);

// Who works on a task: the fused chain's context and the display (null:
// none).  A task worked on beside others has an alone context and none.
struct Worker {
    passes::FusedContext& fused;
    const passes::ProgressDisplay* display;
};

// The task can be worked on beside others, alone on a thread: a small
// regular file, through the fused chain, to a file.
bool WorksAlone(const Job& job, const FileTask& task);
// The call's tasks, before the first runs: once the last of them is at
// its last step, no signal ends the call, so that once every result is in
// place nothing reports the call as failed.
void ExpectTasks(size_t count);
// The task itself, its messages and its -v line.  On any thread, for tasks
// that work alone; others on the main thread with nothing beside them.
Outcome RunTask(const Job& job, const FileTask& task, const Keys& keys, Worker& worker);

}  // namespace bvl
