// Rows of push buttons and the choice loop that runs them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace toolkit {

void DefineButton(int number, int row, int column, std::string_view label, char markLetter, char hotKey);

// The chosen button's number, or 255 for Esc.  One variant per window
// colour, so that the shadows continue the window's background.
int16_t RunButtons(int count);       // blue dialog and plain windows
int16_t RunAlertButtons(int count);  // red alert windows
int16_t RunInfoButtons(int count);   // cyan information windows

std::string PadText(std::string_view text, int width);
std::string Blanks(int n);

}  // namespace toolkit
