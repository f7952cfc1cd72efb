#include "toolkit/LineEditor.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "platform/Console.h"
#include "platform/Input.h"
#include "platform/files/Wipe.h"
#include "toolkit/Elapsed.h"
#include "toolkit/Mouse.h"
#include "toolkit/Screen.h"
#include "toolkit/Startup.h"

namespace toolkit {
namespace {

namespace console = platform::console;

constexpr uint16_t kInsertShape = 116, kOverwriteShape = 118;
constexpr uint8_t kFieldAttr = 0x0F, kPasswordBracketAttr = 0x9F;
// A text variable holds at most this many characters.
constexpr size_t kTextRoom = 255;

constexpr uint8_t kBackspace = 8, kEnter = 13, kEsc = 27;
constexpr uint8_t kLeft = 75, kRight = 77, kInsert = 82, kDel = 83;

// One call's field and editing state.  text is the caller's string; len is
// always text.size(), pos the 1-based cursor index.
struct Edit {
    std::string& text;
    int x, y, m;
    bool password;
    uint8_t bracketAttr;  // EditLine's brackets, through the console
    bool insert;
    int pos = 1;
};

int Len(const Edit& e) { return static_cast<int>(e.text.size()); }

// text := initial, kept in a block with room for 255 characters so that
// typing never moves a password to a new block and leaves it in the old
// one.  initial may view text itself (the program edits SourcePath with
// SourcePath as the starting text).
void TakeInitial(std::string& text, std::string_view initial) {
    initial = initial.substr(0, kTextRoom);
    const std::less_equal<const char*> le;
    const bool inside = !initial.empty() && le(text.data(), initial.data()) &&
                        le(initial.data() + initial.size(), text.data() + text.size());
    if (inside) std::memmove(text.data(), initial.data(), initial.size());
    platform::files::WipeString(text, inside ? initial.size() : 0);
    if (text.capacity() < kTextRoom) {
        std::string roomy;
        roomy.reserve(kTextRoom);
        roomy.assign(text);
        platform::files::WipeString(text, 0);
        text.swap(roomy);  // roomy frees the old, wiped block
    }
    if (!inside) text.assign(initial);
}

// The console cell that field column `column` of row `row` falls on when the
// text wraps at the window's right edge, over as many rows as it needs.
// False when that cell lies outside the window.
bool CellOf(int column, int row, uint8_t& cx, uint8_t& cy) {
    uint8_t x1, y1, x2, y2;
    console::WindowBounds(x1, y1, x2, y2);
    const int width = x2 - x1 + 1, height = y2 - y1 + 1;
    int k = column - 1;
    int rows = k >= 0 ? k / width : -((width - 1 - k) / width);
    int c = k - rows * width + 1, r = row + rows;
    if (r < 1 || r > height) return false;
    cx = static_cast<uint8_t>(c);
    cy = static_cast<uint8_t>(r);
    return true;
}

bool GotoCell(int column, int row) {
    uint8_t cx, cy;
    if (!CellOf(column, row, cx, cy)) return false;
    console::GotoXY(cx, cy);
    return true;
}

void PlaceCursor(const Edit& e) { GotoCell(e.x + e.pos - 1, e.y); }

void DrawBracket(const Edit& e, char bracket, int column) {
    uint8_t cx, cy;
    if (!CellOf(column, e.y, cx, cy)) return;
    if (e.password) {
        // WriteAt takes screen coordinates; the field's are the console's.
        uint8_t x1, y1, x2, y2;
        console::WindowBounds(x1, y1, x2, y2);
        WriteAt(y1 + cy - 1, x1 + cx - 1, kPasswordBracketAttr, std::string_view(&bracket, 1));
        return;
    }
    const uint8_t attr = console::TextAttr();
    console::SetTextAttr(e.bracketAttr);
    console::GotoXY(cx, cy);
    console::WriteChar(static_cast<uint8_t>(bracket));
    console::SetTextAttr(attr);
}

// After `written` cells from the field's start: a dot or a cleared
// over-long text that fell on the closing bracket puts the bracket back.
void KeepClosingBracket(const Edit& e, int written) {
    if (written > e.m && Len(e) <= e.m) DrawBracket(e, ']', e.x + e.m);
}

void WriteDots(int count) {
    for (int i = 0; i < count; ++i) console::WriteChar('.');
}

// The whole text from the field's start, "*" for each character of a
// password; then, after Del and Backspace, one dot over the cell it left.
void Redraw(const Edit& e, bool trailingDot) {
    if (!GotoCell(e.x, e.y)) return;
    if (e.password)
        for (int i = 0; i < Len(e); ++i) console::WriteChar('*');
    else
        console::Write(e.text);
    if (trailingDot) WriteDots(1);
    KeepClosingBracket(e, Len(e) + (trailingDot ? 1 : 0));
}

void SetShape(bool insert) { SetCursorShape(insert ? kInsertShape : kOverwriteShape); }

void Backspace(Edit& e) {
    std::string& t = e.text;
    const int len = Len(e);
    const int i = e.pos >= e.m || e.pos == len ? e.pos : e.pos - 1;
    // Cell m of a text one short of m lies past its end: nothing to blank.
    if (i <= len) t[i - 1] = ' ';
    if (e.pos >= len) t.pop_back();
    Redraw(e, true);
    --e.pos;
    PlaceCursor(e);
}

void Type(Edit& e, char c) {
    std::string& t = e.text;
    const int len = Len(e);
    if (e.insert) {
        // Characters pos .. m - 1 move one place right; the one at m is lost.
        if (len < e.m) t.push_back(c);
        for (int i = len < e.m ? len : e.m - 1; i >= e.pos; --i) t[i] = t[i - 1];
        t[e.pos - 1] = c;
    } else if (e.pos > len) {
        t.push_back(c);
    } else {
        t[e.pos - 1] = c;
    }
    if (e.pos < e.m) ++e.pos;
    Redraw(e, false);
    PlaceCursor(e);
}

void Clear(Edit& e) {
    const int shown = Len(e);
    if (GotoCell(e.x, e.y)) WriteDots(shown);
    platform::files::WipeString(e.text, 0);
    e.pos = 1;
    KeepClosingBracket(e, shown);
    GotoCell(e.x, e.y);
}

void ExtendedKey(Edit& e, uint8_t scan) {
    const int len = Len(e);
    switch (scan) {
        case kLeft:
            if (e.pos >= 2) {
                --e.pos;
                PlaceCursor(e);
            }
            break;
        case kRight:
            if (e.pos <= len && e.pos < e.m) {
                ++e.pos;
                PlaceCursor(e);
            }
            break;
        case kInsert:
            e.insert = !e.insert;
            SetShape(e.insert);
            break;
        case kDel:
            if (e.pos <= len && len > 0) {
                e.text.erase(static_cast<size_t>(e.pos - 1), 1);
                Redraw(e, true);
                PlaceCursor(e);
            }
            break;
        default:
            break;
    }
}

// Handles one key; false for Enter, which ends the editor.
bool HandleKey(Edit& e, uint8_t key, uint8_t scan) {
    if (key == 0) {
        ExtendedKey(e, scan);
    } else if (key == kEnter) {
        return false;
    } else if (key == kBackspace) {
        if (e.pos >= 2) Backspace(e);
    } else if (key == kEsc) {
        Clear(e);
    } else if (key >= 32 && key <= 126) {
        Type(e, static_cast<char>(key));
    }
    return true;
}

void Run(Edit& e, std::string_view initial, int32_t limit, bool limitOn) {
    // EditLine keeps the pointer off the field while drawing; the password
    // field leaves it alone.
    const bool hidesMouse = !e.password;
    if (hidesMouse) HideMouse();
    e.m = std::clamp(e.m, 1, static_cast<int>(kTextRoom));
    TakeInitial(e.text, initial);
    e.pos = std::min(Len(e) + 1, e.m);
    while (console::KeyPressed()) console::ReadKey();
    SetShape(e.insert);
    DrawBracket(e, '[', e.x - 1);
    DrawBracket(e, ']', e.x + e.m);
    if (!e.password) console::SetTextAttr(kFieldAttr);
    if (GotoCell(e.x, e.y)) WriteDots(e.m);
    Redraw(e, false);
    PlaceCursor(e);
    if (hidesMouse) ShowMouse();
    uint32_t stamp = 0;
    if (limitOn) PackedNow(stamp);

    for (bool editing = true; editing;) {
        uint8_t key = 0, scan = 0, afterEsc = 0;
        for (;;) {
            const bool waiting = console::KeyPressed();
            // The whole key, so that no scan code is left behind when the
            // time limit replaces it.
            if (waiting) {
                afterEsc = platform::NextKeyAfterEsc();
                key = console::ReadKey();
                if (key == 0) scan = console::ReadKey();
            }
            if (limitOn && ElapsedSeconds(stamp) > limit) {
                key = kEnter;
                afterEsc = 0;
                break;
            }
            if (waiting) break;
        }
        if (hidesMouse) HideMouse();
        // An Alt key that came as ESC and a character is most likely an Esc
        // typed just before the character (the terminal cannot tell the
        // two apart, nor tmux within its escape-time); a field has no use
        // for Alt, so it takes both.
        if (afterEsc) {
            HandleKey(e, kEsc, 0);
            editing = HandleKey(e, afterEsc, 0);
        } else {
            editing = HandleKey(e, key, scan);
        }
        if (hidesMouse) ShowMouse();
    }
    SetCursorShape(Toolkit().cursorHidden);
}

uint8_t BracketAttr(int colour) { return static_cast<uint8_t>(0x80 + (colour & 7) * 16 + (colour == 1 ? 15 : 0)); }

}  // namespace

void EditLine(int x, int y, int colour, std::string& text, std::string_view initial, int maxLength,
              int32_t limit, bool limitOn, bool insert) {
    Edit e{text, x, y, maxLength, false, BracketAttr(colour), insert};
    Run(e, initial, limit, limitOn);
}

void EditPassword(std::string& text, std::string_view initial, int maxLength, int32_t limit, bool limitOn,
                  bool insert) {
    Edit e{text, console::WhereX(), console::WhereY(), maxLength, true, 0, insert};
    Run(e, initial, limit, limitOn);
}

}  // namespace toolkit
