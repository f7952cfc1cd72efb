/*
 * These tests compare the escape sequences that the renderer produces for a page of character and
 * attribute pairs. The renderer remembers what it last sent, so most tests render once to set a
 * baseline, change the page or the frame, and look at the difference. That memory outlasts a
 * single test, which is why the fixture invalidates it first. Other tests check how page cells map
 * to terminal cells on smaller and larger terminals, for drawing and for the mouse.
 */
#include "platform/terminal/Renderer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace renderer = platform::terminal::renderer;

namespace {

// The frame holds a pointer into the page vector, so tests edit cells in place and must not resize
// it. Attribute 0x1F is bright white on blue, which comes out as 97;44.
struct RendererFixture : testing::Test {
    std::vector<uint8_t> page = std::vector<uint8_t>(renderer::kColumns * renderer::kRows * 2);
    renderer::Frame frame;
    void SetUp() override {
        renderer::Invalidate();
        for (size_t i = 0; i < page.size(); i += 2) {
            page[i] = ' ';
            page[i + 1] = 0x1F;
        }
        frame.page = page.data();
    }
    std::string Render() {
        std::string out;
        renderer::Render(frame, out);
        return out;
    }
};

TEST_F(RendererFixture, UnchangedFrameSendsNothingAndOneCellSendsOnlyThatCell) {
    std::string first = Render();
    EXPECT_NE(first.find("\x1b[2J"), std::string::npos);
    EXPECT_EQ(Render(), "");
    // Row 10, column 20 counted from 0 becomes 11;21 in the sequence, which counts from 1.
    page[(10 * 80 + 20) * 2] = 'X';
    std::string second = Render();
    EXPECT_EQ(second.find("\x1b[2J"), std::string::npos) << second;
    EXPECT_NE(second.find("\x1b[11;21H"), std::string::npos) << second;
    EXPECT_NE(second.find('X'), std::string::npos);
    EXPECT_LT(second.size(), 60u) << second;
    // Searching backwards from position 0 can only match at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(second.rfind("\x1b[?2026h", 0), 0u) << "wrapped in a synchronized update";
    EXPECT_EQ(second.substr(second.size() - 8), "\x1b[?2026l");
}

TEST_F(RendererFixture, BlinkSwitchRedrawsBrightBackgroundCells) {
    page[1] = 0x9E;
    Render();
    // The page bytes stay the same; only the meaning of the attribute's top bit changes. 0x9E is
    // blinking yellow on blue with blink on, and yellow on bright blue (104) with it off.
    frame.blink = true;
    std::string out = Render();
    EXPECT_NE(out.find(";5m"), std::string::npos) << out;
    frame.blink = false;
    out = Render();
    EXPECT_NE(out.find(";104m"), std::string::npos) << out;
}

TEST_F(RendererFixture, CursorFollowsTheBiosCursorAndItsShape) {
    Render();
    frame.cursorVisible = true;
    frame.cursorRow = 4;
    frame.cursorColumn = 9;
    std::string out = Render();
    EXPECT_NE(out.find("\x1b[5;10H"), std::string::npos) << out;
    EXPECT_NE(out.find("\x1b[?25h"), std::string::npos) << out;
    EXPECT_NE(out.find("\x1b[3 q"), std::string::npos) << "underline: " << out;
    frame.cursorBlock = true;
    EXPECT_NE(Render().find("\x1b[1 q"), std::string::npos);
    // The shape changes back in the same step, yet no shape sequence may appear.
    frame.cursorShapes = false;
    frame.cursorBlock = false;
    EXPECT_EQ(Render().find(" q"), std::string::npos);
    frame.cursorVisible = false;
    EXPECT_NE(Render().find("\x1b[?25l\x1b[H"), std::string::npos) << "hidden, it waits in the top left corner";
    // Drawing the last cell moves the terminal's cursor away, so the hidden cursor has to be sent
    // home again.
    page[(24 * 80 + 79) * 2] = 'X';
    out = Render();
    // The tail is 12 bytes long: X, three for the home sequence and eight for the end of the
    // update.
    EXPECT_EQ(out.substr(out.size() - 12), "X\x1b[H\x1b[?2026l") << "and goes back there after drawing: " << out;
}

TEST_F(RendererFixture, PageIsCentredOnALargerTerminal) {
    EXPECT_EQ(renderer::RowOffset(25), 0);
    EXPECT_EQ(renderer::ColumnOffset(80), 0);
    // Half the spare space, rounded down: (30 - 25) / 2 = 2 and (101 - 80) / 2 = 10. The first
    // cell is then at 3;11.
    EXPECT_EQ(renderer::RowOffset(30), 2);
    EXPECT_EQ(renderer::ColumnOffset(101), 10);
    frame.terminalRows = 30;
    frame.terminalColumns = 101;
    std::string out = Render();
    EXPECT_NE(out.find("\x1b[3;11H"), std::string::npos) << "first cell at the offset";
}

// 24 rows (most terminals' size) show the page's rows 2-25; 23 (what tmux's
// status line leaves of those) rows 3-25.
struct ShortCase {
    int terminalRows;
    int firstRow;  // 0-based page row on the terminal's first row
};

// Joins the fixture with the parameter interface alone, since the fixture already derives from
// testing::Test.
class ShortTerminal : public RendererFixture, public testing::WithParamInterface<ShortCase> {};

TEST_P(ShortTerminal, ShowsTheLowerRowsOfThePage) {
    const ShortCase c = GetParam();
    // A cropped page has a negative offset: -1 for 24 rows and -2 for 23.
    EXPECT_EQ(renderer::RowOffset(c.terminalRows), -c.firstRow);
    EXPECT_TRUE(renderer::Fits(c.terminalRows, 80));
    // The hidden rows get 'a' and 'b', which appear neither on the blank page nor in the sequences
    // expected here, so finding one means that a hidden row was drawn.
    for (int row = 0; row < c.firstRow; ++row) page[(row * 80) * 2] = static_cast<uint8_t>('a' + row);
    page[(c.firstRow * 80) * 2] = 'B';  // the terminal's first row
    page[(24 * 80 + 79) * 2] = 'Z';     // row 25: its last
    frame.terminalRows = c.terminalRows;
    frame.cursorVisible = true;
    frame.cursorRow = c.firstRow - 1;  // above the terminal: not shown
    std::string out = Render();
    for (int row = 0; row < c.firstRow; ++row)
        EXPECT_EQ(out.find(static_cast<char>('a' + row)), std::string::npos) << "page row " << row << " is not drawn";
    EXPECT_NE(out.find("\x1b[1;1H\x1b[0;97;44mB"), std::string::npos) << out.substr(0, 80);
    // Z is searched from this position on, which ties it to the last row.
    const size_t lastRow = out.find("\x1b[" + std::to_string(c.terminalRows) + ";1H");
    ASSERT_NE(lastRow, std::string::npos) << "row 25 on the terminal's last row";
    EXPECT_NE(out.find('Z', lastRow), std::string::npos);
    EXPECT_EQ(out.find("\x1b[?25h"), std::string::npos) << "a cursor above the terminal stays hidden";
    EXPECT_EQ(out.find("\x1b[" + std::to_string(c.terminalRows + 1) + ";"), std::string::npos)
        << "nothing below the terminal's last row";
    frame.cursorRow = c.firstRow;
    out = Render();
    EXPECT_NE(out.find("\x1b[1;1H\x1b[?25h"), std::string::npos) << "cursor at the terminal's top: " << out;
}

INSTANTIATE_TEST_SUITE_P(Table, ShortTerminal, testing::Values(ShortCase{24, 1}, ShortCase{23, 2}),
                         [](const auto& info) { return std::to_string(info.param.terminalRows) + "Rows"; });

// A mouse report's terminal cell (1-based) to the page cell (0-based) it
// shows, through the same view as the drawing.
TEST(RendererMouse, TerminalCellsMapToThePageCellsTheyShow) {
    struct MouseCase {
        int rows, columns, row, column;
        renderer::PageCell expected;
    };
    // With 23 rows, terminal row 17 shows page row 17 - 1 + 2 = 18. Cells in the margin of a
    // larger terminal map to the nearest page cell: on 30 x 100, 1,1 gives 0,0 and 30,100 gives
    // 24,79.
    const MouseCase cases[] = {
        {25, 80, 1, 1, {0, 0}},     {25, 80, 25, 80, {24, 79}},  {24, 80, 1, 1, {1, 0}},
        {24, 80, 18, 35, {18, 34}}, {23, 80, 1, 1, {2, 0}},      {23, 80, 17, 35, {18, 34}},
        {23, 80, 23, 80, {24, 79}}, {30, 100, 3, 11, {0, 0}},    {30, 100, 1, 1, {0, 0}},
        {30, 100, 30, 100, {24, 79}},
    };
    for (const MouseCase& c : cases) {
        renderer::PageCell got = renderer::PageCellAt(c.rows, c.columns, c.row, c.column);
        EXPECT_EQ(got, c.expected) << c.columns << " x " << c.rows << " at row " << c.row << ", column " << c.column
                                   << ": page " << got.row << "," << got.column;
    }
}

TEST_F(RendererFixture, TooSmallShowsTheNoticeOnceThenThePageAgain) {
    Render();
    frame.terminalRows = 22;
    EXPECT_FALSE(renderer::Fits(22, 80));
    // Up to two rows may be cut off, but no column.
    EXPECT_FALSE(renderer::Fits(25, 79));
    std::string notice = Render();
    EXPECT_NE(notice.find("Bitte vergrößern Sie das Fenster auf mindestens 80 × 23 Zeichen."), std::string::npos)
        << notice;
    EXPECT_NE(notice.find("(jetzt 80 × 22)"), std::string::npos) << notice;
    EXPECT_EQ(Render(), "");
    // The page has not changed since the first Render, but the notice has replaced it on the
    // terminal, so an update of changed cells alone would not bring it back.
    frame.terminalRows = 25;
    std::string back = Render();
    EXPECT_NE(back.find("\x1b[2J"), std::string::npos) << "full redraw";
    EXPECT_EQ(back.find("Bitte"), std::string::npos);
}

}  // namespace
