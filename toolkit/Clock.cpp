/*
 * Shift-key queries, writes straight into the text page, and the clock, date and number texts
 * built for display. Reads and writes of cells go through Toolkit().directVideoBase, while
 * ShowClock prints through the console and therefore puts back what it changes there. ShowClock
 * and ShowDate also store the text they built in g_clock, and the accessors hand out that last
 * reading without asking for the time again. The status box holds the program until Alt is let go
 * and then puts the covered cells back.
 */
#include "toolkit/Clock.h"

#include <array>
#include <cstdio>

#include "platform/Console.h"
#include "platform/Cp437.h"
#include "platform/Input.h"
#include "platform/Platform.h"
#include "toolkit/Screen.h"
#include "toolkit/Startup.h"

namespace toolkit {
namespace {

struct ClockModule {
    std::string clockText;
    // Minutes since midnight at the last ShowClock: 15:07 gives 907.
    uint16_t clockMinute = 0;
    std::string dateText;
};
ClockModule g_clock;

// Each name ends with a blank, so ShowDate can append the day directly. Index 0 is January.
const std::array<std::string, 12>& MonthNames() {
    static const std::array<std::string, 12> names = {
        "Januar ", "Februar ", platform::Cp437("März "), "April ", "Mai ", "Juni ",
        "Juli ", "August ", "September ", "Oktober ", "November ", "Dezember "};
    return names;
}

constexpr const char* kWeekdays[7] = {"Sonntag", "Montag", "Dienstag", "Mittwoch",
                                      "Donnerstag", "Freitag", "Samstag"};

// At least two characters, with only a leading blank turned into a zero: 7 gives " 7" or "07".
// ShowClock relies on the hour taking exactly two places.
std::string Two(int v, char pad) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%2d", v);
    if (pad == '0' && buf[0] == ' ') buf[0] = '0';
    return buf;
}

}  // namespace

// Converted on the first call and then kept. The choice loop in Buttons.cpp opens the status box
// only if this text is not empty.
const std::string& InfoHint() {
    static const std::string hint =
        platform::Cp437(" Halten Sie die Strg-Taste gedrückt, um ein Versionsinfo zu erhalten.");
    return hint;
}

// Accepts either case of R, L, C and A; any other letter counts as not held.
bool ShiftKeyDown(char letter) {
    uint8_t bit;
    switch (letter >= 'a' && letter <= 'z' ? letter - 32 : letter) {
        case 'R': bit = platform::kShiftRight; break;
        case 'L': bit = platform::kShiftLeft; break;
        case 'C': bit = platform::kShiftCtrl; break;
        case 'A': bit = platform::kShiftAlt; break;
        default: return false;
    }
    return (platform::ShiftFlags() & bit) != 0;
}

// A row is 160 bytes, two per cell, so column 3 of row 4 starts at 3 * 160 + 2 * 2 = 484. Nothing
// stops at the right edge: text running past column 80 goes on in the next row.
void WriteDirect(int column, int row, uint8_t attribute, std::string_view text) {
    auto offset = static_cast<uint16_t>((row - 1) * 160 + (column - 1) * 2);
    for (char c : text.substr(0, 80)) {
        PokeCell(Toolkit().directVideoBase, offset, static_cast<uint8_t>(c), attribute);
        offset = static_cast<uint16_t>(offset + 2);
    }
}

// The attribute is the second byte of the cell, hence the + 1.
uint8_t AttrAt(int column, int row) {
    return PeekByte(Toolkit().directVideoBase, static_cast<uint16_t>((row - 1) * 160 + (column - 1) * 2 + 1));
}

// Saves the cells under the box, draws it, polls until Alt is up and restores them. The saved area
// must cover all that is drawn: rows 3 to 6, columns 1 to 34.
void ShowStatusBox() {
    constexpr int kTop = 3, kBottom = 6, kWidth = 34;
    const uint16_t seg = Toolkit().directVideoBase;
    uint8_t saved[kBottom - kTop + 1][kWidth * 2];
    for (int r = kTop; r <= kBottom; ++r)
        for (int i = 0; i < kWidth * 2; ++i) saved[r - kTop][i] = PeekByte(seg, static_cast<uint16_t>((r - 1) * 160 + i));

    const std::string side(1, char(186)), right(1, char(185));
    WriteDirect(1, 3, 0x4F, std::string(1, char(201)) + std::string(32, char(205)) + char(187));
    WriteDirect(1, 4, 0x4F, side + std::string(32, ' ') + right);
    WriteDirect(1, 5, 0x4F, side + "   8.0 KB" + std::string(23, ' ') + right);
    WriteDirect(1, 6, 0x4F, std::string(1, char(200)) + std::string(32, char(206)) + char(188));

    WriteDirect(3, 4, 0x4F, ProgramPathText(30));
    const ToolkitState& tk = Toolkit();
    // A date still holding its percent-sign pattern gives way to VersionString; a time still
    // holding its own is just left out.
    if (tk.buildDate != "%%%%-%%-%%") {
        WriteDirect(16, 5, 0x4F, tk.buildDate + " ");
        if (tk.buildTime != "%%:%%") WriteDirect(27, 5, 0x4F, tk.buildTime);
    } else {
        WriteDirect(18, 5, 0x4F, VersionString);
    }
    platform::console::GotoXY(16, 5);
    while (ShiftKeyDown('A')) {
    }
    for (int r = kTop; r <= kBottom; ++r)
        for (int i = 0; i < kWidth * 2; i += 2)
            PokeCell(seg, static_cast<uint16_t>((r - 1) * 160 + i), saved[r - kTop][i], saved[r - kTop][i + 1]);
}

