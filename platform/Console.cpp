/*
 * Emulates a text-mode console by writing character and attribute pairs into video memory, inside
 * a movable window. Window, attribute and mode live in one static state, which C() fills in on
 * first use; the cursor is held by the platform in absolute 0-based positions, and the public
 * calls convert to and from 1-based window positions. Output goes through WriteChar, which wraps,
 * and LineFeed, which scrolls.
 */
#include "platform/Console.h"

#include "platform/Input.h"
#include "platform/Platform.h"
#include "platform/Video.h"

namespace platform::console {
namespace {

struct ConsoleState {
    bool started = false;
    uint16_t lastMode = 3;
    // Window, 0-based absolute columns and rows, inclusive.
    uint8_t left = 0, top = 0, right = 79, bottom = 24;
    uint8_t attr = 0x07;
    bool checkBreak = true;
};

ConsoleState& S() {
    static ConsoleState state;
    return state;
}

// Reads S() directly because C() calls this while still setting up; lastMode must be assigned by
// then.
uint8_t MaxRow() { return S().lastMode >= 256 ? kPageRows - 1 : 24; }

// The console takes its mode and window from the start facts the first time
// it is used, as the run time does when it starts.
ConsoleState& C() {
    ConsoleState& s = S();
    if (!s.started) {
        s.started = true;
        s.lastMode = ConsoleRecordedMode();
        s.left = s.top = 0;
        s.right = 79;
        s.bottom = MaxRow();
    }
    return s;
}

uint8_t* Page() { return VideoMemory(C().lastMode == 7 ? kMonoSegment : kColourSegment); }

void ScrollUp() {
    ConsoleState& s = C();
    uint8_t* page = Page();
    // Runs from the top down, so that each row is copied before it is overwritten. In a window one
    // row high nothing is copied and the row is just blanked.
    for (int row = s.top; row < s.bottom; ++row)
        for (int col = s.left; col <= s.right; ++col) {
            int to = (row * kPageColumns + col) * 2, from = to + kPageColumns * 2;
            page[to] = page[from];
            page[to + 1] = page[from + 1];
        }
    for (int col = s.left; col <= s.right; ++col) {
        int at = (s.bottom * kPageColumns + col) * 2;
        page[at] = ' ';
        page[at + 1] = s.attr;
    }
}

void LineFeed() {
    ConsoleState& s = C();
    // On the bottom row the text moves up and the cursor stays; a cursor below the window is
    // treated alike.
    if (CursorRow() >= s.bottom)
        ScrollUp();
    else
        SetCursorPosition(CursorRow() + 1, CursorColumn());
}

}  // namespace

uint8_t WhereX() { return static_cast<uint8_t>(CursorColumn() - C().left + 1); }
uint8_t WhereY() { return static_cast<uint8_t>(CursorRow() - C().top + 1); }

void GotoXY(uint8_t x, uint8_t y) {
    ConsoleState& s = C();
    int col = s.left + x - 1, row = s.top + y - 1;
    // A position outside the window is ignored and the cursor stays put. With left = 10, x = 5
    // gives column 14.
    if (x < 1 || y < 1 || col > s.right || row > s.bottom) return;
    SetCursorPosition(static_cast<uint8_t>(row), static_cast<uint8_t>(col));
}

uint8_t TextAttr() { return C().attr; }
void SetTextAttr(uint8_t attr) { C().attr = attr; }
void TextColor(uint8_t colour) {
    // The old bit 7 is dropped, so a colour below 16 clears it. From 0x17, colour 20 gives 0x14
    // and then, with bit 7, 0x94.
    uint8_t a = (C().attr & 0x70) | (colour & 0x0F);
    if (colour > 0x0F) a |= 0x80;
    C().attr = a;
}
// Keeps the foreground and bit 7; only the low three bits of colour count, so 9 acts as 1.
void TextBackground(uint8_t colour) { C().attr = static_cast<uint8_t>((C().attr & 0x8F) | ((colour & 0x07) << 4)); }

void Window(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2) {
    ConsoleState& s = C();
    if (x1 < 1 || y1 < 1 || x1 > x2 || y1 > y2 || x2 > 80 || y2 > MaxRow() + 1) return;
    s.left = x1 - 1;
    s.top = y1 - 1;
    s.right = x2 - 1;
    s.bottom = y2 - 1;
    // The cursor moves to the new window's top left corner, which keeps it inside the window; the
    // text stays as it is.
    SetCursorPosition(s.top, s.left);
}

void WindowBounds(uint8_t& x1, uint8_t& y1, uint8_t& x2, uint8_t& y2) {
    const ConsoleState& s = C();
    x1 = s.left + 1;
    y1 = s.top + 1;
    x2 = s.right + 1;
    y2 = s.bottom + 1;
}

void ClrScr() {
    ConsoleState& s = C();
    uint8_t* page = Page();
    for (int row = s.top; row <= s.bottom; ++row)
        for (int col = s.left; col <= s.right; ++col) {
            int at = (row * kPageColumns + col) * 2;
            page[at] = ' ';
            page[at + 1] = s.attr;
        }
    SetCursorPosition(s.top, s.left);
}

void WriteChar(uint8_t c) {
    ConsoleState& s = C();
    switch (c) {
        case 7:
            // Blocks the caller for the 0.2 seconds of the tone.
            Sound(800);
            WaitMicros(200000);
            NoSound();
            return;
        case 8:
            // Moves without erasing, and stops at the left edge instead of going up a row.
            if (CursorColumn() > s.left) SetCursorPosition(CursorRow(), CursorColumn() - 1);
            return;
        case 10:
            LineFeed();
            return;
        case 13:
            SetCursorPosition(CursorRow(), s.left);
            return;
        default:
            break;
    }
    uint8_t* page = Page();
    int at = (CursorRow() * kPageColumns + CursorColumn()) * 2;
    page[at] = c;
    page[at + 1] = s.attr;
    // Wraps as soon as the last column is filled, so a character in the bottom right cell scrolls
    // the window at once.
    if (CursorColumn() >= s.right) {
        SetCursorPosition(CursorRow(), s.left);
        LineFeed();
    } else {
        SetCursorPosition(CursorRow(), CursorColumn() + 1);
    }
}

void Write(std::string_view text) {
    for (char c : text) WriteChar(static_cast<uint8_t>(c));
}

void WriteLn(std::string_view text) {
    Write(text);
    // LineFeed keeps the column, so the return to the left edge needs its own character.
    WriteChar(13);
    WriteChar(10);
}

// Widened before multiplying, since 32 bits would overflow from 4294968 ms on.
void Delay(uint32_t ms) { WaitMicros(uint64_t{ms} * 1000); }
bool KeyPressed() { return KeyWaiting(); }
uint8_t ReadKey() { return ReadKeyByte(); }

void SetCheckBreak(bool on) { C().checkBreak = on; }
bool CheckBreak() { return C().checkBreak; }

uint16_t LastMode() { return C().lastMode; }

// Clears started too, so the next use takes the recorded mode and the full window again.
void Reset() { S() = ConsoleState{}; }

}  // namespace platform::console
