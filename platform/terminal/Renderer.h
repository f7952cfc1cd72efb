// The text page as escape sequences.
//
// Keeps a front buffer of what the terminal shows and turns the next frame
// into the output that brings the terminal there: only changed cells, one
// string, wrapped in a synchronized update.  Writes into a string, so that
// it can be checked without a terminal.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::terminal::renderer {

enum class Colours {
    Monochrome,  // bold, underline and reverse as the monochrome adapter did
    Eight,       // SGR 30-37/40-47, bright foregrounds as bold
    Sixteen,     // SGR 30-37/90-97 and 40-47/100-107
    Direct,      // the VGA palette as 24-bit colour
};

inline constexpr int kColumns = 80;
inline constexpr int kRows = 25;

struct Frame {
    const uint8_t* page = nullptr;  // 80 x 25 cells, (character, attribute), 160 bytes a row
    bool blink = false;             // attribute bit 7 blinks instead of a bright background
    Colours colours = Colours::Sixteen;
    // The UTF-8 text that replaces a code, empty for the code page's own.
    const std::array<std::string_view, 256>* lookalikes = nullptr;
    // The terminal draws Symbols for Legacy Computing itself; elsewhere
    // they go out as their nearest block characters (LegacyFallback).
    bool legacyComputing = false;
    bool cursorVisible = false;
    int cursorRow = 0, cursorColumn = 0;  // 0-based on the page
    bool cursorBlock = false;             // block instead of underline
    bool cursorShapes = true;             // the terminal takes DECSCUSR
    bool pointerVisible = false;          // the mouse driver's text pointer
    int pointerRow = 0, pointerColumn = 0;
    int terminalRows = kRows, terminalColumns = kColumns;
};

// The fewest rows that show the page: 24, the size most terminals open
// with, shows rows 2-25, and 23, what tmux's status line leaves of those,
// rows 3-25.  Rows 1 and 2 hold only banner lines, which stay in the shell
// after the end anyway; every window, the status box and the version line
// lie below them.
inline constexpr int kFewestRows = kRows - 2;

// Where the page goes on a terminal of this size: the terminal row and
// column (0-based) of the page's first cell, centred on a larger terminal;
// -1 on one of 24 rows, -2 on one of 23.
int RowOffset(int terminalRows);
int ColumnOffset(int terminalColumns);
bool Fits(int terminalRows, int terminalColumns);

// The page cell (0-based) under a terminal cell (1-based, as mouse reports
// give it), through the same view as the drawing; a cell beside the page
// counts as the nearest one on it.
struct PageCell {
    int row = 0, column = 0;
    bool operator==(const PageCell&) const = default;
};
PageCell PageCellAt(int terminalRows, int terminalColumns, int row, int column);

// How a glyph's look-alike goes out: itself, or, where the terminal does
// not draw Symbols for Legacy Computing, the nearest character that every
// monospace font has (empty: the code page's own character).
std::string_view LegacyFallback(std::string_view lookalike, bool legacyComputing);

// Forgets what the terminal shows: the next Render draws everything.
void Invalidate();

// Appends what brings the terminal to this frame; nothing when it already
// shows it.
void Render(const Frame& frame, std::string& out);

// For other output in the page's colours: the VGA palette colour of a BIOS
// colour number (0xRRGGBB), and the SGR sequence that sets BIOS colours fg
// on bg in this colour mode.
uint32_t VgaRgb(int colour);
void AppendColours(std::string& out, int fg, int bg, Colours mode);
// The cursor to a cell of the terminal (0-based).
void AppendMove(std::string& out, int row, int column);

// The notice shown while the terminal is smaller than the page.
std::string_view TooSmallNotice();

}  // namespace platform::terminal::renderer
