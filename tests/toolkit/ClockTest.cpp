/*
 * Holds the toolkit's clock, date, number, path, beep and shift-key functions, and the status box,
 * to exact results. A test first gives the fixture's machine the time, path or shift flags it
 * needs, then calls the function and compares returned text, screen cells or recorded sounds.
 * ShowStatusBox() keeps control until Alt is let go, so what should happen meanwhile is queued
 * before the call.
 */
#include "toolkit/Clock.h"

#include "../support/TestScreen.h"
#include "ToolkitFixture.h"
#include "platform/Console.h"
#include "platform/Input.h"
#include "toolkit/Screen.h"

namespace {

using namespace toolkit;
using ClockTest = ToolkitTest;

platform::LocalTime At(int year, int month, int day, int hour, int minute) {
    platform::LocalTime t;
    t.year = static_cast<uint16_t>(year);
    t.month = static_cast<uint8_t>(month);
    t.day = static_cast<uint8_t>(day);
    t.hour = static_cast<uint8_t>(hour);
    t.minute = static_cast<uint8_t>(minute);
    return t;
}

// The letter's case picks the hour's padding, and the two pairs work the opposite way round: 'M'
// and 'n' pad with a zero, 'm' and 'N' with a blank. Half past midnight reads 0:30 am, not 12:30,
// while noon is 12:00 pm.
TEST_F(ClockTest, ClockTextsInEveryFormat) {
    struct {
        int hour, minute;
        char format;
        const char* text;
    } cases[] = {
        {21, 5, 'M', "21:05"}, {21, 5, 'm', "21:05"}, {21, 5, 'n', "09:05 pm"}, {21, 5, 'N', " 9:05 pm"},
        {0, 30, 'N', " 0:30 am"}, {12, 0, 'N', "12:00 pm"}, {7, 3, 'M', "07:03"}, {7, 3, 'm', " 7:03"},
    };
    for (auto c : cases) {
        machine.Activate();
        machine.SetStartTime(At(2000, 2, 25, c.hour, c.minute));
        ShowClock(0, 1, c.format);
        EXPECT_EQ(ClockText(), c.text) << c.hour << ":" << c.minute << " " << c.format;
        // Minutes since midnight whatever the format: 21:05 gives 21 * 60 + 5 = 1265.
        EXPECT_EQ(ClockMinute(), c.hour * 60 + c.minute);
    }
}

// 'W' is 'D' without the weekday; a blank and 'N' both give month-day-year with two year digits,
// so 2000 ends in 00. A day below ten gets a blank in front under 'W', a zero in the short form.
TEST_F(ClockTest, DateTextsLongAndShort) {
    struct {
        int year, month, day;
        char format;
        const char* text;
    } cases[] = {
        {2000, 2, 25, 'D', "Freitag Februar 25, 2000"},
        {2000, 3, 1, 'W', "März  1, 2000"},
        {2000, 2, 25, ' ', "02-25-00"},
        {2000, 1, 1, 'N', "01-01-00"},
        {1999, 12, 31, 'N', "12-31-99"},
    };
    for (auto c : cases) {
        machine.Activate();
        machine.SetStartTime(At(c.year, c.month, c.day, 10, 0));
        ShowDate(0, 1, c.format);
        EXPECT_EQ(platform::Utf8(DateText()), c.text);
    }
}

TEST_F(ClockTest, ClockOnScreenTakesTheCellColourAndRestoresTheConsole) {
    machine.SetStartTime(At(2000, 2, 25, 21, 5));
    FillCells(2, 60, 1, 10, 0x1E, ' ');
    platform::console::GotoXY(3, 4);
    platform::console::SetTextAttr(0x07);
    SetBlinkMode(false);
    Toolkit().blinkEnabled = true;
    ShowClock(60, 2, 'M');
    EXPECT_EQ(testscreen::Text(2, 60, 5), "21:05");
    // 1Eh with bit 7 set is 9Eh; the two digits before the colon keep the 1Eh that FillCells() put
    // there.
    EXPECT_EQ(testscreen::Attrs(2, 60, 3), "1E 1E 9E");  // the colon in bit 7
    EXPECT_EQ(platform::console::WhereX(), 3);
    EXPECT_EQ(platform::console::TextAttr(), 0x07);
}

TEST(FormatNumber, PadsWithZeroBelowTen) {
    EXPECT_EQ(FormatNumber(0, 2), "00");
    EXPECT_EQ(FormatNumber(7, 2), "07");
    EXPECT_EQ(FormatNumber(42, 2), "42");
    EXPECT_EQ(FormatNumber(120, 2), "120");
}

// The sound log has an entry for each change of tone, with hz 0 for silence, so a tone lasts until
// the next entry's stamp: 400 Hz for 150 ms, then 300 Hz for 100 ms.
TEST_F(ClockTest, BeepIsTwoTonesThenSilence) {
    Beep();
    const auto& s = machine.sounds();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].hz, 400);
    EXPECT_EQ(s[1].hz, 300);
    EXPECT_EQ(s[1].micros - s[0].micros, 150000u);
    EXPECT_EQ(s[2].hz, 0);
    EXPECT_EQ(s[2].micros - s[1].micros, 100000u);
}

