/*
 * Runs the whole program on a headless machine and checks the screen, the cursor and the clock.
 * Keys, mouse states and callbacks are scheduled at fixed milliseconds first, then RunProgram
 * blocks until the program has ended. The callbacks copy parts of the screen into local strings
 * while the program runs, and the expectations look at these copies afterwards. Whatever is
 * scheduled or set in the machine's facts therefore has to be in place before RunProgram. Most
 * times hang on three constants, which have to follow any change in the start-up timing.
 */
#include <gtest/gtest.h>

#include <vector>

#include "../support/TestScreen.h"
#include "BuildSettings.h"
#include "app/Brevalor.h"
#include "platform/Console.h"
#include "platform/Input.h"
#include "platform/Runtime.h"
#include "platform/Video.h"
#include "platform/headless/Headless.h"
#include "toolkit/Startup.h"

namespace {

using testscreen::Attr;
using testscreen::Attrs;
using testscreen::Char;
using testscreen::Repeat;
using testscreen::Text;

// The start-up box stands from the banner's second and its zoom on, for
// 2.5 s; the menu is up once its own zoom has passed.
constexpr double kBoxUp = 1000 + 250;
// In milliseconds the three marks are 1250, 3750 and 4250.
constexpr double kBoxGone = kBoxUp + 2500;
constexpr double kMenuUp = kBoxGone + 250 + 250;

class MainMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        machine.Activate();
        toolkit::ResetToolkit();
    }
    // Returns the exit code of the run. The vector comes by value, so the program gets writable
    // strings that live until the run is over; the pointers in argv must not be used after that.
    int RunProgram(std::vector<std::string> args = {"brevalor"}) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        platform::SetCommandLine(static_cast<int>(argv.size()), argv.data());
        return machine.Run([&] { app::BrevalorMain(static_cast<int>(argv.size()), argv.data()); });
    }
    // Sets the registers the multiplex call hands back, which makes the program refuse to run
    // unless the override word is given. Call it before RunProgram.
    void UnderWindows() {
        machine.facts().multiplexAX = 0;
        machine.facts().multiplexBX = 0x0A00;
    }
    platform::headless::HeadlessBackend machine;
};

TEST_F(MainMenuTest, DrawsTheMenuWhereItBelongs) {
    std::vector<std::string> text, attrs;
    machine.CallAt(kMenuUp, [&] {
        for (int row = 1; row <= 25; ++row) {
            text.push_back(Text(row));
            attrs.push_back(Attrs(row, 1, 80));
        }
    });
    machine.KeyAt(kMenuUp + 100, 27);
    ASSERT_EQ(RunProgram(), 0);
    ASSERT_EQ(text.size(), 25u);
    auto row = [&](int r) { return text[r - 1]; };
    // A cell takes three characters, two hex digits and a separator. Row 11, column 36 is thus
    // read from attrs[10] at offset 105.
    auto attr = [&](int r, int c) { return attrs[r - 1].substr((c - 1) * 3, 2); };

    EXPECT_EQ(row(3).substr(0, 8), "E-Mail: ");
    EXPECT_NE(row(3).find(settings::kContactAddress), std::string::npos);
    EXPECT_NE(row(1).find("Brevalor"), std::string::npos);
    EXPECT_NE(row(5).find("Brevalor - Hauptmenü"), std::string::npos);
    EXPECT_NE(row(7).find("Bitte wählen Sie eine Option,"), std::string::npos);
    EXPECT_NE(row(8).find("welche Sie benutzen möchten."), std::string::npos);
    EXPECT_EQ(attr(7, 26), "9E");
    EXPECT_EQ(attr(8, 27), "9E");
    // Buttons: button 1 focused, the others in the normal colours.
    EXPECT_NE(row(11).find("     Datei verschluesseln     "), std::string::npos);
    EXPECT_NE(row(13).find("     Datei entschluesseln     "), std::string::npos);
    EXPECT_NE(row(16).find("      Info über Programm      "), std::string::npos);
    EXPECT_NE(row(18).find("           Beenden            "), std::string::npos);
    EXPECT_EQ(attr(11, 25), "F1");
    // Button 1 starts at column 25, so five blanks put its "D" at 30 and the marked "v" at 36.
    EXPECT_EQ(attr(11, 36), "F4");
    EXPECT_EQ(attr(13, 25), "70");
    // The mark is the "e" of "Datei" at column 33, not the one that begins the next word at 36.
    EXPECT_EQ(attr(13, 33), "74");
    EXPECT_EQ(attr(16, 31), "74");  // "I" of "Info"
    EXPECT_EQ(attr(18, 36), "74");  // "B" of "Beenden"
    EXPECT_EQ(attrs[10].substr(54 * 3, 2), "09");  // right shadow of button 1 at column 55
    // Frame, title bar glyphs, drop shadow.
    EXPECT_EQ(attr(5, 10), "0F");
    EXPECT_EQ(attr(5, 11), "0F");
    EXPECT_EQ(attr(5, 12), "F0");
    EXPECT_EQ(attr(6, 10), "9F");
    EXPECT_EQ(attr(21, 70), "9F");
    // Row 22, columns 12 to 72: 61 cells give 182 characters, as the last one is taken without its
    // separator.
    EXPECT_EQ(attrs[21].substr(11 * 3, 61 * 3 - 1), Repeat(0x08, 61));
    EXPECT_EQ(attr(6, 71), "08");
    EXPECT_EQ(attr(21, 72), "08");
    // The shadow starts one row below the window's top edge, so this cell keeps the plain screen
    // colour.
    EXPECT_EQ(attr(5, 71), "07");
}

