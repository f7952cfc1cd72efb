/*
 * Drives EditLine() and EditPassword() with timed keys and checks the returned text, the drawn
 * field, its colours and the cursor. Both calls keep control until Enter or a time limit, so a
 * test queues its input and its samplers on the machine first, then calls the editor. Script()
 * turns a key string into events 10 ms apart and advances the shared time t, so that successive
 * scripts follow one another. Tables of cases cover the single keys and the time limit; later
 * tests cover wrapping over rows, and what a password may leave on the screen and in memory.
 */
#include "toolkit/LineEditor.h"

#include <functional>
#include <utility>
#include <vector>

#include "../support/TestScreen.h"
#include "ToolkitFixture.h"
#include "platform/Console.h"
#include "platform/Input.h"
#include "platform/Video.h"
#include "toolkit/Mouse.h"

namespace {

using namespace toolkit;
namespace console = platform::console;
using testscreen::Attr;
using testscreen::Attrs;
using testscreen::Char;
using testscreen::Repeat;
using testscreen::Text;

constexpr uint8_t kEnter = 13, kLeft = 75, kRight = 77, kInsert = 82, kDel = 83, kF1 = 59;

// Keys written as a string: characters stand for themselves, these markers
// for extended keys.  AFTER_ESC makes the next character the one Alt key a
// terminal delivers for the two bytes ESC and that character (an Esc typed
// just before it, through tmux); ALT_N is Alt+N as a key report gives it.
const std::string L = "\x01", R = "\x02", INS = "\x03", DEL = "\x04", F1 = "\x05";
const std::string AFTER_ESC = "\x06", ALT_N = "\x07";
const std::string BS = "\b", ESC = "\x1b";

constexpr uint8_t kAltN = 49;

// The codes of Alt with c as the keyboard gives them: letters and digits
// have Alt codes, other characters come as themselves.
std::pair<uint8_t, uint8_t> AltCodes(char c) {
    // Only letters and digits that the scripts put behind AFTER_ESC are listed; another one would
    // need its own Alt code here. n and N share one code, so their case can come only from the
    // typed byte handed over beside it.
    switch (c) {
        case 'n': case 'N': return {0, kAltN};
        case 'x': return {0, 45};
        case '1': return {0, 120};
        default: return {static_cast<uint8_t>(c), 0};
    }
}

using Cursor = std::pair<int, int>;  // column, row
// The platform counts cells from 0, these tests and the console from 1.
Cursor CursorAt() { return {platform::CursorColumn() + 1, platform::CursorRow() + 1}; }

class LineEditorTest : public ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        StartToolkit();
        console::ClrScr();
        t = machine.NowMs();
    }
    // Schedules the keys 10 ms apart; after each, `after` runs when given.
    void Script(const std::string& keys, const std::function<void()>& after = {}) {
        bool afterEsc = false;
        for (char c : keys) {
            if (c == AFTER_ESC[0]) {
                afterEsc = true;
                continue;
            }
            t += 10;
            if (afterEsc) {
                const auto [ascii, scan] = AltCodes(c);
                // Both readings go along: for x the Alt code {0, 45} and the plain byte, so the
                // editor can take the key as Esc followed by x.
                machine.KeyAfterEscAt(t, ascii, scan, static_cast<uint8_t>(c));
                afterEsc = false;
            } else {
                // Case labels must be constants, so the values of L, R, INS, DEL, F1 and ALT_N are
                // repeated here; a changed marker has to change in both places, and in Spell().
                switch (c) {
                    case '\x01': machine.ExtendedKeyAt(t, kLeft); break;
                    case '\x02': machine.ExtendedKeyAt(t, kRight); break;
                    case '\x03': machine.ExtendedKeyAt(t, kInsert); break;
                    case '\x04': machine.ExtendedKeyAt(t, kDel); break;
                    case '\x05': machine.ExtendedKeyAt(t, kF1); break;
                    case '\x07': machine.ExtendedKeyAt(t, kAltN); break;
                    default: machine.KeyAt(t, static_cast<uint8_t>(c));
                }
            }
            // Half-way to the next key: this one has been handled, the next hasn't come.
            if (after) machine.CallAt(t + 5, after);
        }
    }
    void ScriptAndEnter(const std::string& keys) { Script(keys + "\r"); }
    double t = 0;
};

