// The terminal's modes while the program runs, and their undoing on every
// way out: normal end, uncaught exception, fatal and terminating signals,
// suspension (and resumption) by job control.
#pragma once

namespace platform::terminal::lifecycle {

struct Options {
    bool cursorShapes = true;   // the terminal takes DECSCUSR
    bool clearOnLeave = false;  // no alternate screen (Linux console)
};

// Takes the one termios snapshot, installs the signal handlers, switches
// to raw mode and the alternate screen with mouse, paste and focus
// reports.  False when the terminal refuses (then nothing was changed).
bool Enter(const Options& options);

// The kitty keyboard flags were pushed: pop them on the way out, push
// them again after a resumption.
void SetKeyboardFlagsPushed(bool pushed, int flags);

// Puts everything back in reverse order; idempotent.
void Leave();

// Stops the process as the shell's suspend key would; returns after SIGCONT
// with the modes back.
void Suspend();

// Set by the signal handlers, taken by the main flow.
bool TakeResized();
bool TakeResumed();

}  // namespace platform::terminal::lifecycle
