/*
 * Feeds the parser byte sequences as terminals send them and compares the resulting events,
 * written out as short words, with the expected ones. Two tables drive the parameterised suites,
 * one for keys and one for modifiers, mouse, replies and pastes, and a further test replays both
 * tables cut in two at each place. The parser keeps its state between calls, so each run starts
 * with Reset. Time is handed in as microseconds, so the timeout tests step the clock themselves
 * and never sleep.
 */
#include "platform/terminal/InputParser.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "platform/Input.h"

namespace parser = platform::terminal::parser;
using parser::Event;
using parser::EventKind;

namespace {

// Events as short words, so that a failing case shows what came out.
std::string Describe(const std::vector<Event>& events) {
    std::string s;
    for (const Event& e : events) {
        if (!s.empty()) s += ' ';
        switch (e.kind) {
            case EventKind::Key:
                // Character code, then scan code, both decimal: "a" is k97,30, and cursor up,
                // which has no character, is k0,72.
                s += "k" + std::to_string(e.ascii) + "," + std::to_string(e.scan);
                if (e.pasted) s += "p";
                // The character that followed ESC is shown after a plus, so Alt+V sent as ESC v
                // reads k0,47+v.
                if (e.afterEsc) s += "+" + std::string(1, static_cast<char>(e.afterEsc));
                break;
            case EventKind::Mouse:
                // The last number is the set of buttons held after the event: 1 left, 2 right, 4
                // middle, so 3 is left and right together.
                s += "m" + std::to_string(e.column) + "," + std::to_string(e.row) + "," + std::to_string(e.buttons);
                break;
            case EventKind::Modifier:
                // One event may carry several bits: up3 releases both Shift keys at once.
                s += std::string(e.pressed ? "down" : "up") + std::to_string(e.shiftBit);
                break;
            case EventKind::FocusLost: s += "blur"; break;
            case EventKind::FocusGained: s += "focus"; break;
            case EventKind::KittyFlags: s += "kitty" + std::to_string(e.flags); break;
            case EventKind::DeviceReply: s += e.sixel ? "da+sixel" : "da"; break;
            case EventKind::GraphicsReply: s += e.ok ? "graphics" : "nographics"; break;
        }
    }
    return s;
}

// Parses the bytes as one read and lets every timeout expire.
std::string Parse(const std::string& bytes) {
    // Without this, an unfinished sequence, an open paste or a held button from the case before
    // would change the result.
    parser::Reset();
    std::vector<Event> out;
    parser::Feed(bytes, 1000, out);
    // Ten seconds is well past the timeouts, so a trailing ESC still comes out as k27,1 and an
    // unfinished sequence is dropped.
    parser::Expire(10'000'000, out);
    return Describe(out);
}

// Events that only state released modifiers (the kitty reconcile) are left
// out where a case is about the key itself.
std::string Keys(const std::string& bytes) {
    parser::Reset();
    std::vector<Event> out, keys;
    parser::Feed(bytes, 1000, out);
    parser::Expire(10'000'000, out);
    // For Ctrl+Up, "\x1b[1;5A", the parser gives "up8 up3 k0,141", and k0,141 is what stays.
    // Modifier presses are kept, so an unexpected one still fails the case.
    for (const Event& e : out)
        if (!(e.kind == EventKind::Modifier && !e.pressed)) keys.push_back(e);
    return Describe(keys);
}

// A string literal converts to std::string only up to its first zero byte, so a sequence
// containing one would need an explicit length.
struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
};

// Googletest accepts only letters, digits and underscores in these names and wants them unique
// within a suite: "F1-F4 SS3 and CSI" becomes F1_F4_SS3_and_CSI, and two names differing only in
// punctuation would collide.
std::string CaseName(const testing::TestParamInfo<Case>& info) {
    std::string n = info.param.name;
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
}

class KeySequences : public testing::TestWithParam<Case> {};

// Compares through Keys, so the releases a sequence implies need not be listed in the table.
TEST_P(KeySequences, GiveTheDosCodes) {
    EXPECT_EQ(Keys(GetParam().bytes), GetParam().expected) << GetParam().name;
}

