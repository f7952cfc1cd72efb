// The work on one file, with its own input and output and nothing shared
// with the work on another file but the call's settings and keys.
#pragma once

#include <cstdint>
#include <string>

#include "app/bvl/Options.h"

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
// is filled in.
bool Admissible(const Job& job, FileTask& task);
// The task itself, its messages and its -v line.  last: no task follows,
// so that once the result is in place no signal can report the call as
// failed.
Outcome RunTask(const Job& job, const FileTask& task, const Keys& keys, bool last);

}  // namespace bvl
