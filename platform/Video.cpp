/*
 * Models a text-mode display in memory: two pages, a cursor, the blink switch, loaded glyphs and a
 * log of port writes. Nothing is drawn here: text goes in through the pointer from VideoMemory,
 * and VisiblePage picks the page to show from the current BIOS mode. All functions share one state
 * object without a lock.
 */
#include "platform/Video.h"

#include <cstring>

#include "platform/Platform.h"

namespace platform {
namespace {

struct VideoState {
    uint8_t colourPage[kPageBytes];
    uint8_t monoPage[kPageBytes];
    uint8_t cursorStart = 6, cursorEnd = 7;
    uint8_t cursorRow = 0, cursorColumn = 0;
    bool blink = true;
    std::array<std::array<uint8_t, 16>, 256> glyphs{};
    std::array<bool, 256> glyphLoaded{};
    std::array<std::string, 256> lookalikes;
    int glyphLoads = 0;
    std::vector<PortWrite> ports;

    VideoState() { ClearPages(); }
    // Each cell is two bytes, the character at the even offset and its attribute at the odd one.
    void ClearPages() {
        for (int i = 0; i < kPageBytes; i += 2) {
            colourPage[i] = monoPage[i] = ' ';
            colourPage[i + 1] = monoPage[i + 1] = 0x07;
        }
    }
};

// Built on first use, so a call during static initialisation elsewhere finds the pages already
// blanked.
VideoState& V() {
    static VideoState state;
    return state;
}

}  // namespace

uint8_t* VideoMemory(uint16_t segment) {
    return segment == kMonoSegment ? V().monoPage : V().colourPage;
}

// Worked out anew at each call, so a page pointer kept across a mode change may no longer be the
// visible one.
uint16_t VisibleSegment() { return BiosVideoMode() == 7 ? kMonoSegment : kColourSegment; }

const uint8_t* VisiblePage() { return VideoMemory(VisibleSegment()); }

void SetCursorScanLines(uint8_t ch, uint8_t cl) {
    V().cursorStart = ch;
    V().cursorEnd = cl;
}
uint8_t CursorStartLine() { return V().cursorStart; }
uint8_t CursorEndLine() { return V().cursorEnd; }
bool CursorVisible() {
    // Bit 5 of the start line switches the cursor off; a start line below
    // the end line shows nothing on EGA and VGA either.
    return (V().cursorStart & 0x20) == 0 && (V().cursorStart & 0x1F) <= (V().cursorEnd & 0x1F);
}

void SetCursorPosition(uint8_t row, uint8_t column) {
    V().cursorRow = row;
    V().cursorColumn = column;
}
uint8_t CursorRow() { return V().cursorRow; }
uint8_t CursorColumn() { return V().cursorColumn; }

void SetBlinkBit(bool blink) { V().blink = blink; }

// Every write is logged, whatever the port; 29h sent to 3D8h turns blinking on, 09h turns it off.
void OutPort(uint16_t port, uint8_t value) {
    V().ports.push_back({port, value});
    if (port == 0x3D8 || port == 0x3B8) V().blink = (value & 0x20) != 0;
}

bool BlinkOn() { return V().blink; }

void LoadUserGlyph(uint8_t code, const uint8_t bitmap[16], std::string_view lookalike) {
    std::memcpy(V().glyphs[code].data(), bitmap, 16);
    V().lookalikes[code] = lookalike;
    V().glyphLoaded[code] = true;
    ++V().glyphLoads;
}
bool GlyphLoaded(uint8_t code) { return V().glyphLoaded[code]; }
const std::array<uint8_t, 16>& Glyph(uint8_t code) { return V().glyphs[code]; }
// The view points into the stored string, so loading this code again or ResetVideo invalidates it.
std::string_view GlyphLookalike(uint8_t code) {
    return V().glyphLoaded[code] ? std::string_view(V().lookalikes[code]) : std::string_view();
}

const std::vector<PortWrite>& PortWrites() { return V().ports; }
int GlyphLoads() { return V().glyphLoads; }

// Pages are refilled in place, so pointers from VideoMemory stay valid.
void ResetVideo() {
    VideoState& v = V();
    v.ClearPages();
    v.cursorStart = 6;
    v.cursorEnd = 7;
    v.cursorRow = v.cursorColumn = 0;
    v.blink = true;
    v.glyphLoaded.fill(false);
    for (auto& l : v.lookalikes) l.clear();
    v.glyphLoads = 0;
    v.ports.clear();
}

}  // namespace platform
