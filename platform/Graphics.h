// The graphics library: one 640 x 480 screen of 16 colours in memory, with
// the operations of a PC graphics library and an 8 x 8 bitmap font.
//
// The screen lives here, whatever shows it.  While graphics mode is on the
// backend is handed the newest picture when it polls or waits, at most every
// kFrameMicros: drawing itself never takes one, so that it stays cheap and
// no picture shows half of a drawing that belongs together (Begin/EndUpdate).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace platform::graphics {

inline constexpr int kWidth = 640;
inline constexpr int kHeight = 480;
inline constexpr int kFontSize = 8;
// The texts stand in a grid of this many 8-pixel columns.
inline constexpr int kTextColumns = kWidth / kFontSize;

// Result codes of the initialisation (0 or negative).
inline constexpr int kGrOk = 0;
inline constexpr int kGrNotDetected = -2;

// Pictures go to the backend at most this often.
inline constexpr uint64_t kFrameMicros = 100'000;

// The texts drawn since the screen was last cleared, by pixel row: which
// character (code page 437, 0 = none) stands in which 8-pixel column, and in
// which colour.  Outputs that cannot show small pixels put them there as
// characters.
struct TextRow {
    int y = 0;
    std::array<uint8_t, kTextColumns> chars{};
    std::array<uint8_t, kTextColumns> colours{};
    std::array<int16_t, kTextColumns> lefts{};  // the pixel column each character begins in
};

// One picture of the screen.
struct Frame {
    std::vector<uint8_t> pixels;  // kWidth x kHeight colour numbers, row by row
    std::vector<TextRow> texts;
    uint8_t background = 0;       // the colour that pixel value 0 shows
    uint64_t serial = 0;          // counts the pictures of a graphics session
};
using FramePtr = std::shared_ptr<const Frame>;

// Detects the display and switches graphics mode on, with a cleared screen,
// drawing colour 15 and background colour 0.  Returns 0, or the negative
// code of why there is no graphics screen (then nothing changed).
int InitGraph();
// Back to the text screen.  Nothing when graphics mode is off.
void CloseGraph();
bool GraphicsActive();

int GetMaxX();
int GetMaxY();
void SetColor(uint8_t colour);
uint8_t GetColor();
void SetBkColor(uint8_t colour);
uint8_t GetBkColor();
// Clears the whole screen to pixel value 0 and forgets the texts.
void ClearDevice();
// Outside the screen: nothing.
void PutPixel(int x, int y, uint8_t colour);
uint8_t GetPixel(int x, int y);
// Text in the drawing colour, left- and top-aligned at (x, y); only the
// set bits of each glyph are drawn.
void OutTextXY(int x, int y, std::string_view cp437);
// Sets every pixel whose bit is set (one bit per pixel, row by row, bit i of
// word i / 64 for pixel i) to colour: many pixels at once.  Only the words
// from first to before end are read; the others must be 0.
inline constexpr size_t kMaskWords = (kWidth * kHeight + 63) / 64;
void PutPixelMask(const uint64_t* mask, uint8_t colour, size_t first = 0, size_t end = kMaskWords);

// The 8 x 8 glyph of a character, row by row, bit 7 the leftmost pixel.
// Characters without a glyph are blank.
const std::array<uint8_t, 8>& Glyph(uint8_t code);

// The screen as it is (kWidth x kHeight colour numbers) and its texts.
const uint8_t* Pixels();
const std::vector<TextRow>& Texts();
// A picture of the screen as it is now.
FramePtr Snapshot();

// Called by the backend whenever it polls or waits: hands over a picture
// when the screen has changed and one is due.
void Poll();
// Drawings that belong together, such as a step of the progress screen (the
// last number blanked, the new one drawn, points of the figure): no picture
// is taken between BeginUpdate and EndUpdate, and the outermost EndUpdate
// takes one when it is due, so that the newest shows as soon as it can.
void BeginUpdate();
void EndUpdate();
// Hands the screen as it is to the backend unless the last picture showed
// it, once the last picture's interval has passed: what was drawn reaches
// the real screen before graphics mode is left.
void Flush();

// Tests: called after every drawing operation, with the pixel row of a text
// and -1 for anything else, where a backend might poll at any moment.
void SetDrawnHookForTests(std::function<void(int textY)> hook);

// Back to power-on state (tests).
void ResetGraphics();

}  // namespace platform::graphics