// Literals such as "\x1b" "E" are split because a hex escape takes in each hex digit that follows,
// and "\x1bE" would be one number too large. The modifier in a CSI sequence is one more than the
// sum of its bits, Shift 1, Alt 2 and Ctrl 4, so 5 means Ctrl and 3 means Alt. Expected character
// codes are those of code page 437: ä arrives as C3 A4 and comes out as 132, while the euro sign
// has no code there and gives nothing.
const Case kKeyCases[] = {
    {"letters and digits", "aZ5", "k97,30 k90,44 k53,6"},
    {"enter tab backspace", "\r\t\x7f\x08", "k13,28 k9,15 k8,14 k8,14"},
    {"ctrl letters", "\x01\x03\x1a", "k1,30 k3,46 k26,44"},
    {"umlauts in UTF-8", "\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f\xc3\x84", "k132,0 k148,0 k129,0 k225,0 k142,0"},
    {"character the code page lacks", "\xe2\x82\xac", ""},
    {"cursor keys CSI", "\x1b[A\x1b[B\x1b[C\x1b[D", "k0,72 k0,80 k0,77 k0,75"},
    {"cursor keys SS3", "\x1bOA\x1bOD\x1bOH\x1bOF", "k0,72 k0,75 k0,71 k0,79"},
    {"home end CSI", "\x1b[H\x1b[F\x1b[1~\x1b[4~\x1b[7~\x1b[8~", "k0,71 k0,79 k0,71 k0,79 k0,71 k0,79"},
    {"insert delete pages", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", "k0,82 k0,83 k0,73 k0,81"},
    {"F1-F4 SS3 and CSI", "\x1bOP\x1bOS\x1b[11~\x1b[14~", "k0,59 k0,62 k0,59 k0,62"},
    {"F5-F12", "\x1b[15~\x1b[17~\x1b[21~\x1b[23~\x1b[24~", "k0,63 k0,64 k0,68 k0,133 k0,134"},
    {"linux console F1 F5", "\x1b[[A\x1b[[E", "k0,59 k0,63"},
    {"ctrl arrows", "\x1b[1;5A\x1b[1;5B\x1b[1;5C\x1b[1;5D", "k0,141 k0,145 k0,116 k0,115"},
    {"alt arrows", "\x1b[1;3A\x1b[1;3D", "k0,152 k0,155"},
    {"shift arrows stay arrows", "\x1b[1;2A", "k0,72"},
    {"ctrl home end pages", "\x1b[1;5H\x1b[1;5F\x1b[5;5~\x1b[6;5~", "k0,119 k0,117 k0,132 k0,118"},
    {"modified function keys", "\x1b[1;2P\x1b[15;5~\x1b[21;3~\x1b[24;2~", "k0,84 k0,98 k0,113 k0,136"},
    {"shift tab", "\x1b[Z", "k0,15"},
    // Alt with a printable key, as ESC and the character: marked with it.
    {"alt letters and digits", "\x1bv\x1b" "E\x1b" "1\x1b" "0", "k0,47+v k0,18+E k0,120+1 k0,129+0"},
    {"alt with a character without an alt code", "\x1b.\x1b~", "k46,0+. k126,0+~"},
    {"esc then text as a multiplexer sends it", "\x1bnotes", "k0,49+n k111,24 k116,20 k101,18 k115,31"},
    {"esc then O and text", "\x1bOrdner", "k0,24+O k114,19 k100,32 k110,49 k101,18 k114,19"},
    {"esc then O and an umlaut", "\x1bO\xc3\xb6", "k0,24+O k148,0"},
    {"alt enter backspace", "\x1b\r\x1b\x7f", "k0,28 k0,14"},
    {"kitty alt letter is not marked", "\x1b[110;3u", "k0,49"},
    {"esc esc is two escapes", "\x1b\x1b", "k27,1 k27,1"},
    {"lone esc after timeout", "\x1b", "k27,1"},
    {"unknown CSI ignored", "\x1b[99x" "a", "k97,30"},
    {"kitty text keys", "\x1b[97u\x1b[97;2;65u\x1b[252;;252u", "k97,30 k65,30 k129,0"},
    {"kitty shift letter without text", "\x1b[118;2u", "k86,47"},
    {"kitty release of a key is not a key", "\x1b[97;1:3u", ""},
    {"kitty repeat is a key", "\x1b[97;1:2u", "k97,30"},
    {"kitty enter tab backspace esc", "\x1b[13u\x1b[9u\x1b[127u\x1b[27u", "k13,28 k9,15 k8,14 k27,1"},
    {"kitty shift tab", "\x1b[9;2u", "k0,15"},
    {"kitty ctrl and alt letters", "\x1b[118;5u\x1b[118;3u", "k22,47 k0,47"},
    {"kitty arrows with event types", "\x1b[1;1:1A\x1b[1;1:3A\x1b[1;5:2C", "k0,72 k0,116"},
    {"kitty keypad", "\x1b[57400u\x1b[57414u\x1b[57419u", "k49,2 k13,28 k0,72"},
    {"kitty lock keys ignored", "\x1b[57358u\x1b[57360u", ""},
};
INSTANTIATE_TEST_SUITE_P(Table, KeySequences, testing::ValuesIn(kKeyCases), CaseName);

class OtherSequences : public testing::TestWithParam<Case> {};

// Uses Parse instead of Keys, because released modifiers are part of what this table expects.
TEST_P(OtherSequences, GiveTheirEvents) { EXPECT_EQ(Parse(GetParam().bytes), GetParam().expected) << GetParam().name; }

// Expected words are built from the platform's own bits, so they follow the constants. to_string
// turns the uint8_t into an int and prints it in decimal.
const uint8_t kL = platform::kShiftLeft, kR = platform::kShiftRight, kC = platform::kShiftCtrl,
              kA = platform::kShiftAlt;
// SGR numbers the buttons 0 left, 1 middle, 2 right, and a final M presses while m releases: right
// then middle gives 2, then 2 + 4 = 6. The legacy form adds 32 to each value, so char(33 + 4) is
// column 5, and 35, button 3, is a release. In a paste, CR, LF and tab vanish and so does the ESC
// of "\x1b[A", leaving its "[" and "A" as text.
const Case kOtherCases[] = {
    {"kitty modifier keys", "\x1b[57442;5u\x1b[57442;1:3u\x1b[57443;3u\x1b[57449;1:3u",
     "down" + std::to_string(kC) + " up" + std::to_string(kC) + " down" + std::to_string(kA) + " up" +
         std::to_string(kA)},
    {"kitty shift keys left and right", "\x1b[57441;2u\x1b[57447;2u",
     "down" + std::to_string(kL) + " down" + std::to_string(kR)},
    {"kitty AltGr counts as Alt", "\x1b[57453u", "down" + std::to_string(kA)},
    {"a key stating no modifiers releases them", "\x1b[97;1u",
     "up" + std::to_string(kC) + " up" + std::to_string(kA) + " up" + std::to_string(kL | kR) + " k97,30"},
    {"answers to the start-up queries", "\x1b[?0u\x1b[?62;22c", "kitty0 da"},
    {"device reply alone", "\x1b[?1;2c", "da"},
    {"device reply with sixel", "\x1b[?63;1;2;4;6;9;15;22c", "da+sixel"},
    {"kitty graphics answers", "\x1b_Gi=31;OK\x1b\\\x1b_Gi=31;ENOTSUPPORTED:no\x1b\\", "graphics nographics"},
    {"alt underscore is still a key", "\x1b_a", "k95,0+_ k97,30"},
    {"focus lost and gained", "\x1b[O\x1b[I", "blur focus"},
    {"SGR mouse press drag release", "\x1b[<0;10;5M\x1b[<32;11;5M\x1b[<0;11;5m",
     "m10,5,1 m11,5,1 m11,5,0"},
    {"SGR right and middle buttons", "\x1b[<2;1;1M\x1b[<1;1;1M\x1b[<2;1;1m\x1b[<1;1;1m",
     "m1,1,2 m1,1,6 m1,1,4 m1,1,0"},
    {"SGR motion without a button clears a lost release", "\x1b[<0;3;3M\x1b[<35;4;4M", "m3,3,1 m4,4,0"},
    {"SGR press of a held button lets go of it first", "\x1b[<0;3;3M\x1b[<0;9;4M\x1b[<0;9;4m",
     "m3,3,1 m9,4,0 m9,4,1 m9,4,0"},
    {"SGR wheel is ignored", "\x1b[<64;3;3M\x1b[<65;3;3M", ""},
    {"SGR large coordinates", "\x1b[<0;300;120M", "m300,120,1"},
    {"legacy mouse press and release", std::string("\x1b[M") + char(32) + char(33 + 4) + char(33 + 2) +
                                           "\x1b[M" + char(35) + char(33 + 4) + char(33 + 2),
     "m5,3,1 m5,3,0"},
    {"bracketed paste is plain text", "\x1b[200~ab\x1b[A\r\n\t\x1b[201~c",
     "k97,30p k98,48p k91,0p k65,30p k99,46"},
    {"paste with umlauts", "\x1b[200~\xc3\xbc\x1b[201~", "k129,0p"},
};
INSTANTIATE_TEST_SUITE_P(Table, OtherSequences, testing::ValuesIn(kOtherCases), CaseName);

// Every sequence of the tables, cut at every place into two reads that
// arrive close together, gives what it gives in one read.
TEST(InputParser, SequencesSplitAcrossReadsGiveTheSameEvents) {
    std::vector<Case> all(std::begin(kKeyCases), std::end(kKeyCases));
    all.insert(all.end(), std::begin(kOtherCases), std::end(kOtherCases));
    for (const Case& c : all) {
        std::string whole = Parse(c.bytes);
        // Both parts always hold at least one byte: "\x1b[A" is cut after one and after two, and a
        // sequence of a single byte is not cut at all.
        for (size_t cut = 1; cut < c.bytes.size(); ++cut) {
            parser::Reset();
            std::vector<Event> out;
            parser::Feed(c.bytes.substr(0, cut), 1000, out);
            // Only half the wait for a lone ESC has passed, so a first read that ends in ESC must
            // not yet become an Escape key.
            parser::Expire(1000 + parser::kLoneEscMicros / 2, out);
            parser::Feed(c.bytes.substr(cut), 1000 + parser::kLoneEscMicros / 2, out);
            parser::Expire(10'000'000, out);
            EXPECT_EQ(Describe(out), whole) << c.name << " cut at " << cut;
        }
    }
}

TEST(InputParser, LoneEscWaitsOnlyBriefly) {
    parser::Reset();
    std::vector<Event> out;
    parser::Feed("\x1b", 1000, out);
    EXPECT_TRUE(out.empty());
    // The deadline is a point in time, not a duration: the time of the read plus the wait.
    EXPECT_EQ(parser::Deadline(), 1000 + parser::kLoneEscMicros);
    // One microsecond early must give nothing; the call below shows that the deadline itself
    // already counts as expired.
    parser::Expire(1000 + parser::kLoneEscMicros - 1, out);
    EXPECT_TRUE(out.empty());
    parser::Expire(1000 + parser::kLoneEscMicros, out);
    EXPECT_EQ(Describe(out), "k27,1");
    EXPECT_FALSE(parser::Pending());
    // 0 means that nothing is waiting.
    EXPECT_EQ(parser::Deadline(), 0u);
}

TEST(InputParser, BegunSequenceWaitsLongerThanLoneEsc) {
    parser::Reset();
    std::vector<Event> out;
    parser::Feed("\x1b[", 1000, out);
    // Twice the wait for a lone ESC has gone by, but the bracket shows that a sequence has begun,
    // so no Escape may come out.
    parser::Expire(1000 + parser::kLoneEscMicros * 2, out);
    EXPECT_TRUE(out.empty()) << Describe(out);
    parser::Feed("1;5", 1000 + parser::kLoneEscMicros * 3, out);
    parser::Expire(1000 + parser::kLoneEscMicros * 4, out);
    EXPECT_TRUE(out.empty()) << Describe(out);
    parser::Feed("A", 1000 + parser::kLoneEscMicros * 5, out);
    EXPECT_EQ(Describe(out), "up8 up3 k0,141");  // Ctrl stated held: only Alt and Shift are let go
}

TEST(InputParser, BrokenSequenceIsDroppedAfterItsTimeout) {
    parser::Reset();
    std::vector<Event> out;
    parser::Feed("\x1b[1;5", 1000, out);
    // The bytes are dropped as a whole; neither an Escape nor the text "[1;5" comes out.
    parser::Expire(1000 + parser::kSequenceMicros, out);
    EXPECT_TRUE(out.empty()) << Describe(out);
    EXPECT_FALSE(parser::Pending());
    // The x must be a key of its own and not the final letter of the dropped sequence.
    parser::Feed("x", 2'000'000, out);
    EXPECT_EQ(Describe(out), "k120,45");
}

TEST(InputParser, EscThenKeyInLaterReadsAreTwoKeys) {
    parser::Reset();
    std::vector<Event> out;
    parser::Feed("\x1b", 1000, out);
    parser::Expire(1000 + parser::kLoneEscMicros, out);
    // In one read, ESC v would be a single key, k0,47+v; here the Escape has already been given
    // out, so v stays a plain letter.
    parser::Feed("v", 1000 + parser::kLoneEscMicros + 5000, out);
    EXPECT_EQ(Describe(out), "k27,1 k118,47");
}

TEST(InputParser, PasteSplitAcrossReadsStaysText) {
    parser::Reset();
    std::vector<Event> out;
    // Inside the paste a trailing ESC may be the start of the end mark, so it is held back until
    // more bytes arrive.
    parser::Feed("\x1b[200~a\x1b", 1000, out);
    parser::Feed("[A", 500'000, out);  // a pause far beyond the sequence timeout
    // The end mark "\x1b[201~" itself is cut in two. The ESC after it lies outside the paste and
    // becomes a real Escape, without the p.
    parser::Feed("\x1b[20", 1'000'000, out);
    parser::Feed("1~\x1b", 1'100'000, out);
    parser::Expire(1'100'000 + parser::kLoneEscMicros, out);
    EXPECT_EQ(Describe(out), "k97,30p k91,0p k65,30p k27,1");
}

TEST(InputParser, PasteWithoutItsEndStopsAfterAQuietSecond) {
    parser::Reset();
    std::vector<Event> out;
    parser::Feed("\x1b[200~ab", 1000, out);
    EXPECT_EQ(parser::Deadline(), 1000 + parser::kPasteQuietMicros);
    parser::Feed("c", 900'000, out);  // more of the paste keeps it going
    // The quiet time counts from the last bytes, at 900,000, so the paste is still open now and
    // the arrow sequence below arrives as text.
    parser::Expire(1'500'000, out);
    parser::Feed("\x1b[A", 1'600'000, out);
    EXPECT_EQ(Describe(out), "k97,30p k98,48p k99,46p k91,0p k65,30p");
    out.clear();
    parser::Expire(1'600'000 + parser::kPasteQuietMicros - 1, out);
    // This Enter is swallowed but still counts as activity and starts the quiet time anew, which
    // is why the next Expire goes two quiet times past 1,600,000.
    parser::Feed("\r", 1'600'000 + parser::kPasteQuietMicros - 1, out);
    EXPECT_EQ(Describe(out), "") << "still inside the paste: no Enter";
    parser::Expire(1'600'000 + 2 * parser::kPasteQuietMicros, out);
    EXPECT_EQ(parser::Deadline(), 0u);
    parser::Feed("\r\x1b[B", 4'000'000, out);
    EXPECT_EQ(Describe(out), "k13,28 k0,80") << "keys again after the paste ended by itself";
}

TEST(InputParser, MouseButtonsStayHeldAcrossQuietTime) {
    parser::Reset();
    std::vector<Event> out;
    parser::Feed("\x1b[<0;10;5M", 1000, out);
    // Almost five seconds without input must not release the button: timeouts concern unfinished
    // bytes, not held buttons.
    parser::Expire(5'000'000, out);
    parser::Feed("\x1b[<2;10;5M", 6'000'000, out);  // second button while the first is held
    // Lets go of the left button only: 3 less 1 leaves 2, the right one, at the new position.
    parser::Feed("\x1b[<0;12;6m", 7'000'000, out);
    EXPECT_EQ(Describe(out), "m10,5,1 m10,5,3 m12,6,2");
}

TEST(InputParser, GarbageNeitherCrashesNorBlocksLaterKeys) {
    parser::Reset();
    std::vector<Event> out;
    // A number of 200 digits overflows any integer type, 80 and FF cannot begin a UTF-8 character,
    // and C3 begins one that never gets its second byte.
    std::string junk = "\x1b[" + std::string(200, '9') + "\x80\xff\xc3";
    parser::Feed(junk, 1000, out);
    parser::Expire(10'000'000, out);
    // What the junk itself produced is left open; only the key after it is checked.
    out.clear();
    parser::Feed("q", 11'000'000, out);
    EXPECT_EQ(Describe(out), "k113,16");
}

}  // namespace
