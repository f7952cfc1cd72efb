#include "platform/terminal/Renderer.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/Cp437.h"

namespace platform::terminal::renderer {
namespace {

// How one cell looks, independent of the encoding that produced it.
struct Style {
    int8_t fg = 7, bg = 0;  // BIOS colour numbers; -1 in monochrome
    bool bold = false, underline = false, reverse = false, blink = false;
    bool operator==(const Style&) const = default;
};

struct Cell {
    std::string text;
    Style style;
};

struct RendererState {
    bool valid = false;  // the front buffer is what the terminal shows
    std::vector<Cell> front = std::vector<Cell>(kColumns * kRows);
    int rows = 0, columns = 0;
    bool notice = false;
    bool cursorShown = false;
    int cursorRow = -1, cursorColumn = -1;
    int cursorShape = -1;
};

RendererState g;

// BIOS colour bits are blue 1, green 2, red 4; ANSI has red 1 and blue 4.
int Ansi(int colour) { return ((colour & 1) << 2) | (colour & 2) | ((colour & 4) >> 2); }

struct Rgb {
    int r, g, b;
};
constexpr Rgb kVgaPalette[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

Style StyleOf(uint8_t attr, const Frame& f, bool& hidden) {
    Style s;
    hidden = false;
    bool bit7 = attr & 0x80;
    if (f.colours == Colours::Monochrome) {
        // The monochrome adapter knew only these: black, underline, reverse,
        // intensity and blink.
        s.fg = s.bg = -1;
        int fg = attr & 0x07, bg = (attr >> 4) & 0x07;
        if (fg == 0 && bg == 0) {
            hidden = true;
        } else if (fg == 0 && bg == 7) {
            s.reverse = true;
        } else if (fg == 1) {
            s.underline = true;
        }
        s.bold = (attr & 0x08) && !hidden;
        s.blink = bit7 && f.blink && !hidden;
        return s;
    }
    s.fg = static_cast<int8_t>(attr & 0x0F);
    s.bg = static_cast<int8_t>((attr >> 4) & (f.blink ? 0x07 : 0x0F));
    s.blink = bit7 && f.blink;
    return s;
}

void AppendNumber(std::string& out, int v) { out += std::to_string(v); }

void AppendColour(std::string& out, int colour, bool background, Colours mode) {
    if (mode == Colours::Direct) {
        const Rgb& c = kVgaPalette[colour];
        out += background ? ";48;2;" : ";38;2;";
        AppendNumber(out, c.r);
        out += ';';
        AppendNumber(out, c.g);
        out += ';';
        AppendNumber(out, c.b);
        return;
    }
    out += ';';
    bool bright = colour >= 8;
    if (mode == Colours::Eight) {
        // Bright foregrounds become bold; a bright background cannot be had.
        if (bright && !background) out += "1;";
        AppendNumber(out, (background ? 40 : 30) + Ansi(colour & 7));
        return;
    }
    AppendNumber(out, (background ? (bright ? 100 : 40) : (bright ? 90 : 30)) + Ansi(colour & 7));
}

void AppendStyle(std::string& out, const Style& s, Colours mode) {
    out += "\x1b[0";
    if (s.fg >= 0) {
        AppendColour(out, s.fg, false, mode);
        AppendColour(out, s.bg, true, mode);
    }
    if (s.bold) out += ";1";
    if (s.underline) out += ";4";
    if (s.reverse) out += ";7";
    if (s.blink) out += ";5";
    out += 'm';
}

void MoveTo(std::string& out, int row, int column) {
    out += "\x1b[";
    AppendNumber(out, row + 1);
    out += ';';
    AppendNumber(out, column + 1);
    out += 'H';
}

constexpr std::string_view kNotice = "Bitte vergrößern Sie das Fenster auf mindestens 80 × 23 Zeichen.";

// The thin frame's corners hug two edges of a cell; only Symbols for
// Legacy Computing have such characters, and common monospace fonts lack
// them (a gap or a box where the corner should be).  The side's one-eighth
// block is the nearest shape that every font has: the corner loses only
// the short stub of the top or bottom edge.
constexpr std::pair<std::string_view, std::string_view> kLegacyFallbacks[] = {
    {"\U0001FB7D", "\u258F"},  // top left: left one-eighth block
    {"\U0001FB7C", "\u258F"},  // bottom left
    {"\U0001FB7E", "\u2595"},  // top right: right one-eighth block
    {"\U0001FB7F", "\u2595"},  // bottom right
};

// The block U+1FB00-U+1FBFF in UTF-8: F0 9F AC 80 to F0 9F AF BF.
bool InLegacyComputing(std::string_view s) {
    return s.size() == 4 && s.substr(0, 2) == "\xF0\x9F" && static_cast<unsigned char>(s[2]) >= 0xAC &&
           static_cast<unsigned char>(s[2]) <= 0xAF;
}

// Display width of UTF-8 text whose characters are all one column wide.
int Width(std::string_view s) {
    int n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

void DrawNotice(const Frame& f, std::string& out) {
    std::vector<std::string> lines;
    std::string line;
    std::string words(kNotice);
    words += " (jetzt " + std::to_string(f.terminalColumns) + " × " + std::to_string(f.terminalRows) + ")";
    size_t i = 0;
    while (i < words.size()) {
        size_t end = words.find(' ', i);
        if (end == std::string::npos) end = words.size();
        std::string word = words.substr(i, end - i);
        i = end + 1;
        bool opensSize = word == "(jetzt";
        if (!line.empty() && (opensSize || Width(line) + 1 + Width(word) > f.terminalColumns)) {
            lines.push_back(line);
            line.clear();
        }
        if (!line.empty()) line += ' ';
        line += word;
    }
    if (!line.empty()) lines.push_back(line);
    out += "\x1b[0m\x1b[2J";
    int top = f.terminalRows > static_cast<int>(lines.size()) ? (f.terminalRows - static_cast<int>(lines.size())) / 2 : 0;
    for (size_t k = 0; k < lines.size() && top + static_cast<int>(k) < f.terminalRows; ++k) {
        int width = Width(lines[k]);
        int left = f.terminalColumns > width ? (f.terminalColumns - width) / 2 : 0;
        MoveTo(out, top + static_cast<int>(k), left);
        out += lines[k];
    }
}

}  // namespace

int RowOffset(int terminalRows) { return terminalRows >= kRows ? (terminalRows - kRows) / 2 : terminalRows - kRows; }
int ColumnOffset(int terminalColumns) { return terminalColumns > kColumns ? (terminalColumns - kColumns) / 2 : 0; }
bool Fits(int terminalRows, int terminalColumns) { return terminalRows >= kFewestRows && terminalColumns >= kColumns; }

PageCell PageCellAt(int terminalRows, int terminalColumns, int row, int column) {
    PageCell cell;
    cell.row = std::clamp(row - 1 - RowOffset(terminalRows), 0, kRows - 1);
    cell.column = std::clamp(column - 1 - ColumnOffset(terminalColumns), 0, kColumns - 1);
    return cell;
}

std::string_view LegacyFallback(std::string_view lookalike, bool legacyComputing) {
    if (legacyComputing || !InLegacyComputing(lookalike)) return lookalike;
    for (const auto& [symbol, fallback] : kLegacyFallbacks)
        if (symbol == lookalike) return fallback;
    return {};
}

void Invalidate() {
    g.valid = false;
    g.notice = false;
    g.cursorShown = false;
    g.cursorRow = g.cursorColumn = -1;
    g.cursorShape = -1;
}

std::string_view TooSmallNotice() { return kNotice; }

uint32_t VgaRgb(int colour) {
    const Rgb& c = kVgaPalette[colour & 0x0F];
    return static_cast<uint32_t>(c.r << 16 | c.g << 8 | c.b);
}

void AppendColours(std::string& out, int fg, int bg, Colours mode) {
    Style style;
    style.fg = static_cast<int8_t>(fg & 0x0F);
    style.bg = static_cast<int8_t>(bg & 0x0F);
    AppendStyle(out, style, mode);
}

void AppendMove(std::string& out, int row, int column) { MoveTo(out, row, column); }

void Render(const Frame& f, std::string& result) {
    std::string out;
    if (f.terminalRows != g.rows || f.terminalColumns != g.columns) {
        Invalidate();
        g.rows = f.terminalRows;
        g.columns = f.terminalColumns;
    }
    if (!Fits(f.terminalRows, f.terminalColumns)) {
        if (!g.notice) {
            Invalidate();
            DrawNotice(f, out);
            out += "\x1b[?25l\x1b[H";
            g.notice = true;
        }
    } else {
        bool full = !g.valid;
        if (full) out += "\x1b[0m\x1b[2J";
        int top = RowOffset(f.terminalRows), left = ColumnOffset(f.terminalColumns);
        int atRow = -1, atColumn = -1;
        bool styleKnown = false;
        Style current;
        bool drew = false;
        for (int row = top < 0 ? -top : 0; row < kRows; ++row) {
            for (int column = 0; column < kColumns; ++column) {
                const uint8_t* cell = f.page + (row * kColumns + column) * 2;
                uint8_t code = cell[0], attr = cell[1];
                if (f.pointerVisible && row == f.pointerRow && column == f.pointerColumn)
                    attr = static_cast<uint8_t>((attr & 0x77) ^ 0x77);  // the driver's text pointer
                bool hidden = false;
                Style style = StyleOf(attr, f, hidden);
                std::string_view text =
                    f.lookalikes ? LegacyFallback((*f.lookalikes)[code], f.legacyComputing) : std::string_view();
                if (hidden)
                    text = " ";
                else if (text.empty())
                    text = Cp437ToUtf8(code);
                Cell& shown = g.front[row * kColumns + column];
                if (!full && shown.style == style && shown.text == text) continue;
                if (atRow != row || atColumn != column) MoveTo(out, top + row, left + column);
                if (!styleKnown || !(current == style)) {
                    AppendStyle(out, style, f.colours);
                    current = style;
                    styleKnown = true;
                }
                out += text;
                atRow = row;
                atColumn = column + 1;
                shown.text.assign(text);
                shown.style = style;
                drew = true;
            }
        }
        g.valid = true;
        g.notice = false;

        bool visible = f.cursorVisible && f.cursorRow >= 0 && top + f.cursorRow >= 0 && f.cursorRow < kRows &&
                       f.cursorColumn >= 0 && f.cursorColumn < kColumns;
        if (visible) {
            int shape = f.cursorBlock ? 1 : 3;  // blinking, as the PC cursor was
            if (f.cursorShapes && shape != g.cursorShape) {
                out += "\x1b[";
                AppendNumber(out, shape);
                out += " q";
                g.cursorShape = shape;
            }
            if (drew || f.cursorRow != g.cursorRow || f.cursorColumn != g.cursorColumn || !g.cursorShown)
                MoveTo(out, top + f.cursorRow, left + f.cursorColumn);
            if (!g.cursorShown) out += "\x1b[?25h";
            g.cursorRow = f.cursorRow;
            g.cursorColumn = f.cursorColumn;
            g.cursorShown = true;
        } else {
            const bool wasShown = g.cursorShown;
            if (wasShown || full) out += "\x1b[?25l";
            g.cursorShown = false;
            // A hidden cursor waits in the top left corner: a terminal that
            // gets smaller moves the shell's lines off its top as far as
            // needed to keep the cursor on screen (xterm does so for the
            // shell's screen too), so a cursor left low on the page would
            // cost the shell the lines above the program.
            if (drew || full || wasShown) out += "\x1b[H";
        }
    }
    if (out.empty()) return;
    result += "\x1b[?2026h";
    result += out;
    result += "\x1b[?2026l";
}

}  // namespace platform::terminal::renderer
