#include "platform/terminal/Renderer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace renderer = platform::terminal::renderer;

namespace {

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
    page[(10 * 80 + 20) * 2] = 'X';
    std::string second = Render();
    EXPECT_EQ(second.find("\x1b[2J"), std::string::npos) << second;
    EXPECT_NE(second.find("\x1b[11;21H"), std::string::npos) << second;
    EXPECT_NE(second.find('X'), std::string::npos);
    EXPECT_LT(second.size(), 60u) << second;
    EXPECT_EQ(second.rfind("\x1b[?2026h", 0), 0u) << "wrapped in a synchronized update";
    EXPECT_EQ(second.substr(second.size() - 8), "\x1b[?2026l");
}

TEST_F(RendererFixture, BlinkSwitchRedrawsBrightBackgroundCells) {
    page[1] = 0x9E;
    Render();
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
    frame.cursorShapes = false;
    frame.cursorBlock = false;
    EXPECT_EQ(Render().find(" q"), std::string::npos);
    frame.cursorVisible = false;
    EXPECT_NE(Render().find("\x1b[?25l\x1b[H"), std::string::npos) << "hidden, it waits in the top left corner";
    page[(24 * 80 + 79) * 2] = 'X';
    out = Render();
    EXPECT_EQ(out.substr(out.size() - 12), "X\x1b[H\x1b[?2026l") << "and goes back there after drawing: " << out;
}

TEST_F(RendererFixture, PageIsCentredOnALargerTerminal) {
    EXPECT_EQ(renderer::RowOffset(25), 0);
    EXPECT_EQ(renderer::ColumnOffset(80), 0);
    EXPECT_EQ(renderer::RowOffset(30), 2);
    EXPECT_EQ(renderer::ColumnOffset(101), 10);
    frame.terminalRows = 30;
    frame.terminalColumns = 101;
    std::string out = Render();
    EXPECT_NE(out.find("\x1b[3;11H"), std::string::npos) << "first cell at the offset";
}

TEST_F(RendererFixture, TwentyFourRowsShowRowsTwoToTwentyFive) {
    EXPECT_EQ(renderer::RowOffset(24), -1);
    page[0] = 'A';                 // row 1: above the terminal
    page[(1 * 80) * 2] = 'B';      // row 2: the terminal's first row
    page[(24 * 80 + 79) * 2] = 'Z';  // row 25: its last
    frame.terminalRows = 24;
    frame.cursorVisible = true;    // on row 1: not shown
    std::string out = Render();
    EXPECT_EQ(out.find('A'), std::string::npos) << "row 1 is not drawn";
    EXPECT_NE(out.find("\x1b[1;1H\x1b[0;97;44mB"), std::string::npos) << out.substr(0, 80);
    EXPECT_NE(out.find("Z"), std::string::npos);
    EXPECT_EQ(out.find("\x1b[?25h"), std::string::npos) << "cursor on row 1 stays hidden";
    EXPECT_EQ(out.find("\x1b[25;"), std::string::npos) << "nothing below the terminal's 24 rows";
    frame.cursorRow = 1;
    out = Render();
    EXPECT_NE(out.find("\x1b[1;1H\x1b[?25h"), std::string::npos) << "cursor on row 2 at the terminal's top: " << out;
}

TEST_F(RendererFixture, TooSmallShowsTheNoticeOnceThenThePageAgain) {
    Render();
    frame.terminalRows = 23;
    std::string notice = Render();
    EXPECT_NE(notice.find("Bitte vergrößern Sie das Fenster"), std::string::npos) << notice;
    EXPECT_NE(notice.find("(jetzt 80 × 23)"), std::string::npos) << notice;
    EXPECT_EQ(Render(), "");
    frame.terminalRows = 25;
    std::string back = Render();
    EXPECT_NE(back.find("\x1b[2J"), std::string::npos) << "full redraw";
    EXPECT_EQ(back.find("Bitte"), std::string::npos);
}

}  // namespace
