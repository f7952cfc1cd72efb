/*
 * Checks the 640 x 480 graphics screen with its 16 colours, the record of texts kept beside the
 * pixels, and the pictures handed to the headless backend. Drawing only changes the buffer; a
 * picture is taken when the program polls, ends an outermost update or flushes, and no sooner than
 * 100 ms after the one before. Time is virtual, so the tests can check the pace exactly. The last
 * tests cover leaving graphics at program end and jumps in the random sequence.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Console.h"
#include "platform/Graphics.h"
#include "platform/Runtime.h"
#include "platform/headless/Headless.h"

namespace {

using namespace platform;
namespace gfx = platform::graphics;

class Graphics : public ::testing::Test {
protected:
    void SetUp() override { machine.Activate(); }
    headless::HeadlessBackend machine;
};

// The pixels of a rectangle as rows of '.' (0) and the colour's hex digit.
std::string Area(int x, int y, int w, int h) {
    std::string out;
    for (int row = y; row < y + h; ++row) {
        // The pixel value indexes the digits, so it has to lie between 0 and 15.
        for (int col = x; col < x + w; ++col) out += "0123456789ABCDEF"[gfx::GetPixel(col, row)];
        out += '\n';
    }
    for (char& c : out)
        if (c == '0') c = '.';
    return out;
}

int Count(uint8_t colour) {
    int n = 0;
    for (int i = 0; i < gfx::kWidth * gfx::kHeight; ++i) n += gfx::Pixels()[i] == colour;
    return n;
}

TEST_F(Graphics, InitialisesAClearedScreenOrReportsWhyNot) {
    // A nonzero result makes the backend refuse graphics, and a refused start does not count as a
    // session.
    machine.SetGraphicsResult(-2);
    EXPECT_EQ(gfx::InitGraph(), gfx::kGrNotDetected);
    EXPECT_FALSE(gfx::GraphicsActive());
    EXPECT_EQ(machine.graphicsSessions(), 0);

    machine.SetGraphicsResult(0);
    // The pixel buffer can be written outside graphics mode, so InitGraph has to clear it.
    gfx::PutPixel(5, 5, 7);  // left over from before
    ASSERT_EQ(gfx::InitGraph(), gfx::kGrOk);
    EXPECT_TRUE(gfx::GraphicsActive());
    EXPECT_EQ(machine.graphicsSessions(), 1);
    EXPECT_EQ(gfx::GetPixel(5, 5), 0);
    EXPECT_EQ(gfx::GetColor(), 15);
    EXPECT_EQ(gfx::GetBkColor(), 0);
    EXPECT_EQ(gfx::GetMaxX(), 639);
    EXPECT_EQ(gfx::GetMaxY(), 479);

    gfx::CloseGraph();
    // The second close has no effect: only one return to text mode is counted.
    gfx::CloseGraph();
    EXPECT_FALSE(gfx::GraphicsActive());
    EXPECT_EQ(machine.graphicsReturns(), 1);
}

TEST_F(Graphics, PixelsOutsideTheScreenAreIgnored) {
    gfx::InitGraph();
    // In a buffer stored row by row, (640, 0) would land on (0, 1) and (0, 480) beyond the end, so
    // each coordinate needs its own check.
    for (auto [x, y] : std::vector<std::pair<int, int>>{{-1, 0}, {0, -1}, {640, 0}, {0, 480}, {100000, 5}})
        gfx::PutPixel(x, y, 2);
    EXPECT_EQ(Count(0), gfx::kWidth * gfx::kHeight);
    gfx::PutPixel(639, 479, 18);  // colours have four bits
    // 18 is 10010b, and its low four bits are 2.
    EXPECT_EQ(gfx::GetPixel(639, 479), 2);
}

TEST_F(Graphics, TextSetsOnlyTheGlyphsBitsInTheDrawingColour) {
    gfx::InitGraph();
    gfx::SetColor(2);
    gfx::OutTextXY(0, 0, "\xDB");
    gfx::SetColor(15);
    // The "1" is drawn over the block of colour 2, which must show through wherever the glyph has
    // no bit set.
    gfx::OutTextXY(3, 1, "1.");
    EXPECT_EQ(Area(0, 0, 20, 9),
              "22222222............\n"
              "22222FF2............\n"
              "2222FFF2............\n"
              "22222FF2............\n"
              "22222FF2............\n"
              "22222FF2............\n"
              "22222FF2.....FF.....\n"
              "222FFFFFF....FF.....\n"
              "....................\n");
    // Clipped at the edges rather than wrapped.
    gfx::OutTextXY(636, 476, "\xDB");
    EXPECT_EQ(Area(636, 476, 4, 4), "FFFF\nFFFF\nFFFF\nFFFF\n");
    // This is where the part of row 476 beyond the right edge would appear if it ran on into the
    // next row.
    EXPECT_EQ(gfx::GetPixel(0, 477), 0);
}

TEST_F(Graphics, EveryCharacterOfTheProgressScreenHasAGlyph) {
    const std::string used = "Crpyt DeCrpyt operation -1-2-3- is in progress... complete! Please press any key..."
                             "0123456789%\xDB";
    for (char c : used) {
        const auto& g = gfx::Glyph(static_cast<uint8_t>(c));
        bool blank = true;
        for (uint8_t row : g) blank = blank && row == 0;
        // A glyph must be blank for the space and for no other character, so a missing one is
        // noticed.
        EXPECT_EQ(blank, c == ' ') << "'" << c << "'";
    }
    // Distinct shapes for the characters that are easily confused.
    EXPECT_NE(gfx::Glyph('0'), gfx::Glyph('O'));
    EXPECT_NE(gfx::Glyph('1'), gfx::Glyph('l'));
    EXPECT_NE(gfx::Glyph('.'), gfx::Glyph(','));
}

TEST_F(Graphics, TextsAreKeptAsCharactersInEightPixelColumns) {
    gfx::InitGraph();
    // Columns are rounded, not cut off: 10 / 8 = 1.25 gives 1, but 326 / 8 = 40.75 gives 41.
    gfx::OutTextXY(10, 20, "Crpyt");  // 10 is nearest to column 1
    gfx::OutTextXY(326, 20, "ok");    // 326 to column 41
    gfx::OutTextXY(50, 200, "42.50");
    gfx::SetColor(0);
    // "42.50" fills columns 6 to 10, and the three blocks clear 6 to 8, leaving "50" in 9 and 10.
    gfx::OutTextXY(50, 200, "\xDB\xDB\xDB");  // colour 0 takes characters away
    gfx::SetColor(14);
    gfx::OutTextXY(50, 200, "9 9");  // a blank leaves what was there
    // Texts at the same y share one row, so the five calls make two rows.
    ASSERT_EQ(gfx::Texts().size(), 2u);
    auto text = [](const gfx::TextRow& row) {
        std::string s;
        for (uint8_t c : row.chars) s += c ? static_cast<char>(c) : '_';
        return s;
    };
    EXPECT_EQ(gfx::Texts()[0].y, 20);
    EXPECT_EQ(text(gfx::Texts()[0]).substr(0, 44), "_Crpyt___________________________________ok_");
    EXPECT_EQ(gfx::Texts()[0].colours[1], 15);
    // The 9s land in columns 6 and 8. Column 7 stays empty because the blank does not bring back
    // the erased "2".
    EXPECT_EQ(text(gfx::Texts()[1]).substr(0, 12), "______9_950_");
    EXPECT_EQ(gfx::Texts()[1].colours[6], 14);
    EXPECT_EQ(gfx::Texts()[1].colours[9], 15);
    gfx::ClearDevice();
    EXPECT_TRUE(gfx::Texts().empty());
    EXPECT_EQ(Count(0), gfx::kWidth * gfx::kHeight);
}

TEST_F(Graphics, MaskSetsManyPixels) {
    gfx::InitGraph();
    std::vector<uint64_t> mask(gfx::kMaskWords, 0);
    // One bit stands for one pixel, row by row, with the lowest bit of each word leftmost.
    mask[0] = 0b101;                           // (0,0), (2,0)
    mask[gfx::kMaskWords - 1] = 1ull << 63;    // the last pixel
    gfx::PutPixelMask(mask.data(), 2);
    EXPECT_EQ(Count(2), 3);
    EXPECT_EQ(gfx::GetPixel(2, 0), 2);
    EXPECT_EQ(gfx::GetPixel(639, 479), 2);
}

TEST_F(Graphics, PicturesGoOutAtMostTenTimesASecondNewestFirst) {
    gfx::InitGraph();
    // Drawing takes no picture, however much is drawn; the backend's polls do.
    for (int i = 0; i < (1 << 17); ++i) gfx::PutPixel(i % 640, 300 + i / 640 % 100, 2);
    // No virtual time has passed and nothing has polled, so even this much drawing yields no
    // picture.
    EXPECT_TRUE(machine.graphicsFrames().empty());
    console::Delay(1);
    ASSERT_EQ(machine.graphicsFrames().size(), 1u);
    gfx::OutTextXY(0, 0, "a");
    console::Delay(40);
    gfx::OutTextXY(0, 0, "b");
    gfx::PutPixel(1, 1, 2);
    console::Delay(40);
    // Only 80 ms have passed since the first picture.
    EXPECT_EQ(machine.graphicsFrames().size(), 1u);
    gfx::OutTextXY(8, 0, "c");
    console::Delay(20);  // 100 ms after the first picture
    ASSERT_EQ(machine.graphicsFrames().size(), 2u);
    const gfx::Frame& newest = *machine.graphicsFrames().back();
    // The second picture shows the buffer as it is now; the state with only "a" or "b" was never
    // sent.
    EXPECT_EQ(newest.pixels, std::vector<uint8_t>(gfx::Pixels(), gfx::Pixels() + gfx::kWidth * gfx::kHeight));
    EXPECT_EQ(newest.texts[0].chars[1], 'c');
    EXPECT_EQ(newest.serial, 2u);
    // Nothing new, nothing sent; a change shows at the next poll that is due.
    console::Delay(500);
    EXPECT_EQ(machine.graphicsFrames().size(), 2u);
    gfx::PutPixel(9, 9, 2);
    while (machine.graphicsFrames().size() == 2u) console::KeyPressed();
    EXPECT_EQ(machine.graphicsFrames().back()->pixels[9 * 640 + 9], 2);
}

// What belongs together is never shown in part: a picture due in the middle
// of an update is taken at its end, and only then.  Flush hands over what
// was drawn since the last picture, keeping to the pace.
TEST_F(Graphics, UpdatesAreShownWholeAndFlushShowsTheLastDrawing) {
    gfx::InitGraph();
    console::Delay(200);
    ASSERT_EQ(machine.graphicsFrames().size(), 1u);
    gfx::BeginUpdate();
    gfx::SetColor(0);
    // The block in colour 0 wipes the digit's place before the new digit is drawn; a picture taken
    // between the two would show a gap.
    gfx::OutTextXY(0, 0, "\xDB");
    console::Delay(200);
    gfx::BeginUpdate();
    gfx::SetColor(15);
    gfx::OutTextXY(0, 0, "7");
    // Updates nest: this ends only the inner one, so the picture that is due still waits.
    gfx::EndUpdate();
    console::Delay(200);
    EXPECT_EQ(machine.graphicsFrames().size(), 1u);
    gfx::EndUpdate();
    ASSERT_EQ(machine.graphicsFrames().size(), 2u);
    EXPECT_EQ(machine.graphicsFrames().back()->texts[0].chars[0], '7');
    // Too soon after the last picture: the end of an update takes none.
    gfx::BeginUpdate();
    gfx::OutTextXY(8, 0, "8");
    gfx::EndUpdate();
    EXPECT_EQ(machine.graphicsFrames().size(), 2u);
    const double before = machine.NowMs();
    gfx::Flush();
    ASSERT_EQ(machine.graphicsFrames().size(), 3u);
    EXPECT_EQ(machine.graphicsFrames().back()->texts[0].chars[1], '8');
    // The last picture was taken at the time in before, so Flush has to wait the full 100 ms.
    EXPECT_EQ(machine.NowMs(), before + 100);
    console::Delay(300);
    gfx::OutTextXY(16, 0, "9");
    gfx::Flush();
    ASSERT_EQ(machine.graphicsFrames().size(), 4u);
    EXPECT_EQ(machine.graphicsFrames().back()->texts[0].chars[2], '9');
    // 100 ms of waiting and 300 ms of delay make 400; this Flush added nothing.
    EXPECT_EQ(machine.NowMs(), before + 400);  // the last picture was long enough ago
    gfx::Flush();  // nothing new
    EXPECT_EQ(machine.graphicsFrames().size(), 4u);
}

TEST_F(Graphics, ProgramEndLeavesGraphicsBeforeTheExitProcedures) {
    // It starts as true so that the test also fails if the exit procedure never runs.
    static bool activeInExitProc = true;
    int code = machine.Run([] {
        gfx::InitGraph();
        SetExitProc([] { activeInExitProc = gfx::GraphicsActive(); });
        RunError(101);
    });
    EXPECT_EQ(code, 101);
    EXPECT_FALSE(activeInExitProc);
    EXPECT_EQ(machine.graphicsReturns(), 1);
}

TEST(Random, JumpsAheadAndBackAsStepping) {
    uint32_t s = 0xDEADBEEF;
    for (int i = 0; i < 1000; ++i) s = NextRandomState(s);
    EXPECT_EQ(JumpRandomState(0xDEADBEEF, 1000), s);
    // The sequence repeats after 2^32 steps, so going 2^32 - 1000 forward is the same as going
    // 1000 back.
    EXPECT_EQ(JumpRandomState(s, (uint64_t{1} << 32) - 1000), 0xDEADBEEFu);
    EXPECT_EQ(JumpRandomState(s, 0), s);
    SetRandomState(1);
    // State 1 steps to 134775814, and the real number is that new state divided by 2^32, about
    // 0.0314.
    EXPECT_EQ(RandomReal(), 134775814 * 0x1p-32);
    EXPECT_EQ(RandomState(), 134775814u);
}

}  // namespace
