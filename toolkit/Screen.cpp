/*
 * Draws texts, fills, frames and one pop-up window by writing character and attribute bytes into
 * the text page. Rows and columns count from 1; CellOffset turns them into byte offsets, and the
 * Poke and Peek functions check those against the page size. A window is first defined, then
 * shown, which saves the screen before painting, and closed by putting that copy back. Drawing
 * uses the toolkit state's videoSegment, block copies use screenBase and row copies
 * directVideoBase, so those must be set first.
 */
#include "toolkit/Screen.h"

#include <cmath>

#include "platform/Console.h"
#include "platform/Platform.h"
#include "platform/Video.h"
#include "toolkit/Mouse.h"

namespace toolkit {
namespace {

struct WindowSlot {
    int16_t left = 0, top = 0, right = 0, bottom = 0;
    Text title;
    ScreenCopy saved{};
    bool hasCopy = false;  // no Show yet: nothing to put back
};

struct ScreenModule {
    WindowSlot slot;
};
ScreenModule g_screen;

// Corners of each frame style: top-left, top-right, bottom-right, bottom-left.
constexpr uint8_t kCorners[5][4] = {
    {' ', ' ', ' ', ' '},
    {218, 191, 217, 192},
    {201, 187, 188, 200},
    {213, 184, 190, 212},
    {214, 183, 189, 211},
};

// Attribute bytes for the parts of a window: the background is in the high four bits, the
// foreground in the low four. bar and title go unused when titleBar is false.
struct WindowStyle {
    uint8_t frame;
    bool titleBar;
    uint8_t bar;
    uint8_t title;
};
constexpr WindowStyle kDialog{0x9F, true, 0xF0, 0xF1};
constexpr WindowStyle kPlain{0x9F, false, 0, 0};
constexpr WindowStyle kInfo{0xB0, true, 0xF0, 0xF1};
constexpr WindowStyle kAlert{0x4F, true, 0xF4, 0xF4};

// The window's edges are the border cells themselves. For top 5, left 10, bottom 15, right 50, the
// interior passed to ZoomFrame is rows 6..14, columns 11..49, and the border falls on rows 5 and
// 15, columns 10 and 50.
void ShowWindow(int slot, const WindowStyle& style) {
    if (slot != 1) return;
    WindowSlot& w = g_screen.slot;
    int T = w.top, L = w.left, B = w.bottom, R = w.right;
    // Has to come before any painting, or closing would bring back parts of the window. Each show
    // overwrites the copy, so showing again without closing saves the window along with the
    // screen.
    SaveScreenBlock(1, 1, 80, 25, w.saved);
    w.hasCopy = true;
    ZoomFrame(T + 1, L + 1, B - T - 1, R - L - 1, style.frame, 2);
    if (style.titleBar) {
        // The title bar replaces the top border: two cells with glyphs that ToolkitInit loads,
        // then blanks from L + 2 through R.
        FillCells(T, L, 1, 1, 15, 202);
        FillCells(T, L + 1, 1, 1, 15, 203);
        FillCells(T, L + 2, 1, R - L - 1, style.bar, ' ');
    }
    // The shadow changes attributes and leaves the characters readable. It is one row below and
    // two columns to the right; in the example above, row 16, columns 12..52, and columns 51..52
    // of rows 6..15.
    PaintAttributes(B + 1, L + 2, 1, R - L + 1, 8);
    PaintAttributes(T + 1, R + 1, B - T, 2, 8);
    if (style.titleBar) WriteCentered(T, (L + R) / 2, style.title, w.title);
}

uint8_t* Page(uint16_t segment) { return platform::VideoMemory(segment); }

}  // namespace

// Row 2, column 3 gives (80 + 2) * 2 = 164. Only the low byte of each coordinate counts and
// columns are not checked against 80, so column 81 of row 1 is the same cell as column 1 of row 2.
uint16_t CellOffset(int row, int column) {
    auto r = static_cast<uint8_t>(row), c = static_cast<uint8_t>(column);
    return static_cast<uint16_t>(((r - 1) * 80 + (c - 1)) * 2);
}

void PokeCell(uint16_t segment, uint16_t offset, uint8_t character, uint8_t attribute) {
    // The sum is computed as int, so offset 65535 gives 65536 and is rejected instead of wrapping
    // to 0.
    if (offset + 1 >= platform::kPageBytes) return;
    Page(segment)[offset] = character;
    Page(segment)[offset + 1] = attribute;
}
void PokeChar(uint16_t segment, uint16_t offset, uint8_t character) {
    if (offset < platform::kPageBytes) Page(segment)[offset] = character;
}
void PokeAttr(uint16_t segment, uint16_t offset, uint8_t attribute) {
    if (offset + 1 < platform::kPageBytes) Page(segment)[offset + 1] = attribute;
}
uint8_t PeekByte(uint16_t segment, uint16_t offset) {
    // Even offsets are character bytes and odd ones attributes, so a cell outside the page reads
    // as a space in attribute 7.
    if (offset >= platform::kPageBytes) return (offset & 1) ? 0x07 : ' ';
    return Page(segment)[offset];
}

// An attribute of -1 keeps the colours already on the page. The parameter is 16 bits wide so that
// -1 stays distinct from attribute 0xFF. The offset simply advances by one cell per character, so
// a text passing column 80 goes on in the next row.
void WriteAt(int row, int column, int16_t attribute, std::string_view text) {
    HideMouse();
    uint16_t offset = CellOffset(row, column);
    uint16_t seg = Toolkit().videoSegment;
    for (char c : text) {
        if (attribute == -1)
            PokeChar(seg, offset, static_cast<uint8_t>(c));
        else
            PokeCell(seg, offset, static_cast<uint8_t>(c), static_cast<uint8_t>(attribute));
        offset = static_cast<uint16_t>(offset + 2);
    }
    ShowMouse();
}

// Around column 40, five characters start at 38 and six at 37, so an even length leans left. The
// text must fit, as CellOffset does not clip a start below column 1.
void WriteCentered(int row, int column, int16_t attribute, std::string_view text) {
    auto start = static_cast<int16_t>(column - static_cast<int>(text.size() / 2));
    WriteAt(row, start, attribute, text);
}

void FillCells(int row, int column, int height, int width, uint8_t attribute, uint8_t character) {
    HideMouse();
    for (int y = row; y < row + height; ++y)
        for (int x = column; x < column + width; ++x)
            PokeCell(Toolkit().videoSegment, CellOffset(y, x), character, attribute);
    ShowMouse();
}

void PaintAttributes(int row, int column, int height, int width, uint8_t attribute) {
    HideMouse();
    for (int y = row; y < row + height; ++y)
        for (int x = column; x < column + width; ++x) PokeAttr(Toolkit().videoSegment, CellOffset(y, x), attribute);
    ShowMouse();
}

// Row, column, height and width describe the interior; the border lies one cell outside it. The
// style selects the corners alone, the edges being the same for every style. A height of 0 draws
// no border, and a width of 0 just the two sides.
void DrawFrame(int row, int column, int height, int width, uint8_t attribute, int style, uint8_t fill) {
    HideMouse();
    // A fill of 0 leaves the interior as it is.
    if (fill != 0) FillCells(row, column, height, width, attribute, fill);
    // Styles above 4 have no corners of their own: they draw blank ones.
    const uint8_t* corners = kCorners[style >= 0 && style <= 4 ? style : 0];
    auto put = [attribute](int y, int x, uint8_t c) { WriteAt(y, x, attribute, std::string(1, static_cast<char>(c))); };
    if (height != 0) {
        for (int y = row; y < row + height; ++y) {
            put(y, column - 1, 186);
            put(y, column + width, 185);
        }
        if (width != 0) {
            for (int x = column; x < column + width; ++x) {
                put(row - 1, x, 205);
                put(row + height, x, 206);
            }
            put(row - 1, column - 1, corners[0]);
            put(row - 1, column + width, corners[1]);
            put(row + height, column - 1, corners[3]);
            put(row + height, column + width, corners[2]);
        }
    }
    ShowMouse();
}

// Draws five growing frames around the centre, then the exact one. Each step adds a eleventh of
// the size on either side: for row 6 and height 9, step 1 has row 9 and height 1, step 5 row 6 and
// height 8. The pauses add up to 250 ms.
void ZoomFrame(int row, int column, int height, int width, uint8_t attribute, int style) {
    const float sh = static_cast<float>(height) / 11.0f, sw = static_cast<float>(width) / 11.0f;
    const float cr = static_cast<float>(row) + static_cast<float>(height) / 2.0f;
    const float cc = static_cast<float>(column) + static_cast<float>(width) / 2.0f;
    // Going through a 32-bit integer keeps the conversion defined for small negative values, which
    // then lose all but their low byte.
    auto low = [](double v) { return static_cast<uint8_t>(static_cast<int32_t>(std::trunc(v))); };
    for (int i = 1; i <= 5; ++i) {
        uint8_t y = low(double{cr} - i * double{sh}), h = low(2.0 * i * double{sh});
        uint8_t x = low(double{cc} - i * double{sw}), w = low(2.0 * i * double{sw});
        DrawFrame(y, x, h, w, attribute, style, ' ');
        BiosWait(50);
    }
    DrawFrame(row, column, height, width, attribute, style, ' ');
}

// Records the geometry and a copy of the title; nothing is drawn until one of the Show functions
// runs.
void DefineWindow(int slot, int top, int left, int bottom, int right, std::string_view title) {
    if (slot != 1) return;
    WindowSlot& w = g_screen.slot;
    w.top = static_cast<int16_t>(top);
    w.left = static_cast<int16_t>(left);
    w.bottom = static_cast<int16_t>(bottom);
    w.right = static_cast<int16_t>(right);
    w.title = Text(title.substr(0, 255));
}

void ShowDialogWindow(int slot) { ShowWindow(slot, kDialog); }
void ShowPlainWindow(int slot) { ShowWindow(slot, kPlain); }
void ShowInfoWindow(int slot) { ShowWindow(slot, kInfo); }
void ShowAlertWindow(int slot) { ShowWindow(slot, kAlert); }

void CloseWindow(int slot) {
    // The copy is kept after closing, so another close paints the same screen again.
    if (slot == 1 && g_screen.slot.hasCopy) RestoreScreenBlock(1, 1, 80, 25, g_screen.slot.saved);
}

void ResetScreen() { g_screen = ScreenModule{}; }

// Stores character and attribute alternately, row by row: 80 by 25 cells take 4000 bytes.
// RestoreScreenBlock must be given the same rectangle to put the cells back in place.
void SaveScreenBlock(int left, int top, int right, int bottom, std::span<uint8_t> buffer) {
    HideMouse();
    size_t at = 0;
    uint16_t seg = Toolkit().screenBase;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right && at + 1 < buffer.size(); ++x) {
            uint16_t offset = CellOffset(y, x);
            buffer[at++] = PeekByte(seg, offset);
            buffer[at++] = PeekByte(seg, static_cast<uint16_t>(offset + 1));
        }
    ShowMouse();
}

