// Renders test pages through the terminal renderer into files, for a check
// against an independent terminal emulator (check_render.py).
//
//   render_dump DIR   writes DIR/NAME.json and DIR/NAME.STEP.out per scenario
#include <array>
#include <cstdio>
#include <algorithm>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/terminal/Renderer.h"

#ifdef BREVALOR_RENDER_MENU
#include "app/Brevalor.h"
#include "platform/Input.h"
#include "platform/Runtime.h"
#include "platform/Video.h"
#include "platform/headless/Headless.h"
#endif

namespace renderer = platform::terminal::renderer;

namespace {

using Page = std::vector<uint8_t>;

// Fills the page so that every attribute from 0 to 255 occurs. The characters start at 32, which
// leaves out the control codes, and step by 7: cell 1 gets 39, and cell 32 is back at 32 because 7
// * 32 = 224.
Page AllAttributes() {
    Page p(renderer::kColumns * renderer::kRows * 2);
    for (int i = 0; i < renderer::kColumns * renderer::kRows; ++i) {
        int code = 32 + (i * 7) % 224;
        if (code == 127) code = 'x';
        p[i * 2] = static_cast<uint8_t>(code);
        p[i * 2 + 1] = static_cast<uint8_t>(i % 256);
    }
    return p;
}

// A dialog like the toolkit's: blue window, frame from redefined glyphs,
// buttons with half-block shadows, on a grey screen.
Page Dialog() {
    Page p(renderer::kColumns * renderer::kRows * 2);
    // Writes one cell per byte, character first and attribute second, over whatever is there.
    // Later calls therefore win, and their order below matters. A text that passes column 79 runs
    // on into the next row, so callers choose positions that fit.
    auto put = [&](int row, int column, uint8_t attr, const std::string& cp437) {
        for (size_t i = 0; i < cp437.size(); ++i) {
            int at = (row * renderer::kColumns + column + static_cast<int>(i)) * 2;
            p[at] = static_cast<uint8_t>(cp437[i]);
            p[at + 1] = attr;
        }
    };
    for (int row = 0; row < renderer::kRows; ++row) put(row, 0, 0x07, std::string(80, ' '));
    put(0, 0, 0x07, "Banner");
    // The window covers rows 4 to 20 and columns 9 to 69. The frame texts have the same width:
    // corner + 59 + corner = 61.
    for (int row = 4; row < 21; ++row) put(row, 9, 0x9F, std::string(61, ' '));
    put(4, 9, 0x9F, "\xC9" + std::string(59, '\xCD') + "\xBB");
    for (int row = 5; row < 20; ++row) {
        put(row, 9, 0x9F, "\xBA");
        put(row, 69, 0x9F, "\xB9");
    }
    put(20, 9, 0x9F, "\xC8" + std::string(59, '\xCE') + "\xBC");
    // Overwrites part of the top edge, so it has to come after the frame.
    put(4, 30, 0x9E, " \x8C\x8D\x8E ");
    put(6, 25, 0x9E, "Bitte w\x84hlen Sie eine Option,");
    put(10, 24, 0xF1, "     Datei verschluesseln     ");
    // Recolours one letter of the button just drawn: the text starts at column 24 and has five
    // leading spaces, hence 29.
    put(10, 29, 0xF4, "D");
    // The button fills columns 24 to 53. Its shadow is the cell to the right, 54, and the row
    // below, shifted by one to columns 25 to 54.
    put(10, 54, 0x09, "\xDF");
    put(11, 25, 0x90, std::string(30, '\xDF'));
    put(12, 24, 0x70, "           Beenden            ");
    put(12, 35, 0x74, "B");
    // Touches only the attribute bytes of row 21, so the characters under the window's shadow stay
    // as they were.
    for (int column = 10; column < 71; ++column) p[(21 * 80 + column) * 2 + 1] = 0x08;  // shadow
    return p;
}

// Indexed by the page's character code; an empty entry means that the code has no substitute text.
// The left and right edges have different codes but share one line character, as do the top and
// bottom edges. The views point at literals, so they stay valid for the whole run.
std::array<std::string_view, 256> Lookalikes() {
    std::array<std::string_view, 256> l{};
    l[0xC9] = "\u250F";
    l[0xBB] = "\u2513";
    l[0xC8] = "\u2517";
    l[0xBC] = "\u251B";
    l[0xBA] = "\u2503";
    l[0xB9] = "\u2503";
    l[0xCD] = "\u2501";
    l[0xCE] = "\u2501";
    l[0x8C] = "\U0001D40C";
    l[0x8D] = "\U0001D404";
    l[0x8E] = "\U0001D40D";
    return l;
}

// One frame of a scenario. The rows and columns are the terminal's size, while the page itself
// keeps its fixed size. The notice flag goes only into the JSON as the expected result and does
// not steer the renderer.
struct Step {
    int rows = renderer::kRows, columns = renderer::kColumns;
    Page page;
    bool notice = false;  // the terminal is too small: the notice is expected
};

// The steps are rendered in order without a reset between them, so the output of a later step is
// only meaningful after the earlier ones. A pointer or cursor row of -1 means not visible.
struct Scenario {
    std::string name;
    renderer::Colours colours = renderer::Colours::Sixteen;
    bool blink = false;
    bool lookalikes = false;
    bool legacyComputing = false;  // a terminal that draws those symbols itself
    int pointerRow = -1, pointerColumn = -1;
    int cursorRow = -1, cursorColumn = -1;
    std::vector<Step> steps;
};

// Leaves the steps empty and legacyComputing off; callers set them afterwards.
Scenario Make(std::string name, renderer::Colours colours, bool blink, bool lookalikes = false, int pointerRow = -1,
              int pointerColumn = -1, int cursorRow = -1, int cursorColumn = -1) {
    Scenario s;
    s.name = std::move(name);
    s.colours = colours;
    s.blink = blink;
    s.lookalikes = lookalikes;
    s.pointerRow = pointerRow;
    s.pointerColumn = pointerColumn;
    s.cursorRow = cursorRow;
    s.cursorColumn = cursorColumn;
    return s;
}

// The names appear both in the JSON and in scenario names, and so in file names.
const char* ColoursName(renderer::Colours c) {
    switch (c) {
        case renderer::Colours::Monochrome: return "mono";
        case renderer::Colours::Eight: return "eight";
        case renderer::Colours::Sixteen: return "sixteen";
        case renderer::Colours::Direct: return "direct";
    }
    return "?";
}

// Escapes quotes and backslashes and passes other bytes through, which keeps UTF-8 intact. Control
// characters are not escaped, so the text must not contain them.
std::string JsonString(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The glyph texts the scenario's page needs; a test page or the program's.
std::array<std::string_view, 256> g_lookalikes = Lookalikes();

// Renders a scenario and records next to the output what the checker needs to judge it. Invalidate
// makes the first step a full draw, independent of the scenario written before.
void Write(const std::string& dir, const Scenario& s) {
    renderer::Invalidate();
    auto lookalikes = g_lookalikes;
    std::ofstream json(dir + "/" + s.name + ".json");
    json << "{\"colours\":\"" << ColoursName(s.colours) << "\",\"blink\":" << (s.blink ? "true" : "false")
         << ",\"pointer\":[" << s.pointerRow << "," << s.pointerColumn << "],\"cursor\":[" << s.cursorRow << ","
         << s.cursorColumn << "],\"legacyComputing\":" << (s.legacyComputing ? "true" : "false")
         << ",\"lookalikes\":{";
    // Codes without a text are skipped, so the loop index cannot tell whether a comma is due.
    bool first = true;
    if (s.lookalikes)
        for (int code = 0; code < 256; ++code)
            if (!lookalikes[code].empty()) {
                json << (first ? "" : ",") << "\"" << code << "\":" << JsonString(lookalikes[code]);
                first = false;
            }
    json << "},\"steps\":[";
    for (size_t k = 0; k < s.steps.size(); ++k) {
        const Step& step = s.steps[k];
        renderer::Frame f;
        f.page = step.page.data();
        f.blink = s.blink;
        f.colours = s.colours;
        f.lookalikes = s.lookalikes ? &lookalikes : nullptr;
        f.legacyComputing = s.legacyComputing;
        // The row alone decides visibility, here and for the pointer.
        f.cursorVisible = s.cursorRow >= 0;
        f.cursorRow = s.cursorRow;
        f.cursorColumn = s.cursorColumn;
        f.pointerVisible = s.pointerRow >= 0;
        f.pointerRow = s.pointerRow;
        f.pointerColumn = s.pointerColumn;
        f.terminalRows = step.rows;
        f.terminalColumns = step.columns;
        std::string out;
        renderer::Render(f, out);
        std::string file = s.name + "." + std::to_string(k) + ".out";
        // Binary mode keeps the escape sequences byte for byte. The temporary stream closes the
        // file at the end of this statement.
        std::ofstream(dir + "/" + file, std::ios::binary) << out;
        json << (k ? "," : "") << "{\"rows\":" << step.rows << ",\"columns\":" << step.columns
             << ",\"notice\":" << (step.notice ? "true" : "false") << ",\"file\":\"" << file << "\",\"page\":[";
        // The cast to int prints numbers; a uint8_t would be streamed as a character.
        for (size_t i = 0; i < step.page.size(); ++i) json << (i ? "," : "") << int(step.page[i]);
        json << "]}";
    }
    json << "]}\n";
}

}  // namespace

// Returns 2 without a directory argument, 1 if an expected menu page did not appear, and 0
// otherwise. The directory must already exist, as opening a file does not create it.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: render_dump DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    Page all = AllAttributes(), dialog = Dialog();
    Page changed = dialog;
    // A focus move: two buttons swap their colours, as the choice loop does.
    for (int column = 24; column < 54; ++column) {
        // Only attributes change, and the highlighted letters at columns 29 and 35 take the plain
        // button colour too.
        changed[(10 * 80 + column) * 2 + 1] = 0x70;
        changed[(12 * 80 + column) * 2 + 1] = 0xF1;
    }
    std::vector<Scenario> scenarios;
    // Four colour modes, each with and without blink, give eight scenarios over the page with all
    // attributes.
    for (auto colours : {renderer::Colours::Sixteen, renderer::Colours::Direct, renderer::Colours::Eight,
                         renderer::Colours::Monochrome}) {
        for (bool blink : {false, true}) {
            Scenario s = Make(std::string(ColoursName(colours)) + (blink ? "-blink" : ""), colours, blink);
            s.steps.push_back({25, 80, all});
            scenarios.push_back(s);
        }
    }
    Scenario dialogs = Make("dialog", renderer::Colours::Sixteen, false, true, 13, 40, 6, 25);
    dialogs.steps = {{25, 80, dialog}, {25, 80, changed}};  // the second frame sends only changes
    scenarios.push_back(dialogs);
    // Pointer and cursor sit in opposite corners of the page, which shows whether both follow its
    // offset on a larger terminal.
    Scenario larger = Make("larger", renderer::Colours::Direct, false, true, 0, 0, 24, 79);
    larger.steps = {{31, 100, dialog}};
    scenarios.push_back(larger);
    Scenario resize = Make("resize", renderer::Colours::Sixteen, false, true, 12, 30);
    // The page changes while the notice is up, so the 23-row step must show the new content rather
    // than what was drawn before the notice. The sizes then grow through both cropped heights to a
    // centred one.
    resize.steps = {{25, 80, dialog},  {20, 60, dialog, true}, {22, 80, changed, true},
                    {23, 80, changed}, {24, 80, changed},       {30, 90, changed}};
    scenarios.push_back(resize);
    // Must run before the menu part, which replaces the glyph texts in g_lookalikes.
    for (const Scenario& s : scenarios) Write(dir, s);
#ifdef BREVALOR_RENDER_MENU
    // The program's own main menu, as the headless platform has it once the
    // menu is up, with the glyphs the toolkit loaded; then with Alt held
    // (the status box) and with Ctrl held (the version line).
    platform::headless::HeadlessBackend machine;
    machine.Activate();
    Page menu, statusBox, versionLine;
    // Owns the strings that g_lookalikes points into later on, so it has to outlive every Write
    // below.
    std::array<std::string, 256> texts;
    auto take = [](Page& page) {
        // Copies the page, because the program goes on drawing after the capture.
        const uint8_t* visible = platform::VisiblePage();
        page.assign(visible, visible + renderer::kColumns * renderer::kRows * 2);
    };
    // Everything is scheduled before Run starts the program. Each capture lies between pressing
    // and releasing its modifier: Alt is down from 9100 to 9300 and captured at 9200, Ctrl from
    // 9400 to 9600 and captured at 9500. Esc follows after the last capture.
    machine.CallAt(9000, [&] {
        take(menu);
        for (int code = 0; code < 256; ++code) texts[code] = platform::GlyphLookalike(static_cast<uint8_t>(code));
    });
    machine.ShiftAt(9100, platform::kShiftAlt);
    machine.CallAt(9200, [&] { take(statusBox); });
    machine.ShiftAt(9300, 0);
    machine.ShiftAt(9400, platform::kShiftCtrl);
    machine.CallAt(9500, [&] { take(versionLine); });
    machine.ShiftAt(9600, 0);
    machine.KeyAt(9700, 27);
    static char name[] = "brevalor";
    // Ends in a null pointer as main's argv does, and is static so that the lambda without
    // captures can use it.
    static char* programArgs[] = {name, nullptr};
    platform::SetCommandLine(1, programArgs);
    machine.Run([] { app::BrevalorMain(1, programArgs); });
    // A page whose capture never ran is empty, so it contains no text and fails the check below.
    auto shows = [](const Page& page, std::string_view text) {
        std::string letters;  // characters and attributes alternate on the page
        for (size_t i = 0; i < page.size(); i += 2) letters += static_cast<char>(page[i]);
        return letters.find(text) != std::string::npos;
    };
    if (!shows(menu, "Beenden") || !shows(statusBox, "8.0 KB") || !shows(versionLine, "ZORVANDEL 8.20")) {
        std::fprintf(stderr, "the main menu, the status box or the version line was not on the page\n");
        return 1;
    }
    // From here on Write uses the program's glyph texts instead of the test page's.
    for (int code = 0; code < 256; ++code) g_lookalikes[code] = texts[code];
    for (auto colours : {renderer::Colours::Sixteen, renderer::Colours::Direct}) {
        Scenario s = Make(std::string("menu-") + ColoursName(colours), colours, false, true);
        s.steps = {{25, 80, menu}};
        Write(dir, s);
    }
    // At 80 x 24, rows 2 to 25; the frame corners in the characters every
    // font has, and as the terminal's own symbols where it draws them.
    for (bool legacy : {false, true}) {
        Scenario s = Make(legacy ? "program-24-legacy" : "program-24", renderer::Colours::Sixteen, false, true);
        s.legacyComputing = legacy;
        // Going back to the menu between the two captures makes the renderer both draw and remove
        // the status box through partial updates.
        s.steps = {{24, 80, menu}, {24, 80, statusBox}, {24, 80, menu}, {24, 80, versionLine}};
        Write(dir, s);
    }
    // At 80 x 23, what tmux's status line leaves of 80 x 24: rows 3 to 25.
    Scenario short23 = Make("program-23", renderer::Colours::Sixteen, false, true);
    short23.steps = {{23, 80, menu}, {23, 80, statusBox}, {23, 80, menu}, {23, 80, versionLine}};
    Write(dir, short23);
    Scenario kitty = Make("status-box-legacy", renderer::Colours::Direct, false, true);
    kitty.legacyComputing = true;
    kitty.steps = {{25, 80, statusBox}};
    Write(dir, kitty);
#endif
    return 0;
}