// "[" + shown + dots to m cells + "]".
std::string Field(const std::string& shown, int m) {
    // shown must not be longer than m, as the unsigned difference would wrap to a huge count; the
    // overlong case therefore spells out its field by hand.
    return "[" + shown + std::string(static_cast<size_t>(m) - shown.size(), '.') + "]";
}

struct KeyCase {
    const char* name;
    std::string initial;
    int m;
    bool insert;
    std::string keys;     // Enter follows
    std::string text;     // returned
    std::string field;    // row 13 from column 16
    int cursorColumn;     // on row 13
};

// Readable keys for failure messages: "ab<Left><BS>".
std::string Spell(const std::string& keys) {
    static const char* const names[] = {"", "<Left>", "<Right>", "<Ins>", "<Del>", "<F1>", "<Esc+>", "<Alt+N>"};
    std::string out;
    for (char c : keys) {
        auto u = static_cast<uint8_t>(c);
        if (u >= 1 && u <= 7)
            out += names[u];
        else if (c == '\b')
            out += "<BS>";
        else if (c == '\x1b')
            out += "<Esc>";
        else if (u < 32 || u > 126)
            out += "<" + std::to_string(u) + ">";
        else
            out += c;
    }
    return out;
}

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << "\"" << c.initial << "\", m " << c.m << (c.insert ? ", insert" : ", overwrite") << ", keys "
        << Spell(c.keys);
}

class EditLineKeys : public LineEditorTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(EditLineKeys, GiveTextFieldAndCursor) {
    const KeyCase& c = GetParam();
    ScriptAndEnter(c.keys);
    // A value that must vanish: the editor starts from initial, not from what text held before.
    std::string text = "vorher";
    EditLine(17, 13, 1, text, c.initial, c.m, 0, false, c.insert);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(Text(13, 16, static_cast<int>(c.field.size())), c.field);
    std::string attrs;
    for (char f : c.field) attrs += std::string(attrs.empty() ? "" : " ") + (f == '[' || f == ']' ? "9F" : "0F");
    EXPECT_EQ(Attrs(13, 16, static_cast<int>(c.field.size())), attrs);
    EXPECT_EQ(CursorAt(), Cursor(c.cursorColumn, 13));
}