void RestoreScreenBlock(int left, int top, int right, int bottom, std::span<const uint8_t> buffer) {
    HideMouse();
    size_t at = 0;
    uint16_t seg = Toolkit().screenBase;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right && at + 1 < buffer.size(); ++x, at += 2)
            PokeCell(seg, CellOffset(y, x), buffer[at], buffer[at + 1]);
    ShowMouse();
}

void SaveScreenRow(int row, std::span<uint8_t, 160> buffer) {
    auto base = static_cast<uint16_t>((row - 1) * 160);
    for (uint16_t i = 0; i < 160; ++i) buffer[i] = PeekByte(Toolkit().directVideoBase, static_cast<uint16_t>(base + i));
}

void RestoreScreenRow(int row, std::span<const uint8_t, 160> buffer) {
    auto base = static_cast<uint16_t>((row - 1) * 160);
    for (uint16_t i = 0; i < 160; i += 2)
        PokeCell(Toolkit().directVideoBase, static_cast<uint16_t>(base + i), buffer[i], buffer[i + 1]);
}

void SetCursorShape(uint16_t shape) {
    platform::SetCursorScanLines(static_cast<uint8_t>(shape % 16), static_cast<uint8_t>(shape / 16));
    // Column 81 is just past the visible line, which keeps the cursor out of sight in mode 7.
    if (shape == Toolkit().cursorHidden && Toolkit().biosVideoMode == 7) PlaceCursor(1, 81);
}

void PlaceCursor(int row, int column) {
    platform::SetCursorPosition(static_cast<uint8_t>(row - 1), static_cast<uint8_t>(column - 1));
}

void PlaceTextCursor(int column, int row) {
    namespace console = platform::console;
    if (row < 26) {
        console::GotoXY(static_cast<uint8_t>(column), static_cast<uint8_t>(row));
    } else if (console::LastMode() == 259) {
        // Read before the next call, which overwrites cursorKind, so that the caller's shape can
        // be restored.
        uint8_t kind = Toolkit().cursorKind;
        SetCursorKind(2);
        console::GotoXY(static_cast<uint8_t>(column), 25);
        // Rows below 25 are reached by line feeds from row 25: row 28 takes three.
        for (int i = 0; i < row - 25; ++i) console::WriteChar(10);
        SetCursorKind(kind);
    }
}

void BiosWait(double milliseconds) {
    // Rounded to the nearest microsecond, ties to even, as a 32-bit count.
    auto micros = static_cast<uint32_t>(static_cast<int64_t>(std::nearbyint(milliseconds * 1000.0)));
    platform::WaitMicros(micros);
}

}  // namespace toolkit
