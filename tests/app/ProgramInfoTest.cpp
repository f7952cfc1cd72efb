/*
 * Calls the start-up box and the information screen directly, without the main program, and
 * compares them cell by cell with golden rows. A test schedules a capture and the closing key,
 * then hands the screen's function to Run, which halts the program once the function returns.
 * TakeAt fills the fixture's text and attrs during the run, and ExpectRows compares them with the
 * golden rows afterwards. Further tests vary the machine's facts or the closing key and check the
 * figures, the restored screen and the time taken.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/TestScreen.h"
#include "BuildSettings.h"
#include "app/Jobs.h"
#include "platform/Console.h"
#include "platform/Cp437.h"
#include "platform/Runtime.h"
#include "platform/headless/Headless.h"
#include "toolkit/Startup.h"

namespace {

using testscreen::Text;

// One letter per attribute, so that a golden row of colours reads like its
// row of characters; '?' is any other attribute.
char Letter(uint8_t attr) {
    // A new colour on these screens needs a letter here. Two unknown colours would both read '?'
    // and could not be told apart.
    switch (attr) {
        case 0x07: return '.';
        case 0x08: return 's';  // drop shadow
        case 0x0F: return 'g';  // title-bar glyph cells
        case 0x9F: return 'B';  // white on light blue
        case 0x9E: return 'Y';  // yellow on light blue
        case 0xB0: return 'c';  // black on light cyan
        case 0xBC: return 'r';  // light red on light cyan
        case 0xF0: return 'w';  // title bar
        case 0xF1: return 'F';  // title text, focused button
        case 0xF4: return 'R';  // focused mark letter
        case 0x70: return 'n';  // normal button
        case 0x74: return 'm';  // normal mark letter
        case 0x0B: return 'k';  // button shadow in a cyan window
        default: return '?';
    }
}

// Gives one character per cell, so an index into the result is also a cell offset. That does not
// hold for the texts, where an umlaut or a frame character takes several bytes in UTF-8.
std::string Letters(int row, int column, int count) {
    std::string out;
    for (int c = column; c < column + count; ++c) out += Letter(testscreen::Attr(row, c));
    return out;
}

// The row number serves the failure message alone; rows are matched by their position in the list.
struct GoldenRow {
    int row;
    std::string text, attrs;
};

// The rows taken against their golden form, one failure per row that differs.
void ExpectRows(const std::vector<std::string>& text, const std::vector<std::string>& attrs,
                const std::vector<GoldenRow>& golden) {
    // Stops before the loop would index past the shorter list. ASSERT leaves just this function,
    // so the calling test goes on with its remaining checks.
    ASSERT_EQ(text.size(), golden.size());
    for (size_t i = 0; i < golden.size(); ++i) {
        EXPECT_EQ(text[i], golden[i].text) << "row " << golden[i].row;
        EXPECT_EQ(attrs[i], golden[i].attrs) << "row " << golden[i].row;
    }
}

const std::string kContact = std::string(" E-Mail: ") + settings::kContactAddress + " ";
// Goes through code page 437 and back, so that the expected line holds what the screen can show.
// It has to stay below kContact, since constants of one file are initialised in the order they are
// written.
const std::string kContactUtf8 = platform::Utf8(platform::Cp437(kContact));

class ProgramInfoTest : public ::testing::Test {
protected:
    // The screens are called without the program's own start, so video detection and toolkit
    // set-up are done here. Tests that call Activate again in a loop set the facts they depend on
    // after that call.
    void SetUp() override {
        machine.Activate();
        toolkit::ResetToolkit();
        toolkit::DetectVideo();
        toolkit::ToolkitInit();
        machine.facts().largestFreeBlock = 500'000;
    }
    // Rows first..last from column `column`, `count` cells wide, at time ms.
    void TakeAt(double ms, int first, int last, int column, int count) {
        // The numbers are captured by value because the callback runs long after TakeAt has
        // returned. Clearing first means that a later capture replaces an earlier one instead of
        // adding to it.
        machine.CallAt(ms, [=, this] {
            text.clear();
            attrs.clear();
            for (int row = first; row <= last; ++row) {
                text.push_back(Text(row, column, count));
                attrs.push_back(Letters(row, column, count));
            }
        });
    }
    // Runs fn as the whole program; the time it took.
    double Run(const std::function<void()>& fn) {
        double start = machine.NowMs();
        machine.Run([&] {
            fn();
            platform::Halt(0);
        });
        return machine.NowMs() - start;
    }
    platform::headless::HeadlessBackend machine;
    std::vector<std::string> text, attrs;
};

// The start-up box, rows 7 to 18 from column 18: window, texts and shadow.
std::vector<GoldenRow> StartupBoxGolden() {
    // The contact line is centred on column 40 of the box's 43 inner columns.
    const int n = static_cast<int>(kContact.size());
    // The inner columns begin at screen column 19. With 20 characters, left is 40 - 10 - 19 = 11
    // and right is 43 - 11 - 20 = 12, so the text covers columns 30 to 49. Beyond 43 characters
    // left would turn negative and the string could not be built.
    const int left = 40 - n / 2 - 19, right = 43 - left - n;
    // Each row has 47 cells, the box's 45 and two to its right. The shadow lies one row down and
    // two columns across, so row 7 ends in plain cells and row 18 begins with them.
    return {
        {7, "╔═══════════════════════════════════════════╗  ",
         "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB.."},
        {8, "║                                           ╣  ",
         "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBss"},
        {9, "║               Brevalor 1.0                ╣  ",
         "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBss"},
        {10, "║     Dateiverschlüsselung mit Passwort     ╣  ",
         "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBss"},
        {11, "║                                           ╣  ",
         "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBss"},
        {12, "║ Bittext - LZW-Kompression - Verschiebung  ╣  ",
         "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBss"},
        {13, "║                                           ╣  ",
         "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBss"},
        {14, "║      Fragen und Anregungen bitte an:      ╣  ",
         "BBBBBBYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYBBBBBBss"},
        {15, "║" + std::string(left, ' ') + kContactUtf8 + std::string(right, ' ') + "╣  ",
         "B" + std::string(left, 'B') + std::string(n, 'Y') + std::string(right, 'B') + "Bss"},
        {16, "║                                           ╣  ",
         "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBss"},
        {17, "╚╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╝  ",
         "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBss"},
        {18, "                                               ",
         "..sssssssssssssssssssssssssssssssssssssssssssss"},
    };
}

// The information screen, rows 4 to 21 from column 8, with 500 000 bytes
// free and the headless DOS 7.10.
std::vector<GoldenRow> ProgramInfoGolden() {
    // Fills the line up to the frame's 45 inner cells. The padding is counted on kContact, one
    // byte per cell, and not on the UTF-8 form; an address that makes it longer than 45 would make
    // the unsigned difference wrap.
    const std::string contactRow = kContactUtf8 + std::string(45 - kContact.size(), ' ');
    // Rows of 66 cells: 64 for the window and two for the shadow. The marked letters agree with
    // the hot keys tested below: "R" lies over the "O" of "Ok" and "m" over the "w" of
    // "Erweitert".
    return {
        {4, "╩╦                    Info über Brevalor                          ",
         "ggwwwwwwwwwwwwwwwwwwwwFFFFFFFFFFFFFFFFFFwwwwwwwwwwwwwwwwwwwwwwww.."},
        {5, "║                                                              ╣  ",
         "ccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccss"},
        {6, "║  Brevalor verschlüsselt Dateien in drei Gängen:     Ok     ▀ ╣  ",
         "ccccccccccccccccccccccccccccccccccccccccccccccccccFFFFRFFFFFFkccss"},
        {7, "║  Bittext, LZW-Kompression und Verschiebung.      ▄▄▄▄▄▄▄▄▄▄▄ ╣  ",
         "ccccccccccccccccccccccccccccccccccccccccccccccccccckkkkkkkkkkkccss"},
        {8, "║  Schützt vor Neugier, nicht vor Angreifern.      Erweitert ▀ ╣  ",
         "ccccccccccccccccccccccccccccccccccccccccccccccccccnnnmnnnnnnnkccss"},
        {9, "║                                                  ▄▄▄▄▄▄▄▄▄▄▄ ╣  ",
         "ccccccccccccccccccccccccccccccccccccccccccccccccccckkkkkkkkkkkccss"},
        {10, "║ ┌ Kontakt ────────────────────────────────────┐              ╣  ",
         "cccrrrrrrrrrccccccccccccccccccccccccccccccccccccccccccccccccccccss"},
        {11, "║ │ Fragen und Anregungen bitte an:             │              ╣  ",
         "ccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccss"},
        {12, "║ │" + contactRow + "│              ╣  ",
         "ccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccss"},
        {13, "║ └─────────────────────────────────────────────┘              ╣  ",
         "ccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccss"},
        {14, "║ ┌ System ─────────────────────────────────────┐              ╣  ",
         "cccrrrrrrrrcccccccccccccccccccccccccccccccccccccccccccccccccccccss"},
        {15, "║ │ DOS-Version 7.10                            │              ╣  ",
         "ccccccccccccccccrrrrccccccccccccccccccccccccccccccccccccccccccccss"},
        {16, "║ │ Größter freier Speicherblock:       612 KB  │              ╣  ",
         "ccccccccccccccccccccccccccccccccccccrrrrrrrrrrccccccccccccccccccss"},
        {17, "║ │ EMS-Speicher:                         0 KB  │              ╣  ",
         "ccccccccccccccccccccccccccccccccccccrrrrrrrrrrccccccccccccccccccss"},
        {18, "║ │ XMS-Speicher:                         0 KB  │              ╣  ",
         "ccccccccccccccccccccccccccccccccccccrrrrrrrrrrccccccccccccccccccss"},
        {19, "║ └─────────────────────────────────────────────┘              ╣  ",
         "ccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccss"},
        {20, "╚╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╬╝  ",
         "ccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccss"},
        {21, "                                                                  ",
         "..ssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssss"},
    };
}

TEST_F(ProgramInfoTest, StartupBoxStandsForTwoAndAHalfSecondsAndGivesTheScreenBack) {
    std::string before = testscreen::Snapshot();
    TakeAt(300, 7, 18, 18, 47);  // after the 250 ms zoom
    std::string late;
    // Ten milliseconds before the end at 250 + 2500 = 2750, which catches a box that closes too
    // early.
    machine.CallAt(2740, [&] { late = Text(9, 19, 43); });
    double took = Run(app::ShowStartupBox);
    ExpectRows(text, attrs, StartupBoxGolden());
    EXPECT_NE(late.find("Brevalor 1.0"), std::string::npos) << "the box stands until the wait is over";
    // The box needs no key, and putting the screen back adds no time of its own.
    EXPECT_NEAR(took, 250 + 2500, 1);
    EXPECT_EQ(testscreen::Diff(before, testscreen::Snapshot()), "");
}

TEST_F(ProgramInfoTest, InformationScreenStandsWhereItBelongs) {
    TakeAt(400, 4, 21, 8, 66);
    machine.KeyAt(500, 27);
    // Starts at 0 so that the check fails if the line after ShowProgramInfo is never reached.
    uint8_t consoleAttr = 0;
    Run([&] {
        app::ShowProgramInfo();
        // Has to be read inside the run, after the screen has closed and before Halt ends the
        // program.
        consoleAttr = platform::console::TextAttr();
    });
    ExpectRows(text, attrs, ProgramInfoGolden());
    // The figures' colour stays the console's until someone sets another.
    EXPECT_EQ(consoleAttr, 0xBC);
}

TEST_F(ProgramInfoTest, SecondCallShowsTheSameScreen) {
    std::string first, second;
    machine.CallAt(400, [&] { first = testscreen::Snapshot(); });
    machine.KeyAt(500, 27);
    // Esc at 500 closes the first screen at 600, so the second one is also caught 400 ms after its
    // start and both captures show the same stage.
    machine.CallAt(1000, [&] { second = testscreen::Snapshot(); });
    machine.KeyAt(1100, 27);
    Run([] {
        app::ShowProgramInfo();
        platform::Random(1000);  // the generator moves on between the calls
        app::ShowProgramInfo();
    });
    // If the callbacks never ran, both strings would be empty and compare as equal.
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(testscreen::Diff(first, second), "");
}

TEST_F(ProgramInfoTest, MemoryFigureIsTheLargestBlockInKilobytesPlus124) {
    struct {
        uint32_t bytes;
        const char* shown;
    } cases[] = {
        {0, "    124 KB"},
        {500'000, "    612 KB"},     // 488.28 + 124
        {1'535, "    125 KB"},       // 1.499 rounds down
        {1'536, "    126 KB"},       // 1.5 rounds up
        {0xFFFFFFFF, "4194428 KB"},  // the widest figure fills the seven columns
    };
    for (auto& c : cases) {
        machine.Activate();
        // Set after Activate and before Run, since the screen reads the figure while it is being
        // built.
        machine.facts().largestFreeBlock = c.bytes;
        std::string shown, zeros;
        machine.CallAt(400, [&] {
            // Ten cells from column 44 hold the right-aligned figure and " KB". The ten letters
            // behind them show that the leading blanks carry the figure's colour too.
            shown = Text(16, 44, 10) + Letters(16, 44, 10);
            zeros = Text(17, 44, 10) + Text(18, 44, 10);
        });
        machine.KeyAt(500, 27);
        Run(app::ShowProgramInfo);
        EXPECT_EQ(shown, std::string(c.shown) + "rrrrrrrrrr") << c.bytes;
        // The EMS and XMS lines stay at 0 whatever the size of the free block.
        EXPECT_EQ(zeros, "      0 KB      0 KB") << c.bytes;
    }
}

TEST_F(ProgramInfoTest, DosVersionWithoutLeadingZeros) {
    struct {
        uint8_t major, minor;
        // Five cells are read. The blanks after "6.22" and "5.0" prove that nothing follows the
        // number, while for 255.99 the last digit lies outside the five cells.
        const char* shown;
    } cases[] = {{6, 22, "6.22 "}, {5, 0, "5.0  "}, {255, 99, "255.9"}};
    for (auto& c : cases) {
        machine.Activate();
        machine.facts().dosMajor = c.major;
        machine.facts().dosMinor = c.minor;
        std::string shown;
        machine.CallAt(400, [&] { shown = Text(15, 24, 5); });
        machine.KeyAt(500, 27);
        Run(app::ShowProgramInfo);
        // The casts make the numbers print as numbers; a uint8_t would be written as a character.
        EXPECT_EQ(shown, c.shown) << int(c.major) << "." << int(c.minor);
    }
}

TEST_F(ProgramInfoTest, ErweitertAndItsHotKeyCloseLikeOk) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint8_t, uint8_t>> keys;  // ascii, scan
    } cases[] = {
        {"Enter on Ok", {{13, 0}}},
        {"hot key o", {{'o', 0}}},
        {"hot key w", {{'w', 0}}},
        {"hot key W", {{'W', 0}}},
        {"Tab, Space on Erweitert", {{9, 0}, {' ', 0}}},
    };
    for (auto& c : cases) {
        machine.Activate();
        std::string before = testscreen::Snapshot();
        double t = 400;
        // Keys come 10 ms apart, the first at 410. In the last case Tab moves the focus at 410 and
        // Space presses the button at 420, so pressed is 420.
        for (auto [ascii, scan] : c.keys) machine.KeyAt(t += 10, ascii, scan);
        double pressed = t;
        // Subtracting a clock time from a duration works because the run starts at time zero after
        // Activate.
        double took = Run(app::ShowProgramInfo) - pressed;
        // Back where it started, after the button's 400 ms and 100 ms more,
        // and nothing else opened.
        EXPECT_EQ(testscreen::Diff(before, testscreen::Snapshot()), "") << c.name;
        EXPECT_NEAR(took, 400 + 100, 1) << c.name;
    }
}

TEST_F(ProgramInfoTest, EscClosesAtOnce) {
    std::string before = testscreen::Snapshot();
    machine.KeyAt(400, 27);
    double took = Run(app::ShowProgramInfo);
    EXPECT_EQ(testscreen::Diff(before, testscreen::Snapshot()), "");
    // Here 400 is the moment of the key, not a button's delay: Esc skips that delay and leaves the
    // final 100 ms, which gives 500 in all.
    EXPECT_NEAR(took, 400 + 100, 1);
}

}  // namespace
