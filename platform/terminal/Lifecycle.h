// The terminal's modes while the program runs, and their undoing on every
// way out: normal end, uncaught exception, fatal and terminating signals,
// suspension (and resumption) by job control.
#pragma once

#include <cstddef>
#include <string_view>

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

// Written first on every way out while graphics mode is on (empty: none).
void SetGraphicsCleanup(const char* sequence);

// What every end leaves in the shell once the terminal is given back: the
// rows the program's console shows, as after a DOS program.  Kept ready by
// the main flow, so that a signal's end writes it too; longer text is cut.
inline constexpr size_t kFarewellBytes = 25 * (80 * 4 + 1);
void SetFarewell(std::string_view text);

// Puts everything back in reverse order and writes the farewell; idempotent.
void Leave();

// Stops the process as the shell's suspend key would; returns after SIGCONT
// with the modes back.
void Suspend();

// Set by the signal handlers, taken by the main flow.
bool TakeResized();
bool TakeResumed();

// True while the terminal is given back for the time being (a signal's end
// under way, a suspension): other threads write nothing then.
bool GivenBack();

}  // namespace platform::terminal::lifecycle
