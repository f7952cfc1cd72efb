/*
 * Checks the progress line in row 12 of the text screen by reading characters and colours straight
 * from the visible page. The tests first draw the line as a job would, then let a real pass drive
 * the display or call its steps directly. A wrapper display records the line after each step in a
 * global list that is emptied before each test. A plain full redraw serves as the model for the
 * incremental one, with the cursor column compared as well.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "PassTestSupport.h"
#include "passes/Passes.h"
#include "platform/Console.h"
#include "platform/Cp437.h"
#include "platform/Video.h"
#include "progress/TextProgress.h"

namespace {

using namespace passtest;
using passes::ProgressMode;
namespace console = platform::console;

// A cell is a character byte followed by an attribute byte, 80 cells to a row. Columns 32 to 37
// hold the number and 38 to 57 the 20 cells of the bar. Column 32 of row 12 is cell 11 x 80 + 31 =
// 911, so its character is at offset 1822 and its colour at 1823.
std::string Line() {
    const uint8_t* page = platform::VisiblePage();
    std::string s;
    for (int c = 32; c <= 57; ++c) s.push_back(static_cast<char>(page[((12 - 1) * 80 + c - 1) * 2]));
    return platform::Utf8(s);
}

uint8_t Attr(int col) { return platform::VisiblePage()[((12 - 1) * 80 + col - 1) * 2 + 1]; }

// What the job draws before each pass.
void DrawJobLine() {
    console::GotoXY(23, 12);
    console::SetTextAttr(0x9F);
    console::Write(platform::Cp437("Prozent: 00.00 ░░░░░░░░░░░░░░░░░░░░"));
    console::SetTextAttr(0x07);
}

std::vector<std::string> g_steps;

// The text line, with the screen recorded after every step.
const passes::ProgressDisplay kRecording{
    progress::text::OpenProgress,
    [](uint64_t d, uint64_t t, double p) {
        progress::text::StepProgress(d, t, p);
        g_steps.push_back(Line());
    },
    progress::text::FinishProgress, progress::text::AbandonProgress};

// The display is installed for the whole process, so TearDown takes it out again; otherwise passes
// in later tests would go on recording.
class TextLine : public FileFixture {
protected:
    void SetUp() override {
        FileFixture::SetUp();
        g_steps.clear();
        passes::InstallTextDisplay(&kRecording);
        DrawJobLine();
    }
    void TearDown() override {
        passes::InstallTextDisplay(nullptr);
        FileFixture::TearDown();
    }
};

TEST_F(TextLine, ThreeByteShiftPass) {
    Put("src", Bytes{1, 2, 3});
    int16_t r = 0;
    passes::ShiftEncodePass(Path("src"), Path("dst"), 1, ProgressMode::Text, r);
    ASSERT_EQ(r, 0);
    // The bar fills 20 x done / 3 cells, rounded down: 6, 13 and 20. "100.00" is six characters
    // wide and covers the blank before the bar.
    EXPECT_EQ(g_steps, (std::vector<std::string>{
                           "33.33 ██████░░░░░░░░░░░░░░",
                           "66.67 █████████████░░░░░░░",
                           "100.00████████████████████",
                       }));
    // Finishing replaces the number with "100 % ", which is just as wide.
    EXPECT_EQ(Line(), "100 % ████████████████████");
    for (int c = 32; c <= 57; ++c) EXPECT_EQ(Attr(c), 0x9F) << c;
    // DrawJobLine ended with 07h, so the display itself set this colour and leaves it set.
    EXPECT_EQ(console::TextAttr(), 0x9F);
}

TEST_F(TextLine, OneByteAndSmallPercentages) {
    Put("one", Bytes{9});
    int16_t r = 0;
    passes::ShiftEncodePass(Path("one"), Path("dst"), 1, ProgressMode::Text, r);
    EXPECT_EQ(g_steps, (std::vector<std::string>{"100.00████████████████████"}));

    // The bar from the first pass is still full and has to be reset before the second.
    DrawJobLine();
    g_steps.clear();
    Put("bits", std::string(40, '0'));  // 40 records, the first without a step
    passes::LzwCompressPass(Path("bits"), Path("codes"), ProgressMode::Text, r);
    ASSERT_EQ(g_steps.size(), 39u);
    // The first step comes with record 2 of 40, which is 5 percent and 2 x 20 / 40 = 1 cell. The
    // number is padded to five characters, hence the leading blank.
    EXPECT_EQ(g_steps[0], " 5.00 █░░░░░░░░░░░░░░░░░░░");
    EXPECT_EQ(g_steps[38], "100.00████████████████████");
}

TEST_F(TextLine, FailedOpenLeavesTheJobLine) {
    int16_t r = 0;
    passes::ShiftEncodePass(Path("missing"), Path("dst"), 1, ProgressMode::Text, r);
    EXPECT_EQ(r, 2);
    EXPECT_EQ(Line(), "00.00 ░░░░░░░░░░░░░░░░░░░░");
}

// The line written out in full at every step, as the display is described;
// the incremental one must leave the same cells and cursor.
std::vector<std::string> FullRewrite(uint64_t total, uint64_t steps) {
    std::vector<std::string> out;
    int16_t drawn = 0;
    for (uint64_t d = 1; d <= steps; ++d) {
        char text[16];
        std::snprintf(text, sizeof text, "%5.2f", 100.0 * static_cast<double>(d) / static_cast<double>(total));
        console::GotoXY(32, 12);
        console::Write(text);
        auto cells = static_cast<int16_t>(d * 20 / total);
        // The bar is redrawn only when its length changes, and that decides where the cursor ends
        // up: in column 37 after a five-character number alone, in 38 + cells after the bar. With
        // a total of 7 the first step draws 2 cells and leaves it in column 40.
        if (cells != drawn) {
            drawn = cells;
            for (int i = 1; i <= cells; ++i) {
                console::GotoXY(static_cast<uint8_t>(37 + i), 12);
                console::Write("\xDB");
            }
        }
        out.push_back(Line() + "@" + std::to_string(console::WhereX()));
    }
    return out;
}

TEST_F(TextLine, IncrementalWritesLeaveWhatAFullRewriteLeaves) {
    // With 7 records each step moves the bar by two or three cells; with 100003 about ten records
    // in a row show the same number.
    for (uint64_t total : {7ull, 997ull, 100003ull}) {
        DrawJobLine();
        std::vector<std::string> expected = FullRewrite(total, total);
        DrawJobLine();
        progress::text::OpenProgress({passes::Direction::Encrypt, 1});
        for (uint64_t d = 1; d <= total; ++d) {
            // The percentage passed is 0, so the number shown has to come from the two counts.
            progress::text::StepProgress(d, total, 0);
            ASSERT_EQ(Line() + "@" + std::to_string(console::WhereX()), expected[d - 1]) << total << " " << d;
        }
    }
}

std::vector<std::pair<uint64_t, std::string>> g_quietSteps;

TEST_F(TextLine, StepsMaySkipRecordsAndShowWhatEveryRecordWouldHave) {
    // Static because the display stays installed until TearDown, which runs after this function
    // has returned.
    static const passes::ProgressDisplay quiet{
        progress::text::OpenProgress,
        [](uint64_t d, uint64_t t, double p) {
            progress::text::StepProgress(d, t, p);
            g_quietSteps.emplace_back(d, Line() + "@" + std::to_string(console::WhereX()));
        },
        progress::text::FinishProgress, progress::text::AbandonProgress, progress::text::QuietUntil};
    const uint64_t total = 100003;
    std::vector<std::string> expected = FullRewrite(total, total);
    DrawJobLine();
    passes::InstallTextDisplay(&quiet);
    Put("src", RandomBytes(total, 11));
    int16_t r = 0;
    passes::ShiftDecodePass(Path("src"), Path("dst"), 3, ProgressMode::Text, r);
    ASSERT_EQ(r, 0);
    // 10000 hundredths and 20 bar cells make 10020 changes at most, against 100003 records.
    EXPECT_LT(g_quietSteps.size(), 10100u);  // at most one per hundredth and bar cell, not one per record
    // Whatever records a step skips, the line then shows what stepping
    // through every one of them would have left.
    for (auto& [done, line] : g_quietSteps) ASSERT_EQ(line, expected[done - 1]) << done;
    // The last record must never be skipped, or the line would stop short of 100.
    EXPECT_EQ(g_quietSteps.back().first, total);
}

TEST_F(TextLine, HugeTotalsDoNotOverflow) {
    progress::text::OpenProgress({passes::Direction::Decrypt, 2});
    // 20 x 2^60 is 2^64 + 2^62 and would wrap to 2^62 in 64 bits, which gives one bar cell instead
    // of five.
    const uint64_t total = 1ull << 62;
    progress::text::StepProgress(total / 4, total, 25.0);
    EXPECT_EQ(Line(), "25.00 █████░░░░░░░░░░░░░░░");
    progress::text::StepProgress(total, total, 100.0);
    EXPECT_EQ(Line(), "100.00████████████████████");
}

}  // namespace
