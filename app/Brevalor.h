// The interactive program's body, run on whichever platform is installed.
#pragma once

namespace app {

// Start-up, main menu and exit sequence.  Ends the program through
// platform::Halt; returns only if the body falls through.
void BrevalorMain(int argc, char** argv);

// Puts back the screen saved after the banner, waits 100 ms, then puts the
// cursor and the text colours back as they were then: after every job and
// on the way out.
void RestoreSavedScreen();

}  // namespace app
