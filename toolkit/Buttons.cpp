#include "toolkit/Buttons.h"

#include <array>

#include "platform/Console.h"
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

int16_t ChoiceLoop(int count, const Variant& v) {
    namespace console = platform::console;
    // The table has five entries; a loop over none of them could never end.
    if (count < 1) count = 1;
    if (count > 5) count = 5;
    SetBlinkMode(false);
    int current = 1;
    bool finished = false, byMouse = false, escape = false;
    while (console::KeyPressed()) console::ReadKey();
    DrawAll(count, current, v);

    std::array<uint8_t, 160> row25{};
    int passes = 0;
    while (!finished) {
        bool event = false;
        uint8_t cursorX = console::WhereX(), cursorY = console::WhereY();
        SaveScreenRow(25, row25);
        bool row25Replaced = false;
        while (!event) {
            if (ShiftKeyDown('A') && !InfoHint().empty()) {
                ShowStatusBox();
            } else if (ShiftKeyDown('C') && !Toolkit().versionLine.empty()) {
                HideMouse();
                WriteDirect(1, 25, 0x4F, PadText(Toolkit().versionLine, 80));
                ShowMouse();
                while (ShiftKeyDown('C')) {
                }
                console::GotoXY(cursorX, cursorY);
                row25Replaced = true;
                // Row 25 comes back at the start of the next pass, before a
                // key typed while Ctrl was held can end the loop.
                continue;
            } else if (row25Replaced) {
                HideMouse();
                RestoreScreenRow(25, row25);
                ShowMouse();
                console::GotoXY(cursorX, cursorY);
                row25Replaced = false;
            }

            if (Toolkit().clockColumn > 0) {
                if (++passes > 200) {
                    ShowClock(Toolkit().clockColumn, Toolkit().clockRow, Toolkit().clockFormat);
                    passes = 0;
                }
                PlaceTextCursor(cursorX, cursorY);
            }

            if (console::KeyPressed()) {
                uint8_t key = console::ReadKey();
                event = true;
                byMouse = false;
                if (key == 0) {
                    key = console::ReadKey();
                    if (key == 72 || key == 75) --current;
                    if (key == 77 || key == 80) ++current;
                } else if (key == 9) {
                    ++current;
                } else if (key == 13 || key == 32) {
                    finished = true;
                } else if (key == 27) {
                    finished = escape = true;
                } else {
                    event = false;
                    for (int i = 1; i <= count; ++i)
                        if (g_buttons.table[i].hotKey == UpCase(key)) {
                            current = i;
                            event = finished = true;
                            break;
                        }
                }
            }

            if (MouseButtonDown()) {
                uint16_t mx = MouseX(), my = MouseY();
                for (int i = 1; i <= count; ++i) {
                    const Button& b = g_buttons.table[i];
                    if (!Inside(b, mx, my)) continue;
                    for (int k = 1; k <= count; ++k) DrawLabel(g_buttons.table[k], 0, kNormal, kNormalMark);
                    DrawPressed(b, v.clickBottom, v.clickCell);
                    while (MouseButtonDown()) {
                    }
                    for (int k = 1; k <= count; ++k)
                        if (k != i) DrawNormal(g_buttons.table[k], v);
                    if (Inside(b, MouseX(), MouseY())) {
                        event = finished = byMouse = true;
                        escape = false;
                    }
                    current = i;
                    console::Delay(75);
                    DrawLabel(b, 0, kFocused, kFocusedMark);
                    DrawShadows(b, v);
                    break;
                }
            }
        }
        if (current < 1) current = count;
        if (current > count) current = 1;
        DrawAll(count, current, v);
    }

    if (escape) return 255;
    if (!byMouse) {
        const Button& b = g_buttons.table[current];
        DrawPressed(b, v.keyBlank, v.keyBlank);
        console::Delay(250);
        DrawShadows(b, v);
        DrawLabel(b, 0, kFocused, kFocusedMark);
        console::Delay(150);
    }
    return static_cast<int16_t>(current);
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

int16_t RunButtons(int count) { return ChoiceLoop(count, kDialogVariant); }
int16_t RunAlertButtons(int count) { return ChoiceLoop(count, kAlertVariant); }
int16_t RunInfoButtons(int count) { return ChoiceLoop(count, kInfoVariant); }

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
