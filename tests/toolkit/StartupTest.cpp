/*
 * Prepares hardware answers in machine.facts() or state in Toolkit(), runs the toolkit code and
 * checks what it leaves in Toolkit(), the platform getters or the list of port writes. The
 * preparation has to come first, because the calls act on the values they find. Video detection
 * and blinking are driven by tables, so another adapter or register needs only another row. Later
 * tests cover cursor kinds, the Windows test, scrambled texts, and elapsed time on the machine's
 * simulated clock.
 */
#include "toolkit/Startup.h"

#include "../support/TestScreen.h"
#include "ToolkitFixture.h"
#include "platform/Console.h"
#include "platform/Input.h"
#include "platform/Runtime.h"
#include "platform/Video.h"
#include "toolkit/Descrambler.h"
#include "toolkit/Elapsed.h"

namespace {

using namespace toolkit;
using StartupTest = ToolkitTest;

// The first two bytes are the answer to the display combination call. AL = 0x1A means the call is
// supported and BL names the adapter; in the rows with AL = 0 the EGA BIOS and then the equipment
// word decide.
struct DetectCase {
    const char* name;
    uint8_t dccAL, dccBL;
    bool ega;
    uint8_t egaBH, fontHeight;
    uint16_t equipment;
    uint8_t rows;
};

class DetectVideoCases : public ToolkitTest, public ::testing::WithParamInterface<DetectCase> {};

TEST_P(DetectVideoCases, GiveTheRowsOfTheAdapterAndFont) {
    const DetectCase& c = GetParam();
    platform::Facts& f = machine.facts();
    f.displayCombinationAL = c.dccAL;
    f.displayCombinationBL = c.dccBL;
    f.egaBios = c.ega;
    f.egaBH = c.egaBH;
    f.fontHeight = c.fontHeight;
    f.equipment = c.equipment;
    DetectVideo();
    EXPECT_EQ(Toolkit().videoRows, c.rows);
    EXPECT_EQ(Toolkit().videoColumns, 80);
}

// The VGA rows match 400 scan lines divided by the font height, rounded down: 400 / 16 = 25, 400 /
// 14 = 28, 400 / 8 = 50. EGA has 350 lines, so font 8 gives 43 and font 14 gives 25.
INSTANTIATE_TEST_SUITE_P(
    Table, DetectVideoCases,
    ::testing::Values(DetectCase{"VgaColour16", 0x1A, 8, true, 0, 16, 0x20, 25},
                      DetectCase{"VgaColour8", 0x1A, 8, true, 0, 8, 0x20, 50},
                      DetectCase{"VgaColour14", 0x1A, 8, true, 0, 14, 0x20, 28},
                      DetectCase{"VgaMono8", 0x1A, 7, true, 1, 8, 0x30, 50},
                      DetectCase{"EgaColour8", 0x1A, 4, true, 0, 8, 0x20, 43},
                      DetectCase{"EgaMonoCode5", 0x1A, 5, true, 1, 14, 0x30, 25},
                      DetectCase{"McgaIsAlways25", 0x1A, 0x0B, false, 0, 8, 0x20, 25},
                      DetectCase{"UnknownCodeCountsAsCga", 0x1A, 0x33, false, 0, 16, 0x20, 25},
                      DetectCase{"EgaBiosWithoutCombination", 0, 0, true, 0, 8, 0x20, 43},
                      DetectCase{"EgaBiosMonoFont16Impossible", 0, 0, true, 1, 16, 0x30, 255},
                      DetectCase{"EquipmentMda", 0, 0, false, 0, 14, 0x30, 25},
                      DetectCase{"EquipmentCga", 0, 0, false, 0, 8, 0x20, 25},
                      DetectCase{"EquipmentNone", 0, 0, false, 0, 8, 0x00, 25}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartupTest, ColourModeSetsShapesSegmentsGlyphsAndTheStartState) {
    // Position and attribute are set before StartToolkit so that the saved values can be told from
    // defaults.
    platform::console::GotoXY(5, 7);
    platform::console::SetTextAttr(0x1E);
    StartToolkit();
    const ToolkitState& t = Toolkit();
    EXPECT_EQ(t.videoSegment, 0xB800);
    EXPECT_EQ(t.screenBase, 0xB800);
    EXPECT_EQ(t.directVideoBase, 0xB800);
    EXPECT_EQ(t.cursorUnderline, 0x76);
    EXPECT_EQ(t.cursorHalf, 0x74);
    EXPECT_EQ(t.cursorBlock, 0x71);
    EXPECT_EQ(t.cursorHidden, 0x01);
    EXPECT_TRUE(t.toolkitReady);
    EXPECT_EQ(t.savedTextAttr, 0x1E);
    EXPECT_EQ(t.savedCursorX, 5);
    EXPECT_EQ(t.savedCursorY, 7);
    EXPECT_EQ(t.cursorKind, 1);
    EXPECT_EQ(t.buildDate, "2000-02-25");
    EXPECT_EQ(t.versionLine.size(), 77u);
    EXPECT_EQ(t.versionLine.substr(0, 14), "ZORVANDEL 8.20");
    EXPECT_EQ(platform::GlyphLoads(), 16);
    EXPECT_TRUE(platform::GlyphLoaded(202));
    EXPECT_EQ(platform::Glyph(202)[7], 0xE3);
    EXPECT_EQ(platform::Glyph(187)[0], 0xFF);
    EXPECT_EQ(platform::Glyph(187)[2], 0x07);
    EXPECT_FALSE(platform::GlyphLookalike(186).empty());
    EXPECT_TRUE(platform::BlinkOn());
    uint16_t xl, xh, yl, yh;
    platform::MouseRange(xl, xh, yl, yh);
    // The mouse range is 80 columns and 25 rows of 8 units each, so it ends at 639 and 199, and
    // the pointer starts in the middle.
    EXPECT_EQ(xh, 639);
    EXPECT_EQ(yh, 199);
    EXPECT_EQ(platform::MouseX(), 320);
    EXPECT_EQ(platform::MouseY(), 100);
}

TEST_F(StartupTest, MonochromeModeUsesTheMonochromeSegmentAndShapes) {
    // All three facts are switched together so that they describe one monochrome adapter.
    machine.facts().biosVideoMode = 7;
    machine.facts().consoleMode = 7;
    machine.facts().equipment = 0x30;
    StartToolkit();
    const ToolkitState& t = Toolkit();
    EXPECT_EQ(t.videoSegment, 0xB000);
    EXPECT_EQ(t.screenBase, 0xB000);
    EXPECT_EQ(t.directVideoBase, 0xB000);
    EXPECT_FALSE(t.colourDisplay);
    EXPECT_EQ(t.cursorUnderline, 0xCB);
    EXPECT_EQ(t.cursorHalf, 0xC6);
    EXPECT_EQ(t.cursorBlock, 0xC1);
    EXPECT_EQ(t.cursorHidden, 0x01);
}

TEST_F(StartupTest, UnsupportedModeSaysSoAndEndsWithZero) {
    machine.facts().biosVideoMode = 1;
    // StartToolkit ends the program in this mode; Run takes that end and hands back the exit code,
    // so the test can go on.
    int code = machine.Run([this] { StartToolkit(); });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(testscreen::Text(1, 1, 16), "Wrong video mode");
    // The cursor is on row 2 because the message ends its line.
    EXPECT_EQ(platform::console::WhereY(), 2);
    EXPECT_FALSE(Toolkit().toolkitReady);
}

struct BlinkCase {
    const char* name;
    bool ega;
    uint16_t equipment, consoleMode;
    bool on;
    // Looked at only without an EGA; the EGA rows must write to no port, and their 0 is just a
    // filler.
    int port;  // -1: nothing written
    uint8_t value;
};

class BlinkCases : public ToolkitTest, public ::testing::WithParamInterface<BlinkCase> {};

TEST_P(BlinkCases, ProgramTheRightRegister) {
    const BlinkCase& c = GetParam();
    Toolkit().egaPresent = c.ega;
    // Both bits of 0x30 set in the equipment word mean monochrome.
    Toolkit().colourDisplay = (c.equipment & 0x30) != 0x30;
    machine.facts().consoleMode = c.consoleMode;
    // The opposite state comes first, so the result must come from the second call and not from a
    // state that was right already. For the ports only the last write is compared.
    SetBlinkMode(!c.on);
    SetBlinkMode(c.on);
    if (c.ega) {
        EXPECT_TRUE(platform::PortWrites().empty());
        EXPECT_EQ(platform::BlinkOn(), c.on);
    } else if (c.port < 0) {
        EXPECT_TRUE(platform::PortWrites().empty());
    } else {
        ASSERT_FALSE(platform::PortWrites().empty());
        EXPECT_EQ(platform::PortWrites().back().port, c.port);
        EXPECT_EQ(platform::PortWrites().back().value, c.value);
    }
}

// On and off differ by 0x20, the blink bit of the mode register: 0x29 against 0x09. Monochrome
// uses port 0x3B8, colour 0x3D8. A colour adapter in mode 7 gets no write.
INSTANTIATE_TEST_SUITE_P(Table, BlinkCases,
                         ::testing::Values(BlinkCase{"EgaOn", true, 0x20, 3, true, 0, 0},
                                           BlinkCase{"EgaOff", true, 0x20, 3, false, 0, 0},
                                           BlinkCase{"MonoOn", false, 0x30, 7, true, 0x3B8, 0x29},
                                           BlinkCase{"MonoOff", false, 0x30, 7, false, 0x3B8, 0x09},
                                           BlinkCase{"CgaMode3Off", false, 0x20, 3, false, 0x3D8, 0x09},
                                           BlinkCase{"CgaMode3On", false, 0x20, 3, true, 0x3D8, 0x29},
                                           BlinkCase{"CgaMode0Off", false, 0x20, 0, false, 0x3D8, 0x0C},
                                           BlinkCase{"CgaMode7Nothing", false, 0x20, 7, true, -1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartupTest, CursorKindsSetTheirScanLines) {
    // First and last scan line for each kind. Kind 2 hides the cursor, because 0x20 in the start
    // line switches it off.
    const uint8_t lines[4][2] = {{0x00, 0x07}, {0x06, 0x07}, {0x20, 0x00}, {0x04, 0x07}};
    for (uint8_t kind = 0; kind < 4; ++kind) {
        SetCursorKind(kind);
        EXPECT_EQ(platform::CursorStartLine(), lines[kind][0]);
        EXPECT_EQ(platform::CursorEndLine(), lines[kind][1]);
        EXPECT_EQ(Toolkit().cursorKind, kind);
    }
    // A kind beyond the table leaves 3 in the state, the value the loop ended with.
    SetCursorKind(9);
    EXPECT_EQ(Toolkit().cursorKind, 3);
}

TEST_F(StartupTest, WindowsTestReadsTheMultiplexAnswer) {
    struct {
        uint16_t ax, bx;
        bool windows;
    } cases[] = {{0x160A, 0, false}, {0, 0x030A, true}, {0, 0x0400, true}, {0x1603, 0, true}};
    for (auto c : cases) {
        machine.facts().multiplexAX = c.ax;
        machine.facts().multiplexBX = c.bx;
        EXPECT_EQ(RunningUnderWindows(), c.windows) << std::hex << c.ax << " " << c.bx;
    }
}

TEST(Descrambler, RoundTripsAndStartsFromTheSignExtendedSeed) {
    constexpr auto stored = Scramble("Größe: 10 × 20", -2);
    std::string text = stored.Copy();
    // Shows that the stored text really is scrambled; without this a Scramble that did nothing
    // would pass the round trip.
    EXPECT_NE(text, platform::Cp437("Größe: 10 × 20"));
    Descramble(text, -2);
    EXPECT_EQ(text, platform::Cp437("Größe: 10 × 20"));

    // A build setting joined into a stored text.
    constexpr auto joined = Scramble(JoinText("An: ", "ä@b", "."), 7);
    std::string readable = joined.Copy();
    Descramble(readable, 7);
    EXPECT_EQ(readable, platform::Cp437("An: ä@b."));

    std::string empty;
    // An empty text uses up no random numbers, so the generator still holds its starting value
    // afterwards. As a signed 16-bit seed 0x8000 is negative and widens to 0xFFFF8000, not to
    // 0x00008000.
    Descramble(empty, static_cast<int16_t>(0x8000));
    EXPECT_EQ(empty, "");
    EXPECT_EQ(platform::RandomState(), 0xFFFF8000u);
}

TEST_F(StartupTest, ElapsedSecondsAcrossMidnightAndYearEnd) {
    EXPECT_EQ(DayNumber(2000, 1, 1), 2451545);
    // 2000 is a leap year, so 29 February has a day number of its own directly before 1 March.
    EXPECT_EQ(DayNumber(2000, 2, 29) + 1, DayNumber(2000, 3, 1));
    platform::LocalTime t;
    t.year = 1999, t.month = 12, t.day = 31, t.hour = 23, t.minute = 59, t.second = 58;
    machine.SetStartTime(t);
    uint32_t stamp = 0;
    PackedNow(stamp);
    // The clock goes from 23:59:58 to 00:00:03 on 1 January 2000. The time of day alone would give
    // 3 - 86398 = -86395; the extra day adds 86400 and makes it 5.
    platform::console::Delay(5000);
    EXPECT_EQ(ElapsedSeconds(stamp), 5);
    t.hour = 12, t.minute = 0, t.second = 0;
    machine.Activate();
    machine.SetStartTime(t);
    PackedNow(stamp);
    // After exactly one day the time of day is the same again, so the 86400 seconds can come only
    // from the date.
    platform::console::Delay(86400u * 1000u);
    EXPECT_EQ(ElapsedSeconds(stamp), 86400);
    // ClockMillis counts from startStamp, so the same day comes out as 86400 * 1000 milliseconds.
    Toolkit().startStamp = stamp;
    EXPECT_EQ(ClockMillis(), 86400000);
}

}  // namespace