// After abc the cursor is in column 20; one Left puts it on c, where Backspace removes c itself,
// while after two Lefts it is on b and Backspace blanks the a without closing the gap. Typing into
// the last cell leaves the cursor there: with m 3 and inserting, ab + x fills the field, and y
// then pushes the x out to give aby; overwriting, d replaces c to give abd. A length of 0 counts
// as 1, and an initial text longer than m is neither cut nor followed by a bracket.
INSTANTIATE_TEST_SUITE_P(
    Table, EditLineKeys,
    ::testing::Values(
        KeyCase{"TypedIntoAnEmptyField", "", 45, false, "abc", "abc", Field("abc", 45), 20},
        KeyCase{"InitialTextIsExtendedAtItsEnd", "C:\\DATEN", 45, false, "x", "C:\\DATENx", Field("C:\\DATENx", 45),
                26},
        KeyCase{"BackspaceAfterTheText", "", 45, false, "abc" + BS, "ab", Field("ab", 45), 19},
        KeyCase{"BackspaceOnTheLastLetter", "", 45, false, "abc" + L + BS, "ab", Field("ab", 45), 18},
        KeyCase{"BackspaceInsideBlanksTheLeftLetter", "", 45, false, "abc" + L + L + BS, " bc", Field(" bc", 45),
                17},
        KeyCase{"BackspaceInAFullFieldOnTheLastCell", "", 3, false, "abc" + BS, "ab", Field("ab", 3), 18},
        KeyCase{"BackspaceOnTheLastCellOneShortOfFull", "ab", 3, false, BS, "a", Field("a", 3), 18},
        KeyCase{"BackspaceInsideAFullFieldKeepsTheBracket", "", 3, false, "abc" + L + BS, " bc", "[ bc]", 17},
        KeyCase{"BackspaceAtTheStartDoesNothing", "ab", 45, false, L + L + BS, "ab", Field("ab", 45), 17},
        KeyCase{"DelOnTheMiddleLetter", "", 45, false, "abc" + L + L + DEL, "ac", Field("ac", 45), 18},
        KeyCase{"DelAfterTheTextDoesNothing", "ab", 45, false, DEL, "ab", Field("ab", 45), 19},
        KeyCase{"EscClearsAndKeepsEditing", "", 45, false, "abc" + ESC, "", Field("", 45), 17},
        KeyCase{"TypingAfterEsc", "alt", 45, false, ESC + "n", "n", Field("n", 45), 18},
        // Esc with the next character close behind, as one Alt key: both.
        KeyCase{"EscCloseBeforeALetter", "brief.txt", 45, false, AFTER_ESC + "notes", "notes", Field("notes", 45),
                22},
        KeyCase{"EscCloseBeforeACapital", "brief.txt", 45, false, AFTER_ESC + "Notes", "Notes", Field("Notes", 45),
                22},
        KeyCase{"EscCloseBeforeADigit", "abc", 45, false, AFTER_ESC + "1", "1", Field("1", 45), 18},
        KeyCase{"EscCloseBeforeACharacterWithoutAltCode", "abc", 45, false, AFTER_ESC + ".x", ".x", Field(".x", 45),
                19},
        KeyCase{"EscCloseBeforeALetterInAFullField", "abc", 3, false, AFTER_ESC + "x", "x", Field("x", 3), 18},
        KeyCase{"AltLetterFromAKeyReportIsIgnored", "abc", 45, false, ALT_N + "d", "abcd", Field("abcd", 45), 21},
        KeyCase{"InsertPushesOutTheLastCharacter", "ab", 3, true, "xy", "aby", "[aby]", 19},
        KeyCase{"OverwriteReplacesTheLastCell", "", 3, false, "abcd", "abd", "[abd]", 19},
        KeyCase{"OverwriteInsideTheText", "abc", 45, false, L + L + "x", "axc", Field("axc", 45), 19},
        KeyCase{"InsertKeySwitchesToInserting", "abc", 45, false, L + L + INS + "x", "axbc", Field("axbc", 45), 19},
        KeyCase{"ArrowsStopAtTheTextsEnds", "ab", 45, false, R + L + L + L + "x" + R + R + R + "y", "xby",
                Field("xby", 45), 20},
        KeyCase{"OtherKeysAreIgnored", "", 45, false, "a" + F1 + "\t" + "\x7f" + "\x84" + "b", "ab", Field("ab", 45),
                19},
        KeyCase{"LengthBelowOneIsOne", "", 0, false, "ab", "b", "[b]", 17},
        KeyCase{"OverLongInitialTextStaysWhole", "abcde", 3, false, "", "abcde", "[abcde", 19}),
    [](const auto& info) { return std::string(info.param.name); });

// initial may point into the very string that the editor writes to, so its characters have to be
// taken over before text changes. The second view skips the two opening brackets, which would go
// wrong if text were cleared or shifted first.
TEST_F(LineEditorTest, InitialMayViewTheEditedString) {
    ScriptAndEnter(BS + "X");
    std::string path = "C:\\DATEN\\BRIEF.TXT";
    EditLine(17, 13, 1, path, path, 45, 0, false, false);
    EXPECT_EQ(path, "C:\\DATEN\\BRIEF.TXX");
    EXPECT_EQ(Text(13, 17, 19), "C:\\DATEN\\BRIEF.TXX.");

    ScriptAndEnter("");
    std::string framed = "((C:\\ALT))";
    EditLine(17, 15, 1, framed, std::string_view(framed).substr(2, 6), 45, 0, false, false);
    EXPECT_EQ(framed, "C:\\ALT");
}

