#include "toolkit/Buttons.h"

#include <functional>

#include "../support/TestScreen.h"
#include "ToolkitFixture.h"
#include "platform/Input.h"
#include "toolkit/Screen.h"

namespace {

using namespace toolkit;
using testscreen::Attr;
using testscreen::Attrs;
using testscreen::Char;
using testscreen::Repeat;
using testscreen::Text;

constexpr uint8_t kEsc = 27, kEnter = 13;
constexpr uint8_t kUp = 72, kDown = 80, kRight = 77, kF1 = 59;

class ButtonsTest : public ToolkitTest {
protected:
    // The main menu's four buttons in a dialog window.
    void MenuButtons() {
        DefineWindow(1, 5, 10, 21, 70, "Menü");
        ShowDialogWindow(1);
        DefineButton(1, 11, 25, "     Datei verschluesseln     ", 'v', 'V');
        DefineButton(2, 13, 25, "     Datei entschluesseln     ", 'e', 'E');
        DefineButton(3, 16, 25, "      Info ueber Programm     ", 'I', 'I');
        DefineButton(4, 18, 25, "           Beenden            ", 'B', 'B');
        start = machine.NowMs();
    }
    double start = 0;
};

struct KeyCase {
    const char* name;
    std::vector<std::pair<uint8_t, uint8_t>> keys;  // ascii, scan
    int expected;
};

class ChoiceKeys : public ButtonsTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(ChoiceKeys, GiveTheExpectedChoice) {
    MenuButtons();
    double t = start + 10;
    for (auto [ascii, scan] : GetParam().keys) machine.KeyAt(t += 10, ascii, scan);
    EXPECT_EQ(RunButtons(4), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChoiceKeys,
    ::testing::Values(KeyCase{"UpWrapsToTheLast", {{0, kUp}, {kEnter, 0}}, 4},
                      KeyCase{"DownAndTabWrapToTheFirst", {{0, kDown}, {0, kDown}, {0, kDown}, {9, 0}, {kEnter, 0}}, 1},
                      KeyCase{"RightThenSpace", {{0, kRight}, {' ', 0}}, 2},
                      KeyCase{"HotKeyInLowerCase", {{'v', 0}}, 1},
                      KeyCase{"HotKeyInUpperCase", {{'B', 0}}, 4},
                      KeyCase{"UnknownLetterIsIgnored", {{'x', 0}, {kEnter, 0}}, 1},
                      KeyCase{"OtherExtendedKeyChangesNothing", {{0, kF1}, {kEnter, 0}}, 1},
                      KeyCase{"EscapeGives255", {{0, kDown}, {kEsc, 0}}, 255}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ButtonsTest, DrawsNormalAndFocusedButtonsWithTheDialogShadow) {
    MenuButtons();
    machine.KeyAt(start + 5, 0, kDown);
    machine.KeyAt(start + 10, kEsc);
    EXPECT_EQ(RunButtons(4), 255);
    // Button 1 normal: label 70h, mark letter 74h at its first occurrence.
    EXPECT_EQ(Text(11, 25, 30), "     Datei verschluesseln     ");
    EXPECT_EQ(Attrs(11, 25, 11), Repeat(0x70, 11));
    EXPECT_EQ(Attr(11, 36), 0x74);  // the v of "verschluesseln"
    EXPECT_EQ(Attr(11, 37), 0x70);
    EXPECT_EQ(Char(11, 55), 223);
    EXPECT_EQ(Attr(11, 55), 0x09);
    for (int col = 26; col <= 55; ++col) {
        EXPECT_EQ(Char(12, col), 223) << col;
        EXPECT_EQ(Attr(12, col), 0x90) << col;
    }
    EXPECT_EQ(Attr(12, 25), 0x9F);  // the bottom shadow starts one column in
    // Button 2 focused: F1h with the mark in F4h (its first "e").
    EXPECT_EQ(Attr(13, 25), 0xF1);
    EXPECT_EQ(Attr(13, 33), 0xF4);
    EXPECT_EQ(Attr(13, 32), 0xF1);
    EXPECT_EQ(Attr(13, 34), 0xF1);
}

struct VariantCase {
    const char* name;
    int16_t (*run)(int);
    uint8_t rightAttr, bottomGlyph, bottomAttr;
};

class ButtonVariants : public ToolkitTest, public ::testing::WithParamInterface<VariantCase> {};

TEST_P(ButtonVariants, ShadowsMatchTheWindowColour) {
    const VariantCase& v = GetParam();
    DefineButton(1, 10, 20, " Ok ", 'O', 'O');
    machine.KeyAt(5, kEsc);
    EXPECT_EQ(v.run(1), 255);
    EXPECT_EQ(Char(10, 24), 223);
    EXPECT_EQ(Attr(10, 24), v.rightAttr);
    EXPECT_EQ(Char(11, 21), v.bottomGlyph);
    EXPECT_EQ(Attrs(11, 21, 4), Repeat(v.bottomAttr, 4));
}

INSTANTIATE_TEST_SUITE_P(Table, ButtonVariants,
                         ::testing::Values(VariantCase{"Dialog", RunButtons, 0x09, 223, 0x90},
                                           VariantCase{"Alert", RunAlertButtons, 0x04, 223, 0x40},
                                           VariantCase{"Info", RunInfoButtons, 0x0B, 220, 0x0B}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ButtonsTest, KeyboardChoicePlaysThePressedAnimation) {
    MenuButtons();
    machine.KeyAt(start + 10, 0, kDown);
    machine.KeyAt(start + 20, kEnter);
    std::string pressed;
    machine.CallAt(start + 120, [&] { pressed = Text(13, 25, 31) + "|" + Attrs(13, 25, 2) + "|" + Attrs(14, 26, 30); });
    EXPECT_EQ(RunButtons(4), 2);
    EXPECT_NEAR(machine.NowMs() - start, 20 + 250 + 150, 2);
    EXPECT_EQ(pressed, " " + std::string("     Datei entschluesseln     ") + "|90 F1|" + Repeat(0x90, 30));
    // Afterwards the button is back in place, focused, with its shadows.
    EXPECT_EQ(Text(13, 25, 30), "     Datei entschluesseln     ");
    EXPECT_EQ(Attr(13, 25), 0xF1);
    EXPECT_EQ(Char(13, 55), 223);
    EXPECT_EQ(Char(14, 40), 223);
}

TEST_F(ButtonsTest, KeysTypedBeforeTheLoopAreDiscarded) {
    MenuButtons();
    platform::PushKey('B');
    platform::PushKey(kEnter);
    machine.KeyAt(start + 10, 'e');
    EXPECT_EQ(RunButtons(4), 2);
}

TEST_F(ButtonsTest, ClickInsideChoosesAtOnceEvenWithEscWaiting) {
    MenuButtons();
    platform::PushKey(kEsc);
    // Button 2: row 13, columns 25-54 → x 192..432, y 96..104.
    machine.MouseAt(start + 10, 300, 100, 1);
    std::string held;
    machine.CallAt(start + 30, [&] { held = Text(13, 25, 31) + "|" + Attrs(13, 25, 2) + "|" + Attrs(14, 26, 3); });
    machine.MouseAt(start + 50, 300, 100, 0);
    EXPECT_EQ(RunButtons(4), 2);
    EXPECT_EQ(held, " " + std::string("     Datei entschluesseln     ") + "|9F F1|9F 9F 9F");
    // No keyboard animation after a click: 75 ms after the release it is over.
    EXPECT_NEAR(machine.NowMs() - start, 50 + 75, 2);
    EXPECT_EQ(Attr(13, 25), 0xF1);
    EXPECT_EQ(Char(14, 26), 223);
}

TEST_F(ButtonsTest, ReleaseOutsideOnlyMovesTheFocus) {
    MenuButtons();
    machine.MouseAt(start + 10, 300, 100, 1);
    machine.MouseAt(start + 30, 600, 190, 1);
    machine.MouseAt(start + 50, 600, 190, 0);
    machine.KeyAt(start + 200, kEnter);
    EXPECT_EQ(RunButtons(4), 2);
}

// A press on button 2 whose release never comes: a key, a focus change or
// another mouse button's event gives the wait up.  The press chooses
// nothing, the focus is on button 2 drawn in its place, and the keys that
// follow are handled.  The button is back in its place with its shadow.
struct LostReleaseCase {
    const char* name;
    std::function<void(platform::headless::HeadlessBackend&, double)> giveUp;
    int expected;  // after a further Enter
};

class LostRelease : public ButtonsTest, public ::testing::WithParamInterface<LostReleaseCase> {};

TEST_P(LostRelease, EndsTheWaitWithoutAChoice) {
    MenuButtons();
    machine.MouseAt(start + 10, 300, 100, 1);  // button 2, held from here on
    GetParam().giveUp(machine, start + 50);
    std::string shown;
    machine.CallAt(start + 200, [&] { shown = Text(13, 25, 31) + "|" + Attrs(14, 26, 2); });
    machine.KeyAt(start + 300, kEnter);
    EXPECT_EQ(RunButtons(4), GetParam().expected);
    EXPECT_EQ(shown, "     Datei entschluesseln     \xE2\x96\x80|90 90") << "button 2 in its place, not pressed";
    EXPECT_GE(machine.NowMs(), start + 300) << "chosen only by the Enter";
}

INSTANTIATE_TEST_SUITE_P(
    Table, LostRelease,
    ::testing::Values(
        LostReleaseCase{"Key", [](auto& m, double t) { m.KeyAt(t, 0, kF1); }, 2},
        LostReleaseCase{"KeyThatMovesTheFocusOnFromTheButton", [](auto& m, double t) { m.KeyAt(t, 0, kDown); }, 3},
        LostReleaseCase{"FocusChange", [](auto& m, double t) { m.FocusChangeAt(t); }, 2},
        LostReleaseCase{"OtherMouseButtonPressed", [](auto& m, double t) { m.MouseAt(t, 300, 100, 3); }, 2},
        LostReleaseCase{"OtherMouseButtonReleased",
                        [](auto& m, double t) {
                            m.MouseAt(t - 30, 300, 100, 3);  // both held from the start of the press
                            m.MouseAt(t, 300, 100, 1);
                        },
                        2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ButtonsTest, EscEndsTheWaitForALostRelease) {
    MenuButtons();
    machine.MouseAt(start + 10, 300, 100, 1);
    machine.KeyAt(start + 50, kEsc);
    EXPECT_EQ(RunButtons(4), 255);
}

TEST_F(ButtonsTest, GivenUpPressIsNoPressUntilEveryButtonIsUp) {
    MenuButtons();
    machine.MouseAt(start + 10, 300, 100, 1);  // button 2
    machine.KeyAt(start + 50, kEsc);
    EXPECT_EQ(RunButtons(4), 255);
    // Still reported down in the next loop: not pressed again there.
    start = machine.NowMs();
    machine.KeyAt(start + 50, kEnter);
    EXPECT_EQ(RunButtons(4), 1);
    // Once every button is up, a click counts again.
    start = machine.NowMs();
    machine.MouseAt(start + 10, 300, 100, 0);
    machine.MouseAt(start + 20, 300, 17 * 8, 1);  // button 4
    machine.MouseAt(start + 40, 300, 17 * 8, 0);
    EXPECT_EQ(RunButtons(4), 4);
}

TEST_F(ButtonsTest, ClickOutsideEveryButtonIsIgnored) {
    MenuButtons();
    machine.MouseAt(start + 10, 8, 8, 1);
    machine.MouseAt(start + 20, 8, 8, 0);
    machine.KeyAt(start + 50, kEnter);
    EXPECT_EQ(RunButtons(4), 1);
}

TEST_F(ButtonsTest, MouseTargetBoundsAreInclusive) {
    DefineButton(1, 2, 2, "ab", 'a', 'A');  // x 8..24, y 8..16
    for (auto [x, y, hit] : {std::tuple{8, 8, true}, {24, 16, true}, {25, 16, false}, {7, 8, false}}) {
        double t = machine.NowMs();
        machine.MouseAt(t + 5, static_cast<uint16_t>(x), static_cast<uint16_t>(y), 1);
        machine.MouseAt(t + 10, static_cast<uint16_t>(x), static_cast<uint16_t>(y), 0);
        machine.KeyAt(t + 100, kEsc);
        EXPECT_EQ(RunButtons(1), hit ? 1 : 255) << x << "," << y;
    }
}

TEST_F(ButtonsTest, HeldAltShowsTheStatusBoxUntilReleased) {
    MenuButtons();
    std::string before, during;
    machine.CallAt(start + 5, [&] { before = testscreen::Snapshot(); });
    machine.ShiftAt(start + 10, platform::kShiftAlt);
    machine.CallAt(start + 20, [&] { during = Text(3, 1, 34) + "|" + Attrs(4, 1, 3); });
    machine.ShiftAt(start + 30, 0);
    std::string after;
    machine.CallAt(start + 40, [&] { after = testscreen::Snapshot(); });
    machine.KeyAt(start + 50, kEsc);
    EXPECT_EQ(RunButtons(4), 255);
    EXPECT_EQ(during, "╔" + [] { std::string s; for (int i = 0; i < 32; ++i) s += "═"; return s; }() + "╗|4F 4F 4F");
    EXPECT_EQ(testscreen::Diff(before, after), "");
}

TEST_F(ButtonsTest, HeldCtrlShowsTheVersionLineAndPutsRow25Back) {
    MenuButtons();
    Toolkit().versionLine = "ZORVANDEL 8.20 version line";
    WriteAt(25, 1, 0x1E, "bottom row");
    std::string before = Text(25) + Attrs(25, 1, 80), during;
    machine.ShiftAt(start + 10, platform::kShiftCtrl);
    machine.CallAt(start + 20, [&] { during = Text(25) + "|" + Attrs(25, 1, 80); });
    machine.ShiftAt(start + 30, 0);
    std::string after;
    machine.CallAt(start + 40, [&] { after = Text(25) + Attrs(25, 1, 80); });
    machine.KeyAt(start + 50, kEsc);
    EXPECT_EQ(RunButtons(4), 255);
    EXPECT_EQ(during, PadText("ZORVANDEL 8.20 version line", 80) + "|" + Repeat(0x4F, 80));
    EXPECT_EQ(after, before);
}

TEST_F(ButtonsTest, KeyTypedWhileCtrlIsHeldIsHandledAfterRow25IsBack) {
    MenuButtons();
    Toolkit().versionLine = "ZORVANDEL 8.20 version line";
    WriteAt(25, 1, 0x1E, "bottom row");
    std::string before = Text(25) + Attrs(25, 1, 80);
    machine.ShiftAt(start + 10, platform::kShiftCtrl);
    machine.KeyAt(start + 20, kEsc);
    machine.ShiftAt(start + 30, 0);
    EXPECT_EQ(RunButtons(4), 255);
    EXPECT_EQ(Text(25) + Attrs(25, 1, 80), before);
}

// Ctrl and Alt held together, in each order of pressing and letting go,
// with a key typed or a click made while both are down: row 25 and the
// status box's rows are back before the key or click is handled.
struct HeldOrderCase {
    const char* name;
    uint8_t first, second;        // pressed in this order
    uint8_t firstUp;              // let go first
    bool click;                   // a click on "Beenden" instead of Esc
};

class HeldOrders : public ButtonsTest, public ::testing::WithParamInterface<HeldOrderCase> {};

TEST_P(HeldOrders, RowsAreBackBeforeTheKeyOrClickIsHandled) {
    const HeldOrderCase& c = GetParam();
    MenuButtons();
    Toolkit().versionLine = "ZORVANDEL 8.20 version line";
    WriteAt(25, 1, 0x1E, "bottom row");
    const std::string before = testscreen::Snapshot();
    machine.ShiftAt(start + 10, c.first);
    machine.ShiftAt(start + 20, c.first | c.second);
    if (c.click)
        machine.MouseAt(start + 30, 300, 17 * 8, 1);  // held past both releases
    else
        machine.KeyAt(start + 30, kEsc);
    machine.ShiftAt(start + 40, (c.first | c.second) & ~c.firstUp);
    machine.ShiftAt(start + 50, 0);
    if (c.click) machine.MouseAt(start + 60, 300, 17 * 8, 0);
    EXPECT_EQ(RunButtons(4), c.click ? 4 : 255);
    const std::string after = testscreen::Snapshot();
    auto rows = [](const std::string& snapshot, int first, int last) {
        return snapshot.substr((first - 1) * 160, (last - first + 1) * 160);
    };
    EXPECT_EQ(testscreen::Diff(rows(before, 25, 25), rows(after, 25, 25)), "") << "row 25";
    EXPECT_EQ(testscreen::Diff(rows(before, 3, 6), rows(after, 3, 6)), "") << "the status box's rows";
}

constexpr uint8_t kCtrl = platform::kShiftCtrl, kAlt = platform::kShiftAlt;
INSTANTIATE_TEST_SUITE_P(
    Table, HeldOrders,
    ::testing::Values(HeldOrderCase{"CtrlAltKeyCtrlUpFirst", kCtrl, kAlt, kCtrl, false},
                      HeldOrderCase{"CtrlAltKeyAltUpFirst", kCtrl, kAlt, kAlt, false},
                      HeldOrderCase{"AltCtrlKeyAltUpFirst", kAlt, kCtrl, kAlt, false},
                      HeldOrderCase{"AltCtrlKeyCtrlUpFirst", kAlt, kCtrl, kCtrl, false},
                      HeldOrderCase{"CtrlAltClickCtrlUpFirst", kCtrl, kAlt, kCtrl, true},
                      HeldOrderCase{"AltCtrlClickAltUpFirst", kAlt, kCtrl, kAlt, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ESC and a letter in one read stay an Alt key in a row of buttons: not
// Esc, and not the hot key of the letter.
TEST_F(ButtonsTest, EscCloseBeforeAHotKeyIsAnAltKey) {
    MenuButtons();
    machine.KeyAfterEscAt(start + 10, 0, 48, 'b');  // Alt+B; "b" chooses "Beenden"
    machine.KeyAfterEscAt(start + 20, 0, 18, 'E');  // Alt+E; "e" chooses button 2
    machine.KeyAt(start + 30, kEnter);
    EXPECT_EQ(RunButtons(4), 1);
}

TEST_F(ButtonsTest, PastedTextChoosesNothing) {
    MenuButtons();
    // "b" and "e" are hot keys, " " chooses the focused button: typed, each
    // would end the loop at once.
    machine.PasteAt(start + 10, "be v");
    machine.KeyAt(start + 100, 0, kDown);
    machine.KeyAt(start + 110, kEnter);
    EXPECT_EQ(RunButtons(4), 2);
}

TEST(PadText, PadsCutsAndReplacesNul) {
    EXPECT_EQ(PadText("ab", 4), "ab  ");
    EXPECT_EQ(PadText("abcdef", 3), "abc");
    EXPECT_EQ(PadText(std::string("a\0b", 3), 3), "a b");
    EXPECT_EQ(Blanks(0), "");
    EXPECT_EQ(Blanks(3), "   ");
}

}  // namespace
