/*
 * Detects the display hardware, sets up the toolkit's single shared state and controls blinking
 * and the cursor shape. DetectVideo derives an adapter kind, a font class and from them the screen
 * size; ToolkitInit then loads glyphs, chooses video segments, starts the mouse and exit handlers
 * and saves the starting screen. InitMouse takes its range from the detected size, so a detection
 * made after ToolkitInit leaves the mouse on the old one.
 */
#include "toolkit/Startup.h"

#include <cstring>

#include "BuildSettings.h"
#include "platform/Console.h"
#include "platform/Platform.h"
#include "platform/Runtime.h"
#include "platform/Video.h"
#include "toolkit/Clock.h"
#include "toolkit/Descrambler.h"
#include "toolkit/Elapsed.h"
#include "toolkit/ExitHandler.h"
#include "toolkit/Mouse.h"
#include "toolkit/Screen.h"

namespace toolkit {
namespace {

ToolkitState g_state;

// Each byte of lines is one pixel row, top to bottom, with the highest bit at the left: 0xE0 sets
// the three leftmost pixels, 0x07 the three rightmost.
struct CustomGlyph {
    uint8_t code;
    uint8_t lines[16];
    const char* lookalike;  // how a terminal without loadable fonts shows it
};

// Six display letters (B, R, E, V, A, L) in a bold serif face, each design
// row doubled; then the thin frame that hugs the outer edges of box cells.
constexpr CustomGlyph kCustomGlyphTable[16] = {
    {140, {0xFC, 0xFC, 0x66, 0x66, 0x66, 0x66, 0x7C, 0x7C, 0x66, 0x66, 0x66, 0x66, 0xFC, 0xFC, 0, 0}, "𝐁"},
    {141, {0xFC, 0xFC, 0x66, 0x66, 0x66, 0x66, 0x7C, 0x7C, 0x6C, 0x6C, 0x66, 0x66, 0xE7, 0xE7, 0, 0}, "𝐑"},
    {142, {0xFE, 0xFE, 0x62, 0x62, 0x68, 0x68, 0x78, 0x78, 0x68, 0x68, 0x62, 0x62, 0xFE, 0xFE, 0, 0}, "𝐄"},
    {143, {0xE7, 0xE7, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x3C, 0x3C, 0x3C, 0x3C, 0x18, 0x18, 0, 0}, "𝐕"},
    {144, {0x18, 0x18, 0x3C, 0x3C, 0x66, 0x66, 0x66, 0x66, 0x7E, 0x7E, 0x66, 0x66, 0xE7, 0xE7, 0, 0}, "𝐀"},
    {145, {0xF0, 0xF0, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x62, 0x62, 0x66, 0x66, 0xFE, 0xFE, 0, 0}, "𝐋"},
    {185, {0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07}, "▕"},
    {186, {0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0}, "▏"},
    {187, {0xFF, 0xFF, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07}, "🭾"},
    {188, {0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0xFF, 0xFF}, "🭿"},
    {200, {0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xFF, 0xFF}, "🭼"},
    {201, {0xFF, 0xFF, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0}, "🭽"},
    {202, {0xFF, 0xFF, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE3, 0xE3, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xFF, 0xFF}, "⊏"},
    {203, {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFC, 0xFC, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF}, "≡"},
    {205, {0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "▔"},
    {206, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}, "▁"},
};

// 77 characters, stored scrambled like every text of the toolkit's own.
constexpr auto kStoredVersionLine =
    Scramble("ZORVANDEL 8.20 Textbildschirm-Bibliothek f\u00fcr Brevalor (c) Brevalor-Entwickler", settings::kSeedVersionLine);
// Stops the build if an edit changes the length of the text.
static_assert(kStoredVersionLine.length == 77);

// Rows of text by adapter kind (0..8) and font class (0..2). 0xFFFF marks a combination without a
// row count.
constexpr uint16_t kRowsTable[9][3] = {
    {25, 25, 25},
    {0xFFFF, 25, 0xFFFF},
    {25, 0xFFFF, 0xFFFF},
    {43, 25, 0xFFFF},
    {43, 25, 0xFFFF},
    {50, 28, 25},
    {50, 28, 25},
    {0xFFFF, 0xFFFF, 25},
    {0xFFFF, 0xFFFF, 25},
};

// The numbering is not in step with the codes: 4 stays 4, but 5 becomes 3. Unlisted codes are
// treated as kind 2.
uint8_t AdapterKindFromDisplayCode(uint8_t code) {
    switch (code) {
        case 0: return 0;
        case 1: return 1;
        case 2: return 2;
        case 4: return 4;
        case 5: return 3;
        case 7: return 5;
        case 8: return 6;
        case 0x0A: case 0x0C: return 8;
        case 0x0B: return 7;
        default: return 2;
    }
}

}  // namespace

ToolkitState& Toolkit() { return g_state; }

void ResetToolkit() { g_state = ToolkitState{}; }

// Kind 5 with class 1 gives 28. The low byte of a 0xFFFF entry is 255, the same answer as for
// arguments outside the table, so callers see one value for "no row count".
uint8_t RowsFor(uint8_t adapterKind, uint8_t fontClass) {
    if (adapterKind > 8 || fontClass > 2) return 255;
    return static_cast<uint8_t>(kRowsTable[adapterKind][fontClass] & 0xFF);
}

void DetectVideo() {
    ToolkitState& s = g_state;
    uint8_t bl = 0, bh = 0;
    // The probes run from the newest interface to the oldest. The display combination call returns
    // 0x1A when the BIOS supports it; otherwise the EGA query is tried, and last the display bits
    // of the equipment word.
    if (platform::DisplayCombination(bl) == 0x1A) {
        s.adapterKind = AdapterKindFromDisplayCode(bl);
    } else if (platform::EgaInformation(bh)) {
        s.adapterKind = bh == 0 ? 4 : 3;
    } else {
        switch ((platform::EquipmentWord() >> 4) & 3) {
            case 1: case 2: s.adapterKind = 2; break;
            case 3: s.adapterKind = 1; break;
            default: s.adapterKind = 0; break;
        }
    }
    switch (s.adapterKind) {
        case 2: s.fontClass = 0; break;
        case 1: s.fontClass = 1; break;
        case 7: case 8: s.fontClass = 2; break;
        case 3: case 4: case 5: case 6: {
            uint8_t height = platform::FontHeight();
            // With kinds 5 and 6, a font height of 8 leads to 50 rows, 14 to 28 and others to 25.
            s.fontClass = height == 8 ? 0 : height == 14 ? 1 : 2;
            break;
        }
        default: s.fontClass = 2; break;  // no display: every class gives 25 rows
    }
    s.videoColumns = platform::ScreenColumns();
    s.videoRows = RowsFor(s.adapterKind, s.fontClass);
}

// The order matters: the segments must be known before anything draws or copies, and the display
// flags before SetBlinkMode chooses its path.
void ToolkitInit() {
    namespace console = platform::console;
    ToolkitState& s = g_state;
    for (const CustomGlyph& g : kCustomGlyphTable) platform::LoadUserGlyph(g.code, g.lines, g.lookalike);
    platform::SetCursorScanLines(0x26, 0x07);

    s.biosVideoMode = platform::BiosVideoMode();
    // Modes 2, 3 and 7 are the BIOS text modes with 80 columns, which the fixed 160-byte row
    // stride depends on.
    if (s.biosVideoMode != 2 && s.biosVideoMode != 3 && s.biosVideoMode != 7) {
        console::WriteLn("Wrong video mode");
        platform::Halt(0);
    }
    if (s.biosVideoMode == 7) {
        s.cursorUnderline = 0xCB, s.cursorHalf = 0xC6, s.cursorBlock = 0xC1;
        s.videoSegment = 0xB000;
    } else {
        s.cursorUnderline = 0x76, s.cursorHalf = 0x74, s.cursorBlock = 0x71;
        s.videoSegment = 0xB800;
    }
    s.cursorHidden = 0x01;
    s.screenBase = console::LastMode() == 7 ? 0xB000 : 0xB800;

    InitMouse();
    s.versionLine = kStoredVersionLine.Copy();
    // Works in place on the copy and needs the seed the text was scrambled with; another one would
    // give garbage.
    Descramble(s.versionLine, settings::kSeedVersionLine);
    SetMouseGraphicsCursor(1, 1, ArrowCursorMasks);

    InstallMouseExitHandler();
    s.toolkitReady = true;
    InstallToolkitExitHandler();

    s.savedTextAttr = console::TextAttr();
    s.clockColumn = 0, s.clockRow = 2, s.clockFormat = 'N';
    s.dateColumn = 0, s.dateRow = 2, s.dateFormat = ' ';
    s.buildDate = "2000-02-25";
    s.buildTime = "15:41";
    SetCursorKind(1);

    // Bits 4 and 5 of the equipment word name the initial display: 3 is monochrome, 2 is colour
    // with 80 columns. Other values follow the segment chosen from the video mode.
    switch ((platform::EquipmentWord() >> 4) & 3) {
        case 3: s.colourDisplay = false, s.directVideoBase = 0xB000; break;
        case 2: s.colourDisplay = true, s.directVideoBase = 0xB800; break;
        default: s.colourDisplay = true, s.directVideoBase = s.videoSegment; break;
    }
    uint8_t bh = 0;
    // Must precede SetBlinkMode, which reads this flag.
    s.egaPresent = platform::EgaInformation(bh);
    SetBlinkMode(true);
    s.blinkEnabled = true;
    ShowClock(0, 1, 'N');
    ShowDate(0, 1, 'N');
    PackedNow(s.startStamp);
    s.savedCursorX = console::WhereX();
    s.savedCursorY = console::WhereY();
    SaveScreenBlock(1, 1, 80, 25, s.startScreen);
}

// Without an EGA, the whole mode control register is written, because it cannot be read back to
// change one bit. Bit 5 enables blinking: console mode 3 sends 0x29 for on and 0x09 for off. The
// function does not update blinkEnabled; that is up to the caller.
void SetBlinkMode(bool on) {
    if (g_state.egaPresent) {
        platform::SetBlinkBit(on);
        return;
    }
    uint16_t port;
    uint8_t value;
    if (g_state.colourDisplay) {
        static constexpr uint8_t kModeControl[4] = {0x0C, 0x08, 0x0D, 0x09};
        uint16_t mode = platform::console::LastMode();
        // The table covers modes 0 to 3; for higher ones the hardware is left alone.
        if (mode > 3) return;
        port = 0x3D8;
        value = kModeControl[mode];
    } else {
        port = 0x3B8;
        value = 0x09;
    }
    if (on) value |= 0x20;
    platform::OutPort(port, value);
}

// Kind 2 sets bit 5 of the start line, which turns the cursor off; PlaceTextCursor uses that while
// it moves. An unknown kind changes neither the cursor nor cursorKind.
void SetCursorKind(uint8_t kind) {
    static constexpr uint8_t kLines[4][2] = {{0x00, 0x07}, {0x06, 0x07}, {0x20, 0x00}, {0x04, 0x07}};
    if (kind > 3) return;
    platform::SetCursorScanLines(kLines[kind][0], kLines[kind][1]);
    g_state.cursorKind = kind;
}

bool RunningUnderWindows() {
    uint16_t ax = 0x160A, bx = 0;
    platform::WindowsMultiplex(ax, bx);
    // Windows answers this call with ax = 0 and its version in bx, so the class is 1 or 2 and the
    // result true. If nobody answers, ax is still 0x160A, its low byte is 0x0A, and the result is
    // false.
    uint8_t versionClass = ax == 0 ? (bx < 0x0395 ? 1 : 2) : static_cast<uint8_t>(ax & 0xFF);
    return versionClass != 0x0A;
}

}  // namespace toolkit
