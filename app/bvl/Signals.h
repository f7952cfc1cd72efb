// How bvl ends on a signal: the terminal's echo back, the program's
// clean-up list run, a German line, then the signal's own end, so that a
// shell sees what ended bvl.  Installed before anything is asked or written.
#pragma once

namespace bvl {

// Every signal that ends a program and can be caught.  A broken pipe and
// an exceeded file-size limit become write errors instead.  Also installs
// the exit procedure that reports a run-time error (a full disk, a read
// error) once the clean-up list has run.
void InstallSignalHandlers();
// The signal's default action, from its handler: set back, unblocked and
// raised; returns only where that action comes back (a stop, continued).
void RaiseAsByDefault(int sig);
// From now on no signal ends the call: every file's result is in place
// or on its way there, and nothing may report the call as failed.
// Async-signal-safe.
void NoSignalEndsTheCall();

}  // namespace bvl