TEST_F(MainMenuTest, EscEndsLikeBeendenAndGivesBackTheBannerScreen) {
    std::string afterBanner;
    // At 900 ms the banner stands and the box, which starts at 1000, has not yet touched the
    // screen.
    machine.CallAt(900, [&] { afterBanner = testscreen::Snapshot(); });
    machine.KeyAt(kMenuUp, 27);
    EXPECT_EQ(RunProgram(), 0);
    EXPECT_EQ(testscreen::Diff(afterBanner, testscreen::Snapshot()), "");
    EXPECT_EQ(platform::console::WhereX(), 1);
    EXPECT_EQ(platform::console::WhereY(), 4);
    EXPECT_EQ(platform::CursorStartLine(), 6);
    EXPECT_EQ(platform::CursorEndLine(), 7);
    // Close, 500 ms, 200 ms, 300 ms and the BIOS's 100 ms after the key.
    EXPECT_NEAR(machine.NowMs() - kMenuUp, 500 + 200 + 300 + 100, 5);
    // The driver is left reset: pointer hidden and centred.
    EXPECT_FALSE(platform::MousePointerShown());
    EXPECT_EQ(platform::MouseX(), 320);
    EXPECT_EQ(platform::MouseY(), 100);
}

TEST_F(MainMenuTest, JobsComeBackToAFreshMenuAndBeendenQuits) {
    std::string infoTitle, focusAfterInfo;
    // An ASCII code of 0 marks an extended key; scan code 80 is the down arrow.
    machine.KeyAt(kMenuUp, 0, 80);        // focus on 2
    machine.KeyAt(kMenuUp + 10, 'i');     // information screen
    machine.CallAt(kMenuUp + 1400, [&] { infoTitle = Text(4); });
    machine.KeyAt(kMenuUp + 1500, 27);
    machine.CallAt(kMenuUp + 2500, [&] { focusAfterInfo = Attrs(11, 25, 1) + Attrs(16, 25, 1); });
    machine.KeyAt(kMenuUp + 2600, 'b');
    EXPECT_EQ(RunProgram(), 0);
    EXPECT_NE(infoTitle.find("Info über Brevalor"), std::string::npos) << infoTitle;
    // "F1" is button 1 with the focus, "70" the information button without it. Had the menu kept
    // its old state, the focus would still be on button 2.
    EXPECT_EQ(focusAfterInfo, "F170");
}