TEST_F(LineEditorTest, BracketColoursAndTheConsoleAttribute) {
    struct {
        int colour;
        // The high digit is the colour with bit 3 set: 1 gives 9, 4 gives C, 0 gives 8, and 9
        // stays 9. Of these cases only colour 1 has F as its low digit, the others 0.
        uint8_t brackets;
    } cases[] = {{1, 0x9F}, {4, 0xC0}, {9, 0x90}, {0, 0x80}};
    for (auto c : cases) {
        console::SetTextAttr(0x1E);
        ScriptAndEnter("ab");
        std::string text;
        EditLine(17, 13, c.colour, text, "", 5, 0, false, false);
        EXPECT_EQ(Attrs(13, 17, 5), Repeat(0x0F, 5)) << c.colour;
        EXPECT_EQ(Attr(13, 16), c.brackets) << c.colour;
        EXPECT_EQ(Attr(13, 22), c.brackets) << c.colour;
        EXPECT_EQ(console::TextAttr(), 0x0F) << c.colour;
    }
}

TEST_F(LineEditorTest, CursorShapeFollowsTheInsertKeyAndIsHiddenOnReturn) {
    for (bool insert : {false, true}) {
        std::vector<Cursor> shapes;
        auto sample = [&] { shapes.emplace_back(platform::CursorStartLine(), platform::CursorEndLine()); };
        // No key has come by then, so the first sample shows the shape chosen by the insert
        // argument alone.
        machine.CallAt(t + 5, sample);
        Script(INS + INS, sample);
        ScriptAndEnter("");
        std::string text;
        EditLine(17, 13, 1, text, "", 45, 0, false, insert);
        sample();
        // Start and end scan lines; a start greater than the end, as in {1, 0}, shows no cursor.
        const Cursor over{6, 7}, in{4, 7}, hidden{1, 0};
        EXPECT_EQ(shapes, (insert ? std::vector<Cursor>{in, over, in, hidden}
                                  : std::vector<Cursor>{over, in, over, hidden}));
    }
}

struct LimitCase {
    const char* name;
    int32_t limit;
    double keyAt;  // virtual ms; below 0: no key
    uint8_t ascii, scan;
    const char* text;
    double returnsAt;
};

void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << "limit " << c.limit << " s, key " << int(c.ascii) << "/" << int(c.scan) << " at " << c.keyAt
        << " ms";
}

class TimeLimit : public LineEditorTest, public ::testing::WithParamInterface<LimitCase> {};

// The clock starts at 00:00:00, so the stamp is exact and a limit of n
// seconds runs out when the clock shows n + 1.
TEST_P(TimeLimit, EndsLikeEnter) {
    const LimitCase& c = GetParam();
    if (c.keyAt >= 0) machine.KeyAt(c.keyAt, c.ascii, c.scan);
    std::string text = "alt";
    EditLine(17, 13, 1, text, "", 45, c.limit, true, false);
    EXPECT_EQ(text, c.text);
    EXPECT_NEAR(machine.NowMs(), c.returnsAt, 1);
    // An extended key is two bytes; its scan code must not stay behind for the next reader.
    EXPECT_FALSE(platform::KeyWaiting());
    EXPECT_FALSE(platform::CursorVisible());
}

