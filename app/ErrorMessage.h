// The red "Fehler" dialog that tells the user why a pass or a job failed.
#pragma once

#include <cstdint>
#include <string_view>

namespace app {

// Shows the German text of a pass result; false, at once and without a
// dialog, for the success codes 0 and 130.
bool ShowErrorMessage(int16_t code);
// The same dialog with a text of the program's own (code page 437), for
// what no code names: a refused job, an empty source.
void ShowErrorText(std::string_view text);

}  // namespace app
