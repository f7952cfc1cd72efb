/*
 * Ends a program under the toolkit's exit handling in several ways and checks the exit code, the
 * error dialog and the screen left behind. The dialog waits for a key inside machine.Run(), so a
 * test that expects one queues its look at the screen for 3000 ms and the closing key for 3100 ms
 * before it starts the run. SetUp() keeps a snapshot of the start screen, which has to be back
 * afterwards.
 */
#include "toolkit/ExitHandler.h"

#include "../support/TestScreen.h"
#include "ToolkitFixture.h"
#include "platform/Console.h"
#include "platform/Input.h"
#include "platform/Runtime.h"
#include "toolkit/Screen.h"

namespace {

using namespace toolkit;
using testscreen::Text;

class ExitHandlerTest : public ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        machine.facts().programPath = "/usr/bin/brevalor";
        // Written before StartToolkit(), so that this line belongs to the start screen that the
        // exit brings back.
        platform::console::WriteLn("start screen");
        StartToolkit();
        start = testscreen::Snapshot();
    }
    std::string start;
};

TEST_F(ExitHandlerTest, NormalEndShowsNoDialog) {
    platform::console::SetTextAttr(0x4F);
    Toolkit().videoRows = 50;  // only the mouse exit handler's set-up centres at y 200
    EXPECT_EQ(machine.Run([] { platform::Halt(0); }), 0);
    EXPECT_EQ(platform::MouseY(), 200);
    EXPECT_FALSE(platform::MousePointerShown());
    EXPECT_EQ(platform::console::TextAttr(), 0x07);
    EXPECT_EQ(Toolkit().cursorKind, 1);
    EXPECT_EQ(testscreen::Diff(start, testscreen::Snapshot()), "");
}

TEST_F(ExitHandlerTest, RunTimeErrorShowsCodeMessageAndAddressThenTheStartScreen) {
    std::vector<std::string> dialog;
    machine.CallAt(3000, [&] {
        // Fourteen rows from row 6, so dialog[i] is screen row 6 + i; the button in dialog[11] is
        // on row 17.
        for (int row = 6; row <= 19; ++row) dialog.push_back(Text(row));
    });
    machine.KeyAt(3100, 13);
    FillCells(1, 1, 25, 80, 0x30, 'x');  // the program's own screen, replaced by the start screen
    EXPECT_EQ(machine.Run([] { platform::RunError(200); }), 200);
    ASSERT_EQ(dialog.size(), 14u);
    EXPECT_NE(dialog[0].find("The Zorvandel says:"), std::string::npos);
    EXPECT_NE(dialog[3].find("Programm ist durch einen Run-Time Error abgebrochen worden!"), std::string::npos);
    EXPECT_NE(dialog[5].find("Programm: /usr/bin/brevalor"), std::string::npos);
    EXPECT_NE(dialog[6].find("Error Code: 200"), std::string::npos);
    EXPECT_NE(dialog[7].find("Error Nachricht: Division durch Null!"), std::string::npos);
    EXPECT_NE(dialog[8].find("Error Adresse: "), std::string::npos);
    EXPECT_NE(dialog[11].find("Abbruch"), std::string::npos);
    EXPECT_EQ(testscreen::Diff(start, testscreen::Snapshot()), "");
    // The cursor is on the line after "start screen", where further output would go on.
    EXPECT_EQ(platform::console::WhereY(), 2);
    EXPECT_EQ(platform::ErrorAddress(), 0u);
}

TEST_F(ExitHandlerTest, LongPathWithUmlautsStaysInsideTheFrameAndKeepsItsEnd) {
    machine.facts().programPath = "/home/jörg/" + std::string(60, 'x') + "/Prüfung/brevalor";
    std::string row11, frame;
    machine.CallAt(3000, [&] { row11 = Text(11), frame = Text(11, 7, 1) + Text(11, 73, 1); });
    machine.KeyAt(3100, 13);
    EXPECT_EQ(machine.Run([] { platform::RunError(101); }), 101);
    // 55 cells hold the arrow, 37 x's and the 17 characters of /Prüfung/brevalor; the frame
    // follows directly in column 73, with seven blanks to the row's end.
    EXPECT_EQ(row11.substr(row11.find("Programm: ")), "Programm: ←" + std::string(37, 'x') + "/Prüfung/brevalor╣       ");
    EXPECT_EQ(frame, "║╣");
}

// Halt() with a code has no failing address to report, and the code is right-aligned to three
// places.
TEST_F(ExitHandlerTest, ExplicitCodeShowsAZeroAddressAndTheRightAlignedCode) {
    std::string code, address;
    machine.CallAt(3000, [&] { code = Text(12), address = Text(14); });
    machine.KeyAt(3100, 27);
    EXPECT_EQ(machine.Run([] { platform::Halt(2); }), 2);
    EXPECT_NE(code.find("Error Code:   2"), std::string::npos);
    EXPECT_NE(address.find("Error Adresse: 0000:0000"), std::string::npos);
}

TEST_F(ExitHandlerTest, UserAbortUsesTheSmallWindow) {
    std::string title, message, button;
    machine.CallAt(3000, [&] { title = Text(7, 13, 54), message = Text(9), button = Text(14, 33, 14); });
    machine.KeyAt(3100, 'b');
    // Code 255 is taken as the user's abort, the value RunButtons() also gives for Esc.
    EXPECT_EQ(machine.Run([] { platform::Halt(255); }), 255);
    EXPECT_NE(title.find("The Zorvandel says:"), std::string::npos);
    EXPECT_NE(message.find("Programm ist durch Benutzer abgebrochen worden!"), std::string::npos);
    EXPECT_EQ(button, "   Abbruch    ");
}

TEST(ExitHandlerTexts, HexAndNumbers) {
    EXPECT_EQ(HexWord(0x0050), "0050");
    EXPECT_EQ(HexWord(0xBEEF), "BEEF");
    // The width is a minimum: 2 is padded, 1234 is shown whole.
    EXPECT_EQ(NumberText(2, 3), "  2");
    EXPECT_EQ(NumberText(1234, 3), "1234");
}

}  // namespace