// With a limit of 0 the end comes at 1000 ms: a key at 999 is still typed, one at exactly 1000 is
// turned into Enter and its character lost. With 3 the clock has to show 4, so 4000 ms, and the
// key at 2500 doesn't extend the time.
INSTANTIATE_TEST_SUITE_P(
    Table, TimeLimit,
    ::testing::Values(LimitCase{"ZeroSecondsEndsWhenTheClockMoves", 0, -1, 0, 0, "", 1000},
                      LimitCase{"KeyBeforeTheEndIsTyped", 0, 999, 'x', 0, "x", 1000},
                      LimitCase{"KeyInTheSamePollBecomesEnter", 0, 1000, 'x', 0, "", 1000},
                      LimitCase{"ExtendedKeyInTheSamePollLeavesNoScanCode", 0, 1000, 0, kF1, "", 1000},
                      LimitCase{"ThreeSecondsWithTyping", 3, 2500, 'y', 0, "y", 4000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LineEditorTest, WithoutTheLimitOnlyEnterEnds) {
    machine.KeyAt(5000, 'a');
    machine.KeyAt(9000, kEnter);
    std::string text;
    // The limit is 0 here too, but the flag behind it is false, so the seconds that pass without a
    // key don't end the editing.
    EditLine(17, 13, 1, text, "", 45, 0, false, false);
    EXPECT_EQ(text, "a");
    EXPECT_NEAR(machine.NowMs(), 9000, 1);
}

TEST_F(LineEditorTest, KeysTypedBeforeEntryAreDiscarded) {
    platform::PushKey('q');
    platform::PushKey(0, kLeft);
    platform::PushKey(kEnter);
    ScriptAndEnter("a");
    std::string text;
    EditLine(17, 13, 1, text, "", 45, 0, false, false);
    EXPECT_EQ(text, "a");
}

// A paste goes in as if typed, unlike in a row of buttons, where it chooses nothing.
TEST_F(LineEditorTest, PastedTextIsTypedIntoTheField) {
    machine.KeyAt(t + 10, 'a');
    machine.PasteAt(t + 20, "/home/joerg/Pruefung 2.txt");
    machine.KeyAt(t + 100, kEnter);
    std::string text;
    EditLine(17, 13, 1, text, "", 45, 0, false, false);
    EXPECT_EQ(text, "a/home/joerg/Pruefung 2.txt");
}

TEST_F(LineEditorTest, FieldWrapsAtTheRightEdge) {
    // Cells 75-80 of row 3 and 1-4 of row 4; brackets at (74, 3) and (5, 4).
    std::vector<Cursor> cursors;
    Script("abcdef");
    // abcdef fills columns 75 to 80, so the cursor waits at {1, 4}. g moves it to {2, 4}, two
    // Lefts go back over the edge to {80, 3}, Right returns to {1, 4}, Del takes the g there, and
    // Backspace behind the text removes f and ends on {80, 3}.
    Script("g" + L + L + R + DEL + BS, [&] { cursors.push_back(CursorAt()); });
    ScriptAndEnter("");
    std::string text;
    EditLine(75, 3, 1, text, "", 10, 0, false, false);
    EXPECT_EQ(text, "abcde");
    EXPECT_EQ(cursors, (std::vector<Cursor>{{2, 4}, {1, 4}, {80, 3}, {1, 4}, {1, 4}, {80, 3}}));
    EXPECT_EQ(Text(3, 74, 7), "[abcde.");
    EXPECT_EQ(Text(4, 1, 5), "....]");
    EXPECT_EQ(Attrs(3, 74, 7), "9F " + Repeat(0x0F, 6));
    EXPECT_EQ(Attrs(4, 1, 5), Repeat(0x0F, 4) + " 9F");
}

TEST_F(LineEditorTest, FieldOverTwoFurtherRows) {
    // 100 cells from column 70 of row 20: 11 on row 20, 80 on row 21, 9 on row 22.
    std::vector<Cursor> cursors;
    machine.TypeAt(t + 10, std::string(95, 'z'));
    t += 200;
    Script(L + L + L + L + L, [&] { cursors.push_back(CursorAt()); });
    ScriptAndEnter("");
    std::string text;
    EditLine(70, 20, 1, text, "", 100, 0, false, false);
    EXPECT_EQ(text, std::string(95, 'z'));
    // 95 characters are 11 + 80 + 4, so the cursor stood at {5, 22}; the fifth Left crosses to the
    // end of row 21.
    EXPECT_EQ(cursors, (std::vector<Cursor>{{4, 22}, {3, 22}, {2, 22}, {1, 22}, {80, 21}}));
    EXPECT_EQ(Text(20, 69, 12), "[" + std::string(11, 'z'));
    EXPECT_EQ(Text(21, 1, 80), std::string(80, 'z'));
    EXPECT_EQ(Text(22, 1, 11), "zzzz.....] ");
    EXPECT_EQ(Attr(22, 10), 0x9F);
}

TEST_F(LineEditorTest, PasswordShowsOnlyStarsInTheCallersColours) {
    console::SetTextAttr(0x1E);
    // EditPassword() takes no position: it draws at the console cursor, here with the first cell
    // in column 41 and the bracket in 40.
    console::GotoXY(41, 12);
    const std::string secret = "abgeheimX";
    bool shown = false;
    std::string password;
    // Address of the password's characters at the first check. It must stay the same to the end,
    // since a string that grows into a new block leaves a copy of the old characters in freed
    // memory.
    const char* block = nullptr;
    bool moved = false;
    auto check = [&] {
        // Looks for any character of the secret over the whole screen, after each scripted key;
        // ClrScr() in SetUp() has removed other text that might hold one.
        for (int row = 1; row <= 25; ++row)
            for (int col = 1; col <= 80; ++col)
                if (secret.find(static_cast<char>(Char(row, col))) != std::string::npos) shown = true;
        if (!block) block = password.data();
        moved = moved || password.data() != block;
    };
    machine.CallAt(t + 5, check);
    Script("geheimX" + BS + L + R, check);
    ScriptAndEnter("");
    EditPassword(password, "ab", 16, 0, false, false);
    check();
    EXPECT_EQ(password, "abgeheim");
    EXPECT_FALSE(shown);
    EXPECT_FALSE(moved);
    EXPECT_GE(password.capacity(), 255u);
    EXPECT_EQ(Text(12, 40, 18), "[********........]");
    EXPECT_EQ(Attrs(12, 40, 18), "9F " + Repeat(0x1E, 16) + " 9F");
    EXPECT_EQ(console::TextAttr(), 0x1E);
    EXPECT_EQ(CursorAt(), Cursor(49, 12));
    EXPECT_FALSE(platform::CursorVisible());
}

TEST_F(LineEditorTest, PasswordClearedWithEscLeavesNothingInItsBlock) {
    console::GotoXY(41, 12);
    // Six letters are typed and cleared, then one more; of the six bytes compared below only the
    // first may differ from zero.
    ScriptAndEnter("geheim" + ESC + "x");
    std::string password;
    EditPassword(password, "", 16, 0, false, false);
    EXPECT_EQ(password, "x");
    // The block the string owns behind its text.
    EXPECT_EQ(std::string(password.data(), 6), std::string("x\0\0\0\0\0", 6));
    EXPECT_EQ(Text(12, 40, 18), "[*...............]");
}

TEST_F(LineEditorTest, PasswordTakesAnEscCloseBeforeALetterAsBoth) {
    console::GotoXY(41, 12);
    ScriptAndEnter("geheim" + AFTER_ESC + "x" + "y");
    std::string password;
    EditPassword(password, "", 16, 0, false, false);
    EXPECT_EQ(password, "xy");
    EXPECT_EQ(Text(12, 40, 18), "[**..............]");
}

TEST_F(LineEditorTest, OnlyEditLineHidesThePointerWhileDrawing) {
    for (bool password : {false, true}) {
        ShowMouse();
        bool shownWhileDrawing = false, shownWhileWaiting = false;
        // Just after the call begins, while the field is being drawn; the sample at 5 ms falls
        // into the wait for a key.
        machine.CallAt(t + 0.05, [&] { shownWhileDrawing = platform::MousePointerShown(); });
        machine.CallAt(t + 5, [&] { shownWhileWaiting = platform::MousePointerShown(); });
        ScriptAndEnter("a");
        std::string text;
        console::GotoXY(41, 12);
        if (password)
            EditPassword(text, "", 16, 0, false, false);
        else
            EditLine(17, 13, 1, text, "", 45, 0, false, false);
        // EditLine() takes the pointer away while it draws, EditPassword() leaves it on.
        EXPECT_EQ(shownWhileDrawing, password);
        EXPECT_TRUE(shownWhileWaiting) << password;
        EXPECT_EQ(platform::MouseHideCounter(), 0) << password;
        // Set from the time reached, so that the next round's 0.05 ms sample falls at the start of
        // its own call.
        t = machine.NowMs();
    }
}

}  // namespace
