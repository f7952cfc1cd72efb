// The run-time library's console: a text window with a cursor and a text
// attribute, writing straight into the visible text page.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform::console {

// Cursor, 1-based and relative to the console window, like the run time.
uint8_t WhereX();
uint8_t WhereY();
void GotoXY(uint8_t x, uint8_t y);

uint8_t TextAttr();
void SetTextAttr(uint8_t attr);
void TextColor(uint8_t colour);       // low nibble, keeps bit 7 for colours >= 16
void TextBackground(uint8_t colour);  // bits 4-6

// Window in absolute 1-based columns and rows; ignored when invalid.
void Window(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2);
// The current window, as Window takes it.
void WindowBounds(uint8_t& x1, uint8_t& y1, uint8_t& x2, uint8_t& y2);
void ClrScr();

// Characters are code page 437 bytes; CR, LF, BS and BEL act as on DOS.
// Output wraps at the window's right edge and scrolls at its bottom.
void Write(std::string_view text);
void WriteChar(uint8_t c);
void WriteLn(std::string_view text = {});

void Delay(uint32_t ms);
bool KeyPressed();
uint8_t ReadKey();

void SetCheckBreak(bool on);
bool CheckBreak();

// The console's recorded text mode (3 colour, 7 mono, 259 for 43/50 lines).
uint16_t LastMode();

// Back to the state after start-up (tests).
void Reset();

}  // namespace platform::console