std::string FitPath(std::string_view path, size_t width) {
    if (path.size() <= width) return std::string(path);
    // Must come before the cut below: width - 1 would wrap around at zero and substr would throw.
    // With width 30, a longer path keeps its last 29 characters behind the arrow.
    if (width == 0) return {};
    return char(27) + std::string(path.substr(path.size() - (width - 1)));
}

// The path comes from outside in UTF-8 and goes onto the page as code page
// 437, characters that it lacks as "?".
std::string ProgramPathText(size_t width) { return FitPath(platform::Cp437(platform::ProgramPath()), width); }

const std::string& ClockText() { return g_clock.clockText; }
uint16_t ClockMinute() { return g_clock.clockMinute; }
const std::string& DateText() { return g_clock.dateText; }

// M and m give 24 hours, other formats am and pm; M and n pad the hour with a zero. At 15:07, M
// gives "15:07", n "03:07 pm" and any other letter but m " 3:07 pm". Column 0 only refreshes the
// stored reading.
void ShowClock(int column, int row, char format) {
    platform::LocalTime t = platform::Now();
    g_clock.clockMinute = static_cast<uint16_t>(t.hour * 60 + t.minute);
    bool twelve = format != 'M' && format != 'm';
    bool zero = format == 'M' || format == 'n';
    int hour = t.hour;
    std::string suffix;
    if (twelve) {
        suffix = hour >= 12 ? " pm" : " am";
        if (hour > 12) hour -= 12;
    }
    g_clock.clockText = Two(hour, zero ? '0' : ' ') + ":" + Two(t.minute, '0') + suffix;
    if (column == 0) return;

    namespace console = platform::console;
    // Printing through the console moves its cursor and changes its attribute, so both are kept
    // here, with the cursor kind, and put back at the end.
    uint8_t kind = Toolkit().cursorKind;
    uint8_t x = console::WhereX(), y = console::WhereY(), attr = console::TextAttr();
    SetCursorKind(2);
    // The clock takes the colours already on the page at its first cell.
    console::SetTextAttr(AttrAt(column, row));
    PlaceTextCursor(column, row);
    console::Write(g_clock.clockText.substr(0, 2));
    // Flips bit 7 so that the colon alone blinks: 0x1F becomes 0x9F, and the subtraction after the
    // colon undoes it.
    if (Toolkit().blinkEnabled) console::SetTextAttr(static_cast<uint8_t>(console::TextAttr() + 0x80));
    console::Write(":");
    if (Toolkit().blinkEnabled) console::SetTextAttr(static_cast<uint8_t>(console::TextAttr() - 0x80));
    console::Write(g_clock.clockText.substr(3));
    console::SetTextAttr(attr);
    console::GotoXY(x, y);
    SetCursorKind(kind);
}

// D puts the weekday before the month name, W leaves it out, and other letters give month-day-year
// in digits. For 5 March 2024 the last form is "03-05-24". With a column of 0 or less only the
// stored text changes.
void ShowDate(int column, int row, char format) {
    platform::LocalTime t = platform::Now();
    std::string text;
    if (format == 'D' || format == 'd' || format == 'W' || format == 'w') {
        if (format == 'D' || format == 'd') text = std::string(kWeekdays[t.dayOfWeek % 7]) + " ";
        // Adding 11 maps month 3 to index 2 and keeps even a month of 0 inside the table.
        text += MonthNames()[(t.month + 11) % 12] + Two(t.day, ' ') + ", " + std::to_string(t.year);
    } else {
        int year = t.year >= 2000 ? t.year - 2000 : t.year - 1900;
        text = Two(t.month, '0') + "-" + Two(t.day, '0') + "-" + Two(year, '0');
    }
    g_clock.dateText = text.substr(0, 30);
    if (column > 0) WriteDirect(column, row, AttrAt(column, row), g_clock.dateText);
}

std::string FormatNumber(int32_t value, int width) {
    std::string digits = std::to_string(value);
    // The width is a minimum: 12345 in width 3 keeps all five digits.
    std::string text = width > static_cast<int>(digits.size()) ? std::string(width - digits.size(), ' ') + digits : digits;
    if (value < 10) text[0] = '0';
    return text.substr(0, 80);
}

// Returns only after both tones, so the caller stands still meanwhile.
void Beep() {
    platform::Sound(400);
    platform::console::Delay(150);
    platform::Sound(300);
    platform::console::Delay(100);
    platform::NoSound();
}

}  // namespace toolkit
