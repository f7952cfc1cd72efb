/*
 * Checks the text console through what it leaves on the visible page: characters, colours,
 * scrolling and the cursor. Each test activates a fresh headless machine, writes through the
 * console functions and reads the cells back by screen row and column, whatever window is set.
 */
#include <gtest/gtest.h>

#include "platform/Console.h"
#include "platform/Cp437.h"
#include "platform/Video.h"
#include "platform/headless/Headless.h"

namespace {

using namespace platform;

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override { machine.Activate(); }
    std::string Row(int row, int from = 1, int count = 80) {
        std::string s;
        const uint8_t* page = VisiblePage();
        for (int c = from; c < from + count; ++c) s.push_back(static_cast<char>(page[((row - 1) * 80 + c - 1) * 2]));
        return Utf8(s);
    }
    uint8_t Attr(int row, int col) { return VisiblePage()[((row - 1) * 80 + col - 1) * 2 + 1]; }
    headless::HeadlessBackend machine;
};

TEST_F(ConsoleTest, WritesAtCursorInTextAttrAndWrapsAtWindowEdge) {
    console::SetTextAttr(0x1E);
    console::GotoXY(78, 2);
    console::Write("abcd");
    // Columns 78 to 80 take "abc"; "d" wraps to the next row.
    EXPECT_EQ(Row(2, 78, 3), "abc");
    EXPECT_EQ(Row(3, 1, 1), "d");
    EXPECT_EQ(Attr(3, 1), 0x1E);
    EXPECT_EQ(console::WhereX(), 2);
    EXPECT_EQ(console::WhereY(), 3);
}

TEST_F(ConsoleTest, LineEndAtBottomScrollsTheWindowOnly) {
    console::GotoXY(1, 25);
    console::Write("last");
    console::GotoXY(1, 1);
    console::Write("first");
    console::Window(1, 10, 80, 25);
    // Coordinates count from the window's corner: row 16 of a window starting at row 10 is screen
    // row 25.
    console::GotoXY(1, 16);
    console::WriteLn("x");
    EXPECT_EQ(Row(1, 1, 5), "first");   // outside the window: untouched
    EXPECT_EQ(Row(24, 1, 4), "xast");   // written over, then moved up one row
    EXPECT_EQ(Row(25, 1, 4), "    ");
    EXPECT_EQ(console::WhereY(), 16);
}

TEST_F(ConsoleTest, ColourSettersKeepTheOtherHalf) {
    console::SetTextAttr(0x07);
    // 128 is the blink bit, so 07h becomes 8Fh; background 1 then changes only bits 4 to 6 and
    // gives 9Fh.
    console::TextColor(15 + 128);
    console::TextBackground(1);
    EXPECT_EQ(console::TextAttr(), 0x9F);
}

TEST_F(ConsoleTest, GotoOutsideTheWindowIsIgnored) {
    console::GotoXY(5, 5);
    // A bad column drops the whole move, so the valid row 3 is not taken over either.
    console::GotoXY(81, 3);
    console::GotoXY(0, 3);
    EXPECT_EQ(console::WhereX(), 5);
    EXPECT_EQ(console::WhereY(), 5);
}

}  // namespace
