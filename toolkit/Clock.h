// Shift keys, direct status output, the status box, clock and date texts,
// number formatting and the confirmation beep.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace toolkit {

extern const std::string& InfoHint();
inline constexpr char VersionString[] = "ZORVANDEL 8.20";

bool ShiftKeyDown(char letter);
void WriteDirect(int column, int row, uint8_t attribute, std::string_view text);
uint8_t AttrAt(int column, int row);
void ShowStatusBox();
// A path (code page 437) in at most width characters: whole if it fits,
// otherwise a left arrow and its end, which names the file.
std::string FitPath(std::string_view path, size_t width);
// The program's own path as the status box and the exit dialog show it.
std::string ProgramPathText(size_t width);

// The texts of the last reading.
const std::string& ClockText();
uint16_t ClockMinute();
const std::string& DateText();
void ShowClock(int column, int row, char format);
void ShowDate(int column, int row, char format);

std::string FormatNumber(int32_t value, int width);
void Beep();

}  // namespace toolkit
