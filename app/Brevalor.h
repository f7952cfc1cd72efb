// The interactive program's body, run on whichever platform is installed.
#pragma once

namespace app {

// Start-up, main menu and exit sequence.  Ends the program through
// platform::Halt; returns only if the body falls through.
void BrevalorMain(int argc, char** argv);

}  // namespace app
