// Text video memory and the BIOS video services around it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// 80 columns x 50 rows x (character, attribute): room for the 43/50-line
// modes with the fixed 160-byte stride.
inline constexpr int kPageColumns = 80;
inline constexpr int kPageRows = 50;
inline constexpr int kPageBytes = kPageColumns * kPageRows * 2;

inline constexpr uint16_t kColourSegment = 0xB800;
inline constexpr uint16_t kMonoSegment = 0xB000;

// The page behind a segment (B800h colour, B000h monochrome).  Only the page
// of the current BIOS mode is shown; writes to the other are invisible, as
// on a real adapter.  Any other segment maps to the colour page.
uint8_t* VideoMemory(uint16_t segment);
// The page that is on screen now.
const uint8_t* VisiblePage();
uint16_t VisibleSegment();

// BIOS cursor (INT 10h AH=01h / AH=02h); row and column 0-based.
void SetCursorScanLines(uint8_t ch, uint8_t cl);
uint8_t CursorStartLine();  // CH as last set
uint8_t CursorEndLine();    // CL as last set
bool CursorVisible();       // false when CH bit 5 is set or start > end
void SetCursorPosition(uint8_t row, uint8_t column);
uint8_t CursorRow();
uint8_t CursorColumn();

// INT 10h AX=1003h: true = attribute bit 7 blinks.
void SetBlinkBit(bool blink);
// Out port writes (3D8h colour / 3B8h mono mode control): bit 5 = blink.
void OutPort(uint16_t port, uint8_t value);
bool BlinkOn();

// INT 10h AX=1100h for one character of a 16-line font.  A terminal cannot
// load glyphs, so the caller also names the Unicode text (UTF-8) that shows
// the new shape best; the terminal draws that while the glyph is loaded.
void LoadUserGlyph(uint8_t code, const uint8_t bitmap[16], std::string_view lookalike = {});
bool GlyphLoaded(uint8_t code);
const std::array<uint8_t, 16>& Glyph(uint8_t code);
// Empty when the glyph is not loaded or came without a look-alike.
std::string_view GlyphLookalike(uint8_t code);

// What tests want to see afterwards.
struct PortWrite {
    uint16_t port;
    uint8_t value;
};
const std::vector<PortWrite>& PortWrites();
int GlyphLoads();

// Back to power-on state (tests).
void ResetVideo();

}  // namespace platform