TEST_F(MainMenuTest, StartupBoxComesBeforeTheMenuAndSwallowsKeys) {
    std::string boxLine, lastBoxLine, afterBox, banner;
    machine.CallAt(kBoxUp - 300, [&] { banner = testscreen::Snapshot(); });
    machine.CallAt(kBoxUp + 10, [&] { boxLine = Text(9, 19, 43); });
    machine.CallAt(kBoxGone - 10, [&] { lastBoxLine = Text(9, 19, 43); });
    // Once the box has closed: its rows 7-10 are the banner screen's again,
    // above the first frames of the menu's zoom.
    machine.CallAt(kBoxGone + 10, [&] { afterBox = testscreen::Snapshot(); });
    // Beenden's hot key while the box stands must not reach the menu.
    machine.KeyAt(kBoxUp + 1000, 'b');
    machine.KeyAt(kMenuUp + 1000, 27);
    EXPECT_EQ(RunProgram(), 0);
    EXPECT_NE(boxLine.find("Brevalor 1.0"), std::string::npos) << boxLine;
    EXPECT_EQ(lastBoxLine, boxLine);
    // 80 x 25 cells of two bytes each. The check also keeps substr below from throwing on a
    // snapshot that was never taken.
    ASSERT_EQ(afterBox.size(), 4000u);
    // A row is 160 bytes, so rows 7 to 10 start at offset 960 and take 640 bytes.
    EXPECT_EQ(testscreen::Diff(banner.substr(6 * 160, 4 * 160), afterBox.substr(6 * 160, 4 * 160)), "");
    // The end is measured from Esc. A "b" that had got through to the menu would have ended the
    // run earlier.
    EXPECT_NEAR(machine.NowMs() - (kMenuUp + 1000), 500 + 200 + 300 + 100, 5);
}

TEST_F(MainMenuTest, ClickOnBeendenQuits) {
    // "Beenden" button: row 18, columns 25-54.
    machine.MouseAt(kMenuUp, 300, 17 * 8 + 4, 1);
    machine.MouseAt(kMenuUp + 50, 300, 17 * 8 + 4, 0);
    EXPECT_EQ(RunProgram(), 0);
    EXPECT_LT(machine.NowMs(), kMenuUp + 2000);
}

TEST_F(MainMenuTest, UnderWindowsTheRefusalReplacesTheMenu) {
    UnderWindows();
    std::vector<std::string> seen;
    machine.CallAt(kMenuUp, [&] {
        for (int row = 6; row <= 18; ++row) seen.push_back(Text(row, 20, 41));
        // Comes after the 13 text rows and so lands in seen[13]; seen[i] below that is screen row
        // 6 + i.
        seen.push_back(Attrs(8, 30, 2));
    });
    machine.KeyAt(kMenuUp + 100, 'e');
    EXPECT_EQ(RunProgram(), 0);
    ASSERT_EQ(seen.size(), 14u);
    EXPECT_NE(seen[0].find("Fehler"), std::string::npos);
    EXPECT_NE(seen[2].find("Dieses Programm läuft"), std::string::npos);
    EXPECT_NE(seen[3].find("nicht unter Windows!"), std::string::npos);
    EXPECT_EQ(seen[4], "║" + std::string(39, ' ') + "╣");  // row 10 stays empty
    EXPECT_NE(seen[7].find("Programm dann erneut."), std::string::npos);
    EXPECT_NE(seen[10].find("   Beenden   "), std::string::npos);
    EXPECT_EQ(seen[13], "4E 4E");
    EXPECT_EQ(platform::console::WhereY(), 4);
}

TEST_F(MainMenuTest, OverrideWordCountsOnlyAsTheSecondParameterInItsOwnCase) {
    struct {
        std::vector<std::string> args;
        bool menu;
    } cases[] = {
        {{"brevalor"}, false},
        {{"brevalor", settings::kOverrideWord}, false},
        {{"brevalor", "x", settings::kOverrideWord}, true},
        {{"brevalor", "x", "KBX"}, false},
    };
    // Each pass sets the machine and the toolkit up afresh, because the same times are used again
    // and the previous run has ended the program.
    for (auto& c : cases) {
        machine.Activate();
        toolkit::ResetToolkit();
        UnderWindows();
        std::string row11;
        machine.CallAt(kMenuUp, [&] { row11 = Text(11); });
        machine.KeyAt(kMenuUp + 100, 27);
        EXPECT_EQ(RunProgram(c.args), 0);
        // The refusal has other text in row 11, so finding the first button there tells the two
        // screens apart. The argument count in the message names the failing case.
        EXPECT_EQ(row11.find("Datei verschluesseln") != std::string::npos, c.menu) << c.args.size();
    }
}

TEST_F(MainMenuTest, UnsupportedVideoModeEndsAtOnce) {
    machine.facts().biosVideoMode = 0;
    EXPECT_EQ(RunProgram(), 0);
    EXPECT_EQ(Text(1, 1, 16), "Wrong video mode");
    // Even the banner's second is skipped, yet the exit code is still 0.
    EXPECT_LT(machine.NowMs(), 10);
}

}  // namespace
