#include "toolkit/Buttons.h"

#include <array>

#include "platform/Console.h"
#include "platform/Input.h"
#include "toolkit/Clock.h"
#include "toolkit/Mouse.h"
#include "toolkit/Screen.h"
#include "toolkit/Startup.h"

namespace toolkit {
namespace {

struct Button {
    int16_t column = 0, row = 0;
    std::string label;
    char markLetter = ' ';
    char hotKey = ' ';
};

struct ButtonsModule {
    std::array<Button, 6> table;  // entries 1 to 5
    // Mouse buttons still reported down after the wait for their release
    // was given up: no new press until every button is up, in this loop or
    // the next one.
    uint16_t givenUp = 0;
};
ButtonsModule g_buttons;

struct Variant {
    uint8_t rightGlyph, rightAttr;
    uint8_t bottomGlyph, bottomAttr;
    uint8_t clickBottom, clickCell;
    uint8_t keyBlank;
};
constexpr Variant kDialogVariant{223, 0x09, 223, 0x90, 0x9F, 0x9F, 0x90};
constexpr Variant kAlertVariant{223, 0x04, 223, 0x40, 0x4F, 0x4F, 0x40};
constexpr Variant kInfoVariant{223, 0x0B, 220, 0x0B, 0xB0, 0xBF, 0xB0};

constexpr uint8_t kNormal = 0x70, kNormalMark = 0x74, kFocused = 0xF1, kFocusedMark = 0xF4;

std::string Glyph(uint8_t c) { return std::string(1, static_cast<char>(c)); }

// Position of the mark letter in the label, 1-based; 0 when absent.
int MarkPosition(const Button& b) {
    auto p = b.label.find(b.markLetter);
    return p == std::string::npos ? 0 : static_cast<int>(p) + 1;
}

void DrawLabel(const Button& b, int shift, uint8_t attr, uint8_t markAttr) {
    WriteAt(b.row, b.column + shift, attr, b.label);
    WriteAt(b.row, b.column + shift + MarkPosition(b) - 1, markAttr, std::string(1, b.markLetter));
}

void DrawShadows(const Button& b, const Variant& v) {
    int n = static_cast<int>(b.label.size());
    WriteAt(b.row, b.column + n, v.rightAttr, Glyph(v.rightGlyph));
    for (int j = 1; j <= n; ++j) WriteAt(b.row + 1, b.column + j, v.bottomAttr, Glyph(v.bottomGlyph));
}

void DrawNormal(const Button& b, const Variant& v) {
    DrawLabel(b, 0, kNormal, kNormalMark);
    DrawShadows(b, v);
}

void DrawAll(int count, int current, const Variant& v) {
    for (int i = 1; i <= count; ++i) DrawNormal(g_buttons.table[i], v);
    DrawLabel(g_buttons.table[current], 0, kFocused, kFocusedMark);
}

// The button pushed into its shadow by one column.
void DrawPressed(const Button& b, uint8_t bottomBlank, uint8_t cellBlank) {
    int n = static_cast<int>(b.label.size());
    for (int j = 1; j <= n; ++j) WriteAt(b.row + 1, b.column + j, bottomBlank, " ");
    WriteAt(b.row, b.column, cellBlank, " ");
    DrawLabel(b, 1, kFocused, kFocusedMark);
}

bool Inside(const Button& b, uint16_t mx, uint16_t my) {
    int n = static_cast<int>(b.label.size());
    int x = b.column, y = b.row;
    return mx >= (x - 1) * 8 && mx <= (x + n - 1) * 8 && my >= (y - 1) * 8 && my <= y * 8;
}

char UpCase(uint8_t c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); }

namespace console = platform::console;

// How a run of the choice loop stands.
enum class Outcome { Open, ChosenByKey, ChosenByMouse, Escaped };

struct ChoiceLoop {
    int count;
    const Variant& variant;
    int current = 1;
    Outcome outcome = Outcome::Open;
    // Where the console cursor stood and what row 25 held when the wait
    // for the latest event began; the Ctrl display puts both back.
    uint8_t cursorX = 1, cursorY = 1;
    std::array<uint8_t, 160> row25{};
    int clockPasses = 0;
};

void RememberPlace(ChoiceLoop& loop) {
    loop.cursorX = console::WhereX();
    loop.cursorY = console::WhereY();
    SaveScreenRow(25, loop.row25);
}

// The version line on row 25 while Ctrl is held.  Row 25 is back before
// this returns, so whatever comes next (a key typed meanwhile, Alt's status
// box) never meets the version line.
void ShowVersionLine(const ChoiceLoop& loop) {
    HideMouse();
    WriteDirect(1, 25, 0x4F, PadText(Toolkit().versionLine, 80));
    ShowMouse();
    while (ShiftKeyDown('C')) {
    }
    HideMouse();
    RestoreScreenRow(25, loop.row25);
    ShowMouse();
    console::GotoXY(loop.cursorX, loop.cursorY);
}

// The displays behind held keys: Alt's status box, else Ctrl's version
// line, each until its key is let go.
void ServeHeldKeys(const ChoiceLoop& loop) {
    if (ShiftKeyDown('A') && !InfoHint().empty())
        ShowStatusBox();
    else if (ShiftKeyDown('C') && !Toolkit().versionLine.empty())
        ShowVersionLine(loop);
}

void TickClock(ChoiceLoop& loop) {
    const ToolkitState& tk = Toolkit();
    if (tk.clockColumn <= 0) return;
    if (++loop.clockPasses > 200) {
        ShowClock(tk.clockColumn, tk.clockRow, tk.clockFormat);
        loop.clockPasses = 0;
    }
    PlaceTextCursor(loop.cursorX, loop.cursorY);
}

// A key from the buffer; true when it moved the focus or ended the loop.
// Pasted text never chooses: it is read and dropped.
bool TakeKey(ChoiceLoop& loop) {
    if (!console::KeyPressed()) return false;
    const bool pasted = platform::NextKeyPasted();
    uint8_t key = console::ReadKey();
    if (key == 0) {
        key = console::ReadKey();
        if (pasted) return false;
        if (key == 72 || key == 75) --loop.current;
        if (key == 77 || key == 80) ++loop.current;
        return true;  // any other extended key counts too, changing nothing
    }
    if (pasted) return false;
    switch (key) {
        case 9: ++loop.current; return true;
        case 13: case 32: loop.outcome = Outcome::ChosenByKey; return true;
        case 27: loop.outcome = Outcome::Escaped; return true;
        default: break;
    }
    for (int i = 1; i <= loop.count; ++i)
        if (g_buttons.table[i].hotKey == UpCase(key)) {
            loop.current = i;
            loop.outcome = Outcome::ChosenByKey;
            return true;
        }
    return false;
}

// The mouse buttons down that count as pressed: those of a given-up press
// stay out until every button is up.
uint16_t LiveButtons() {
    const uint16_t held = MouseButtonsHeld();
    if (held == 0) g_buttons.givenUp = 0;
    return held & ~g_buttons.givenUp;
}

// Waits until the pressed mouse button is let go; true then.  A release
// may never come (the focus went elsewhere mid-click, a report got lost):
// a key, a focus change or another mouse button's press or release gives
// the wait up, and false comes back, so that the loop never goes deaf.
bool WaitForRelease() {
    const uint16_t pressed = LiveButtons();
    const uint32_t focus = platform::FocusChanges();
    for (;;) {
        const uint16_t live = LiveButtons();
        if (live == 0) return true;
        if (live != pressed || console::KeyPressed() || platform::FocusChanges() != focus) {
            g_buttons.givenUp |= MouseButtonsHeld();
            return false;
        }
    }
}

// A press on button i, held until the mouse button is let go; chooses it
// when let go inside, else (or when the wait for the release was given up)
// only moves the focus to it.
bool PressWithMouse(ChoiceLoop& loop, int i) {
    const Button& b = g_buttons.table[i];
    for (int k = 1; k <= loop.count; ++k) DrawLabel(g_buttons.table[k], 0, kNormal, kNormalMark);
    DrawPressed(b, loop.variant.clickBottom, loop.variant.clickCell);
    const bool released = WaitForRelease();
    for (int k = 1; k <= loop.count; ++k)
        if (k != i) DrawNormal(g_buttons.table[k], loop.variant);
    const bool chosen = released && Inside(b, MouseX(), MouseY());
    if (chosen) loop.outcome = Outcome::ChosenByMouse;
    loop.current = i;
    console::Delay(75);
    DrawLabel(b, 0, kFocused, kFocusedMark);
    DrawShadows(b, loop.variant);
    return chosen;
}

bool TakeClick(ChoiceLoop& loop) {
    if (LiveButtons() == 0) return false;
    const uint16_t mx = MouseX(), my = MouseY();
    for (int i = 1; i <= loop.count; ++i)
        if (Inside(g_buttons.table[i], mx, my)) return PressWithMouse(loop, i);
    return false;  // outside every button
}

// Polls held keys, the clock, the keyboard and the mouse in turn, as fast
// as the machine runs, until something needs a redraw.
void WaitForEvent(ChoiceLoop& loop) {
    RememberPlace(loop);
    for (;;) {
        ServeHeldKeys(loop);
        TickClock(loop);
        const bool key = TakeKey(loop);
        const bool click = TakeClick(loop);  // in the same pass: a click can overrule a key
        if (key || click) return;
    }
}

// The chosen button pushed into its shadow and back, after a key.
void PlayKeyChoice(const ChoiceLoop& loop) {
    const Button& b = g_buttons.table[loop.current];
    DrawPressed(b, loop.variant.keyBlank, loop.variant.keyBlank);
    console::Delay(250);
    DrawShadows(b, loop.variant);
    DrawLabel(b, 0, kFocused, kFocusedMark);
    console::Delay(150);
}

int16_t RunChoiceLoop(int count, const Variant& variant) {
    // The table has five entries; a loop over none of them could never end.
    ChoiceLoop loop{count < 1 ? 1 : count > 5 ? 5 : count, variant};
    SetBlinkMode(false);
    while (console::KeyPressed()) console::ReadKey();  // nothing typed before counts
    DrawAll(loop.count, loop.current, variant);
    while (loop.outcome == Outcome::Open) {
        WaitForEvent(loop);
        if (loop.current < 1) loop.current = loop.count;
        if (loop.current > loop.count) loop.current = 1;
        DrawAll(loop.count, loop.current, variant);
    }
    switch (loop.outcome) {
        case Outcome::Escaped: return 255;
        case Outcome::ChosenByKey: PlayKeyChoice(loop); break;
        default: break;  // a mouse choice played its animation while held
    }
    return static_cast<int16_t>(loop.current);
}

}  // namespace

void DefineButton(int number, int row, int column, std::string_view label, char markLetter, char hotKey) {
    if (number < 1 || number > 5) return;
    Button& b = g_buttons.table[number];
    b.row = static_cast<int16_t>(row);
    b.column = static_cast<int16_t>(column);
    b.label = std::string(label.substr(0, 255));
    b.markLetter = markLetter;
    b.hotKey = hotKey;
}

int16_t RunButtons(int count) { return RunChoiceLoop(count, kDialogVariant); }
int16_t RunAlertButtons(int count) { return RunChoiceLoop(count, kAlertVariant); }
int16_t RunInfoButtons(int count) { return RunChoiceLoop(count, kInfoVariant); }

std::string PadText(std::string_view text, int width) {
    std::string s(text);
    if (static_cast<int>(s.size()) < width)
        s += Blanks(width - static_cast<int>(s.size()));
    else
        s.resize(static_cast<size_t>(width < 0 ? 0 : width));
    for (char& c : s)
        if (c == 0) c = ' ';
    return s;
}

std::string Blanks(int n) { return std::string(static_cast<size_t>(n < 0 ? 0 : n > 255 ? 255 : n), ' '); }

}  // namespace toolkit
