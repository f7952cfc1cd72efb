/*
 * Draws on an 80-column text page and reads the cells back to check text output, frames, windows
 * with shadows, block copies, cursor placement and waiting. Where the page must stay as it was,
 * two snapshots are compared and an empty Diff means no change. Page positions count from 1, but
 * the cursor position reported by the platform counts from 0. Windows are defined, then shown,
 * then closed, and the animation test has the fixture's machine take pictures while the drawing
 * call is still running.
 */
#include "toolkit/Screen.h"

#include "../support/TestScreen.h"
#include "ToolkitFixture.h"
#include "platform/Input.h"

namespace {

using namespace toolkit;
using testscreen::Attr;
using testscreen::Attrs;
using testscreen::Char;
using testscreen::Repeat;
using testscreen::Text;

using ScreenTest = ToolkitTest;

TEST_F(ScreenTest, WriteAtKeepsColoursWithMinusOneAndRunsOnToTheNextRow) {
    FillCells(3, 1, 1, 80, 0x1E, 'x');
    WriteAt(3, 2, -1, "abc");
    EXPECT_EQ(Text(3, 1, 5), "xabcx");
    EXPECT_EQ(Attrs(3, 1, 5), Repeat(0x1E, 5));
    // Columns 79 and 80 take "12"; the rest goes on in column 1 of row 5, with the same attribute.
    WriteAt(4, 79, 0x4F, "1234");
    EXPECT_EQ(Text(4, 79, 2), "12");
    EXPECT_EQ(Text(5, 1, 2), "34");
    EXPECT_EQ(Attr(5, 2), 0x4F);
    std::string before = testscreen::Snapshot();
    WriteAt(7, 7, 0x70, "");
    EXPECT_EQ(testscreen::Diff(before, testscreen::Snapshot()), "");
}

TEST_F(ScreenTest, WriteCenteredPutsTheMiddleOnTheColumn) {
    // The start column is the centre minus half the length, rounded down: 40 - 3 = 37 for six
    // characters, 40 - 2 = 38 for five.
    WriteCentered(12, 40, 0x07, "Fehler");
    EXPECT_EQ(Text(12, 37, 6), "Fehler");
    WriteCentered(13, 40, 0x07, "abcde");
    EXPECT_EQ(Text(13, 38, 5), "abcde");
}

TEST_F(ScreenTest, WritesOutsideThePageAreDropped) {
    std::string before = testscreen::Snapshot();
    WriteAt(0, 1, 0x4F, "lost");   // row 0 wraps to the top of the 64 KB segment
    FillCells(100, 1, 50, 80, 0x4F, 'z');
    EXPECT_EQ(testscreen::Diff(before, testscreen::Snapshot()), "");
}

TEST_F(ScreenTest, DrawFrameWithZeroWidthDrawsOnlyTheSides) {
    // The sides stand just outside the interior, at column - 1 = 9 and column + width = 10. With
    // width 0 they touch, and the rows above and below stay blank.
    DrawFrame(5, 10, 3, 0, 0x9F, 2, 0);
    for (int row = 5; row <= 7; ++row) {
        EXPECT_EQ(Char(row, 9), 186);
        EXPECT_EQ(Char(row, 10), 185);
    }
    EXPECT_EQ(Char(4, 9), ' ');
    EXPECT_EQ(Char(8, 10), ' ');
}

TEST_F(ScreenTest, ZoomFrameOpensInFiveStepsFiftyMillisecondsApart) {
    struct Step {
        // Interior of the frame; its border lies one cell further out on each side.
        int row, column, height, width;
    };
    // Interior of the main menu window.
    const Step steps[] = {{12, 35, 2, 10}, {10, 29, 5, 21}, {9, 24, 8, 32}, {8, 19, 10, 42}, {6, 13, 13, 53}};
    std::vector<std::string> seen;
    // The callbacks must be set up before ZoomFrame, which returns only when the animation is
    // over. They fire at 25, 75, 125, 175 and 225 ms, in the middle of each 50 ms step, so a small
    // timing shift cannot catch the wrong frame.
    for (int i = 0; i < 5; ++i) machine.CallAt(25 + 50 * i, [&seen] { seen.push_back(testscreen::Snapshot()); });
    ZoomFrame(6, 11, 15, 59, 0x9F, 2);
    EXPECT_NEAR(machine.NowMs(), 250, 1);
    ASSERT_EQ(seen.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        const Step& s = steps[i];
        // A snapshot holds two bytes per cell, character first, row after row. Row 11, column 34
        // is therefore at (10 * 80 + 33) * 2 = 1666. The cast keeps codes above 127 from turning
        // negative where char is signed.
        auto at = [&](int row, int column) { return static_cast<uint8_t>(seen[i][((row - 1) * 80 + column - 1) * 2]); };
        SCOPED_TRACE("step " + std::to_string(i + 1));
        EXPECT_EQ(at(s.row - 1, s.column - 1), 201);
        EXPECT_EQ(at(s.row - 1, s.column + s.width), 187);
        EXPECT_EQ(at(s.row + s.height, s.column - 1), 200);
        EXPECT_EQ(at(s.row + s.height, s.column + s.width), 188);
    }
    // The full-size frame follows the fifth step, which is still smaller: the interior of 15 by 59
    // at row 6, column 11 puts the corners at rows 5 and 21, columns 10 and 70.
    EXPECT_EQ(Char(5, 10), 201);
    EXPECT_EQ(Char(21, 70), 188);
    EXPECT_EQ(Char(6, 10), 186);
    EXPECT_EQ(Char(6, 70), 185);
    EXPECT_EQ(Char(5, 40), 205);
    EXPECT_EQ(Char(21, 40), 206);
}

TEST_F(ScreenTest, SmallZoomFrameSkipsEmptyStepsAndLeavesThePointerShown) {
    platform::MouseShow();
    // Without a visible pointer beforehand, the check after ZoomFrame would say nothing about
    // whether it was put back.
    ASSERT_TRUE(platform::MousePointerShown());
    ZoomFrame(10, 20, 3, 20, 0x4F, 2);
    EXPECT_TRUE(platform::MousePointerShown());
    EXPECT_EQ(Char(9, 19), 201);
    EXPECT_EQ(Char(13, 40), 188);
}

// Golden window: the example of the main menu's rectangle in all four styles.
struct StyleCase {
    const char* name;
    void (*show)(int);
    // Attribute of the border and of the interior; without a title bar it covers the top row too.
    uint8_t frame;
    int bar;    // -1: no title bar
    int title;  // title text attribute
};

class WindowStyles : public ToolkitTest, public ::testing::WithParamInterface<StyleCase> {};

TEST_P(WindowStyles, DrawsFrameTitleBarAndShadowWhereTheyBelong) {
    const StyleCase& c = GetParam();
    // Dots in 0x1E make each cell the window or its shadow touches stand out from the background.
    FillCells(1, 1, 25, 80, 0x1E, '.');
    // The rectangle includes the border: rows 5 to 21 and columns 10 to 70, so 61 columns outside
    // and 59 inside.
    DefineWindow(1, 5, 10, 21, 70, "Titel");
    c.show(1);
    for (int row = 6; row <= 20; ++row) {
        EXPECT_EQ(Text(row, 11, 59), std::string(59, ' ')) << "row " << row;
        EXPECT_EQ(Attrs(row, 10, 61), Repeat(c.frame, 61)) << "row " << row;
    }
    if (c.bar >= 0) {
        EXPECT_EQ(Char(5, 10), 202);
        EXPECT_EQ(Char(5, 11), 203);
        EXPECT_EQ(Attrs(5, 10, 2), "0F 0F");
        // The title is centred on column 40 and takes columns 38 to 42. With 2 cells at the left,
        // 26 of bar before it and 28 after it, the row adds up to 61.
        EXPECT_EQ(Text(5, 38, 5), "Titel");
        EXPECT_EQ(Attrs(5, 38, 5), Repeat(static_cast<uint8_t>(c.title), 5));
        EXPECT_EQ(Attrs(5, 12, 26), Repeat(static_cast<uint8_t>(c.bar), 26));
        EXPECT_EQ(Attrs(5, 43, 28), Repeat(static_cast<uint8_t>(c.bar), 28));
    } else {
        EXPECT_EQ(Char(5, 10), 201);
        EXPECT_EQ(Char(5, 40), 205);
        EXPECT_EQ(Char(5, 70), 187);
        EXPECT_EQ(Attrs(5, 10, 61), Repeat(c.frame, 61));
    }
    // Shadow: characters stay, attributes darken.
    EXPECT_EQ(Text(22, 12, 61), std::string(61, '.'));
    // The shadow is the window moved one row down and two columns right, so below the window it
    // runs from column 12 to 72. Columns 11 and 73 must keep the background.
    EXPECT_EQ(Attrs(22, 12, 61), Repeat(0x08, 61));
    EXPECT_EQ(Attr(22, 11), 0x1E);
    EXPECT_EQ(Attr(22, 73), 0x1E);
    for (int row = 6; row <= 21; ++row) EXPECT_EQ(Attrs(row, 71, 2), "08 08") << "row " << row;
    EXPECT_EQ(Attrs(5, 71, 2), "1E 1E");
}

INSTANTIATE_TEST_SUITE_P(AllStyles, WindowStyles,
                         ::testing::Values(StyleCase{"Dialog", ShowDialogWindow, 0x9F, 0xF0, 0xF1},
                                           StyleCase{"Plain", ShowPlainWindow, 0x9F, -1, 0},
                                           StyleCase{"Info", ShowInfoWindow, 0xB0, 0xF0, 0xF1},
                                           StyleCase{"Alert", ShowAlertWindow, 0x4F, 0xF4, 0xF4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScreenTest, CloseWindowPutsBackTheScreenOfTheLastShow) {
    FillCells(1, 1, 25, 80, 0x07, 'a');
    std::string original = testscreen::Snapshot();
    DefineWindow(1, 3, 3, 10, 30, "Eins");
    ShowDialogWindow(1);
    std::string withFirst = testscreen::Snapshot();
    // The second show saves a screen that already has the window on it, so closing brings back
    // withFirst and not the original.
    ShowDialogWindow(1);
    CloseWindow(1);
    EXPECT_EQ(testscreen::Diff(withFirst, testscreen::Snapshot()), "");
    DefineWindow(1, 3, 3, 10, 30, "Eins");
    ShowDialogWindow(1);
    CloseWindow(1);
    // A further close puts the same saved screen back again. There is no stack that would lead
    // back to the original.
    CloseWindow(1);
    EXPECT_EQ(testscreen::Diff(withFirst, testscreen::Snapshot()), "");
    // Makes sure the window changed the page at all; otherwise the comparisons above would prove
    // nothing.
    EXPECT_NE(withFirst, original);
}

TEST_F(ScreenTest, CloseBeforeAnyShowLeavesTheScreenAlone) {
    ResetScreen();
    FillCells(1, 1, 25, 80, 0x1E, 'a');
    std::string before = testscreen::Snapshot();
    // Nothing has been shown since ResetScreen, so there is no saved screen that may overwrite the
    // fill.
    CloseWindow(1);
    EXPECT_EQ(testscreen::Diff(before, testscreen::Snapshot()), "");
}

TEST_F(ScreenTest, SlotsOtherThanOneDoNothing) {
    std::string before = testscreen::Snapshot();
    for (int slot : {0, 2, -1}) {
        DefineWindow(slot, 2, 2, 20, 60, "x");
        ShowDialogWindow(slot);
        CloseWindow(slot);
    }
    EXPECT_EQ(testscreen::Diff(before, testscreen::Snapshot()), "");
}

TEST_F(ScreenTest, ScreenBlocksCopyRowByRowAndEmptyRectanglesCopyNothing) {
    WriteAt(2, 3, 0x12, "ab");
    WriteAt(3, 3, 0x34, "cd");
    uint8_t block[8] = {};
    // Here the column comes before the row, unlike in WriteAt: columns 3 to 4 of rows 2 to 3. Four
    // cells of two bytes fill the 8-byte block.
    SaveScreenBlock(3, 2, 4, 3, block);
    const uint8_t expected[8] = {'a', 0x12, 'b', 0x12, 'c', 0x34, 'd', 0x34};
    EXPECT_TRUE(std::equal(block, block + 8, expected));
    RestoreScreenBlock(10, 10, 11, 11, block);
    EXPECT_EQ(Text(10, 10, 2), "ab");
    EXPECT_EQ(Text(11, 10, 2), "cd");
    uint8_t untouched[4] = {1, 2, 3, 4};
    // First the right edge lies left of the left edge, then the bottom lies above the top. Neither
    // call may write to the buffer.
    SaveScreenBlock(5, 5, 4, 5, untouched);
    SaveScreenBlock(5, 5, 5, 4, untouched);
    EXPECT_EQ(untouched[0], 1);
}

TEST_F(ScreenTest, CursorShapesAndPlacement) {
    SetCursorShape(0x76);
    EXPECT_EQ(platform::CursorStartLine(), 6);
    EXPECT_EQ(platform::CursorEndLine(), 7);
    PlaceCursor(4, 9);
    SetCursorShape(Toolkit().cursorHidden);
    EXPECT_FALSE(platform::CursorVisible());
    EXPECT_EQ(platform::CursorRow(), 3);  // mode 3: the position stays
    Toolkit().biosVideoMode = 7;
    SetCursorShape(Toolkit().cursorHidden);
    EXPECT_EQ(platform::CursorRow(), 0);
    EXPECT_EQ(platform::CursorColumn(), 80);  // parked right of column 80
}

TEST_F(ScreenTest, BiosWaitRoundsToWholeMicroseconds) {
    BiosWait(50);
    // waitedMicros is a running total, so the next check expects 50000 + 2.
    EXPECT_EQ(machine.waitedMicros(), 50000u);
    BiosWait(0.0025);  // 2.5 us: ties go to even
    EXPECT_EQ(machine.waitedMicros(), 50002u);
}

TEST_F(ScreenTest, PlaceTextCursorBeyondRow25OnlyInTheTallMode) {
    PlaceTextCursor(5, 5);
    // In the default mode row 30 is refused and the cursor stays where the first call put it, at
    // 4, 4 counted from 0.
    PlaceTextCursor(10, 30);
    EXPECT_EQ(platform::CursorColumn(), 4);
    EXPECT_EQ(platform::CursorRow(), 4);
}

}  // namespace

namespace {

TEST_F(ScreenTest, PlaceTextCursorWalksDownInTheTallMode) {
    machine.facts().consoleMode = 259;
    // Moving the cursor to row 30 must not change the cursor kind, so it is set here and checked
    // at the end.
    toolkit::SetCursorKind(3);
    toolkit::PlaceTextCursor(10, 30);
    EXPECT_EQ(platform::CursorColumn(), 9);
    EXPECT_EQ(platform::CursorRow(), 29);
    EXPECT_EQ(toolkit::Toolkit().cursorKind, 3);
}

}  // namespace
