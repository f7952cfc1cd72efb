// Files that must not outlive the program: private result files and
// intermediate files holding plaintext.  One list, run by every way out:
// a normal or abnormal end through Halt, a run-time error (before its
// dialog), and every signal the program catches.
#pragma once

#include <string_view>
#include <vector>

namespace platform::files {

enum class CleanupKind : unsigned char {
    Remove,  // delete the name
    Wipe,    // overwrite the whole file, truncate it, then delete it
};

// Registers a file; the handle for ForgetCleanup, or -1 when the list is
// full or the name too long (the caller should then refuse the job).
int RegisterCleanup(std::string_view path, CleanupKind kind);
// The file is no longer the program's to clean up (it was renamed into
// place, or already wiped).
void ForgetCleanup(int handle);
// Cleans up this one file now, then forgets it.
void CleanUpNow(int handle);
// Cleans up and forgets every registered file.  Async-signal-safe, so
// signal handlers call it; files are never followed through a link.
void RunCleanup();
// Registered and not yet forgotten (tests).
int PendingCleanups();

// Steps that the clean-up of a signal must not come in the middle of,
// when threads beside the one that handles signals work on files: a file
// registered and then created, a result linked under a registered name and
// renamed into place, a result put in place and given its mode and times.
// BeginWholeStep is false once such a clean-up is due: the step is left
// undone.  All three are async-signal-safe.
bool BeginWholeStep();
void EndWholeStep();
// For a handler of an ending signal, before RunCleanup: true when no step
// is under way, so the clean-up may run now; otherwise the last step to
// end sends sig again, and the handler returns.  From here on no step
// begins.
bool CleanupMayRun(int sig);

// The signals whose default ends the program and whose handlers run the
// list: those sent to end it, the real-time ones among them, and SIGPIPE;
// the faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) are FaultSignals.
// SIGXFSZ is neither: ignored, it turns into a write error.
std::vector<int> EndingSignals();
std::vector<int> FaultSignals();

}  // namespace platform::files