TEST_F(ClockTest, ShiftKeyDownTestsOneFlagPerLetter) {
    platform::SetShiftFlags(platform::kShiftAlt | platform::kShiftRight);
    EXPECT_TRUE(ShiftKeyDown('a'));
    EXPECT_TRUE(ShiftKeyDown('A'));
    EXPECT_TRUE(ShiftKeyDown('r'));
    EXPECT_FALSE(ShiftKeyDown('L'));
    EXPECT_FALSE(ShiftKeyDown('C'));
    EXPECT_FALSE(ShiftKeyDown('X'));
}

std::string Times(int n, std::string_view text) {
    std::string s;
    for (int i = 0; i < n; ++i) s += text;
    return s;
}

// A path from outside, in UTF-8, as the page shows it in a given width.
struct PathCase {
    const char* name;
    std::string utf8;
    size_t width;
    std::string shown;  // the code page 437 result, as UTF-8 for reading
};

class PathTexts : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathTexts, ConvertOnceAndKeepTheEnd) {
    const PathCase& c = GetParam();
    // Shortening works on the code page text, one byte per character, so a cut can't fall inside a
    // UTF-8 sequence.
    EXPECT_EQ(platform::Utf8(FitPath(platform::Cp437(c.utf8), c.width)), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PathTexts,
    ::testing::Values(
        PathCase{"UmlautsAsTheirCodes", "/home/jörg/Prüfung/ß", 30, "/home/jörg/Prüfung/ß"},
        PathCase{"CharactersWithoutACode", "/tmp/€uro/日本/😀", 30, "/tmp/?uro/?" "?/?"},
        PathCase{"BytesThatAreNoUtf8", "/tmp/\xff\xfe/\x80" "a\xc3", 30, "/tmp/?" "?/?a?"},
        PathCase{"OverlongAndSurrogate", "/x\xc0\xaf\xe0\x80\xaf\xed\xa0\x80", 30, "/x????"},
        PathCase{"CutSequenceBeforeAnAscii", "/\xe2\x82/a", 30, "/?/a"},
        PathCase{"ThirtyFitWhole", "/" + std::string(29, 'a'), 30, "/" + std::string(29, 'a')},
        PathCase{"ThirtyOneKeepTheEnd", "/b" + std::string(29, 'c'), 30, "←" + std::string(29, 'c')},
        PathCase{"UmlautsCountAsOneCharacter", "/" + Times(29, "ü"), 30, "/" + Times(29, "ü")},
        PathCase{"UmlautsShortenedByCharacter", "/" + Times(30, "ü"), 30, "←" + Times(29, "ü")},
        PathCase{"DialogWidthKeepsTheFileName", std::string(40, 'd') + "/Prüfung/brevalor", 55,
                 "←" + std::string(37, 'd') + "/Prüfung/brevalor"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PathTexts, UmlautIsOneCodePageByte) { EXPECT_EQ(FitPath(platform::Cp437("/Prüfung"), 30), "/Pr\x81" "fung"); }

class StatusBox : public ToolkitTest {
protected:
    // Shows the box with Alt held for 10 ms and returns row 4 and 5 as seen.
    std::pair<std::string, std::string> Show(const std::string& path) {
        machine.facts().programPath = path;
        platform::SetShiftFlags(platform::kShiftAlt);
        std::pair<std::string, std::string> seen;
        // Queued before the call, which returns only once Alt is up: the rows are read at 5 ms,
        // the release follows at 10 ms.
        machine.CallAt(machine.NowMs() + 5, [&] { seen = {testscreen::Text(4, 1, 34), testscreen::Text(5, 1, 34)}; });
        machine.ShiftAt(machine.NowMs() + 10, 0);
        ShowStatusBox();
        return seen;
    }
};

TEST_F(StatusBox, ShowsPathAndBuildStampAndRestoresWhatWasThere) {
    Toolkit().buildDate = "2000-02-25";
    Toolkit().buildTime = "15:41";
    FillCells(1, 1, 25, 80, 0x17, '#');
    std::string before = testscreen::Snapshot();
    auto [row4, row5] = Show("/opt/brevalor");
    EXPECT_EQ(row4, "║ /opt/brevalor                  ╣");
    EXPECT_EQ(row5, "║   8.0 KB     2000-02-25 15:41  ╣");
    EXPECT_EQ(testscreen::Diff(before, testscreen::Snapshot()), "");
}

TEST_F(StatusBox, ShortensLongPathsAndShowsTheVersionWithoutStamp) {
    std::string path30 = "/" + std::string(29, 'a');
    std::string path31 = "/b" + std::string(29, 'c');
    // substr() counts bytes: the frame character takes three in UTF-8 and the blank one, so 32
    // bytes hold 28 of the path's 30 characters.
    EXPECT_EQ(Show(path30).first.substr(0, 2 + 30 * 1), "║ " + path30.substr(0, 28));
    auto [row4, row5] = Show(path31);
    EXPECT_EQ(row4, "║ ←" + std::string(29, 'c') + " ╣");
    EXPECT_EQ(row5, "║   8.0 KB       ZORVANDEL 8.20  ╣");
}

}  // namespace
