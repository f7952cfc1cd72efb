/*
 * Checks the LZW compress and expand passes by round trip through temporary files and by comparing
 * their codes with those of a simple map-based compressor. A test puts a source file, runs a pass
 * on it and reads the result back as codes or as text. The passes work on the one table that
 * Dictionary() returns, so tests can read its state after a pass or set its chunk size before one.
 * Settings made there or through UseVectors and InstallTextDisplay outlive a test and are put back
 * at its end.
 */
#include <gtest/gtest.h>

#include <map>

#include "PassTestSupport.h"
#include "passes/Lzw.h"
#include "passes/LzwDictionary.h"
#include "passes/LzwFrozen.h"
#include "passes/Workers.h"
#include "progress/TextProgress.h"

namespace {

using namespace passtest;
using passes::Dictionary;
using passes::ProgressMode;

// An independent LZW with the same rules (codes in order from 256, frozen
// once 3000 is taken), written for clarity, to check the pass against.
std::vector<int> ReferenceCompress(const std::string& text, int* lastCode = nullptr) {
    // The text must not be empty, since its first character is taken as the starting prefix. For
    // "000" the pair (48, 48) becomes 256 and 48 is put out, then 256 is left as the final prefix,
    // giving 48, 256.
    std::map<std::pair<int, int>, int> table;
    int next = 256;
    std::vector<int> out;
    int prefix = static_cast<unsigned char>(text[0]);
    for (size_t i = 1; i < text.size(); ++i) {
        int c = static_cast<unsigned char>(text[i]);
        auto it = table.find({prefix, c});
        if (it != table.end()) {
            prefix = it->second;
            continue;
        }
        // The test lets 3000 itself be assigned, so the table ends with 2745 strings, 256 to 3000.
        // After that, pairs not found still put out their prefix but add nothing.
        if (next <= 3000) table[{prefix, c}] = next++;
        out.push_back(prefix);
        prefix = c;
    }
    // The longest match still open at the end of the text has not been put out by the loop.
    out.push_back(prefix);
    if (lastCode) *lastCode = next - 1;
    return out;
}

class LzwPass : public FileFixture {
protected:
    int16_t Compress(const std::string& from, const std::string& to) {
        // Starting at -1 makes a pass that never sets its result fail the comparisons with 0.
        int16_t r = -1;
        passes::LzwCompressPass(Path(from), Path(to), ProgressMode::Text, r);
        return r;
    }
    int16_t Expand(const std::string& from, const std::string& to) {
        int16_t r = -1;
        passes::LzwExpandPass(Path(from), Path(to), ProgressMode::Text, r);
        return r;
    }
    std::string ExpandCodes(const std::vector<int>& codes) {
        Put("codes", CodeBytes(codes));
        EXPECT_EQ(Expand("codes", "text"), 0);
        return GetText("text");
    }
};

TEST_F(LzwPass, WorkedExamples) {
    Put("bits", "01000001");
    ASSERT_EQ(Compress("bits", "codes"), 0);
    // The codes are 48, 49, 48, 258, 258, 49, each stored low byte first. 258 is "00", added when
    // the third code was put out, so the two 258s cover four of the five zeros in the middle.
    EXPECT_EQ(Get("codes"), (Bytes{0x30, 0, 0x31, 0, 0x30, 0, 0x02, 0x01, 0x02, 0x01, 0x31, 0}));
    ASSERT_EQ(Expand("codes", "back"), 0);
    EXPECT_EQ(GetText("back"), "01000001");

    Put("bits", "00000000");
    ASSERT_EQ(Compress("bits", "codes"), 0);
    // The strings grow by one character a time: "0", "00" (256), "000" (257), then "00" again for
    // what is left, eight characters together.
    EXPECT_EQ(Codes(Get("codes")), (std::vector<int>{48, 256, 257, 256}));
    // When 256 arrives, the expander has not yet completed it. It must be the previous string plus
    // that string's own first character, "00".
    EXPECT_EQ(ExpandCodes({48, 256}), "000");  // a code defined by itself
}

TEST_F(LzwPass, TableFillsToExactly3000AndThenFreezes) {
    // Find how many bit-text characters first assign code 3000.
    std::string text = BitTextOf(RandomBytes(40000, 3));
    // Binary search for the shortest text that assigns 3000. It works because the last code never
    // falls as the text grows; lo ends on that length, so lo - 1 characters stop at 2999.
    size_t lo = 1, hi = text.size();
    int last = 0;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        ReferenceCompress(text.substr(0, mid), &last);
        if (last >= 3000) hi = mid; else lo = mid + 1;
    }
    const struct {
        size_t length;
        int lastCode;
    } cases[] = {{lo - 1, 2999}, {lo, 3000}, {text.size(), 3000}};
    for (auto c : cases) {
        std::string part = text.substr(0, c.length);
        Put("bits", part);
        ASSERT_EQ(Compress("bits", "codes"), 0);
        // The table state is read between the two passes, while it is still what Compress left.
        EXPECT_EQ(Dictionary().LastCode, c.lastCode) << c.length;
        EXPECT_EQ(Dictionary().TableFull, c.lastCode == 3000);
        std::vector<int> codes = Codes(Get("codes"));
        EXPECT_EQ(codes, ReferenceCompress(part)) << c.length;
        EXPECT_LE(*std::max_element(codes.begin(), codes.end()), 3000);
        ASSERT_EQ(Expand("codes", "back"), 0);
        EXPECT_EQ(GetText("back"), part) << c.length;
    }
}

TEST_F(LzwPass, SameCodesWithTheProgressLineShown) {
    // With a display every record is a step, so the loops take another way.
    std::string text = BitTextOf(RandomBytes(50000, 12));
    // A character outside the bit-text, well beyond the point where the table is full, so it can
    // only go out as its own code, 122.
    text[333333] = 'z';
    Put("bits", text);
    passes::InstallTextDisplay(&progress::text::Display());
    ASSERT_EQ(Compress("bits", "codes"), 0);
    ASSERT_EQ(Expand("codes", "back"), 0);
    // The display is process-wide, so it is taken out again for the tests that follow.
    passes::InstallTextDisplay(nullptr);
    EXPECT_EQ(Codes(Get("codes")), ReferenceCompress(text));
    EXPECT_EQ(GetText("back"), text);
}

TEST_F(LzwPass, LongRunsBuildLongStrings) {
    // In 200000 equal characters each new string is one longer than the last, so they reach about
    // 630 characters with the table far from full. The random part then fills it. The fill value
    // also serves as the seed.
    for (uint8_t fill : {0x00, 0xFF}) {
        std::string part = BitTextOf(Bytes(25000, fill)) + BitTextOf(RandomBytes(5000, fill));
        Put("bits", part);
        ASSERT_EQ(Compress("bits", "codes"), 0);
        EXPECT_EQ(Codes(Get("codes")), ReferenceCompress(part));
        ASSERT_EQ(Expand("codes", "back"), 0);
        EXPECT_EQ(GetText("back"), part);
    }
}

TEST_F(LzwPass, AnyBytesNotOnlyBitText) {
    Bytes data = RandomBytes(200000, 9);
    for (size_t i = 0; i < data.size(); i += 3) data[i] = 'a';  // some repetition
    std::string text(data.begin(), data.end());
    Put("src", data);
    ASSERT_EQ(Compress("src", "codes"), 0);
    EXPECT_EQ(Codes(Get("codes")), ReferenceCompress(text));

    // Bit-text with stray characters after the table is frozen, at every
    // offset within a group of four.
    std::string mixed = BitTextOf(RandomBytes(60000, 10));
    // 997 is one more than a multiple of four, so successive strays fall at offsets 0, 1, 2, 3 and
    // round again.
    for (size_t i = 100000; i < mixed.size(); i += 997) mixed[i] = static_cast<char>('a' + i % 7);
    Put("mixed", mixed);
    ASSERT_EQ(Compress("mixed", "codes"), 0);
    EXPECT_EQ(Codes(Get("codes")), ReferenceCompress(mixed));
    ASSERT_EQ(Expand("codes", "back"), 0);
    EXPECT_EQ(GetText("back"), mixed);
}

// The frozen parse in chunks on the workers: chunk sizes that put the
// boundaries at every offset of the text, on texts where the guessed
// parses meet the true one at once, late or never.
TEST_F(LzwPass, ChunkedFrozenParseGivesTheSameCodes) {
    // The random start of 48000 characters comes before the repeated "0110", so the table is built
    // from varied strings and the long tail is parsed with them.
    std::string periodic = BitTextOf(RandomBytes(6000, 22));
    while (periodic.size() < 400000) periodic += "0110";
    std::string stray = BitTextOf(RandomBytes(60000, 25));
    for (size_t i = 100001; i < stray.size(); i += 4093) stray[i] = 'x';
    const struct {
        const char* name;
        std::string text;
    } texts[] = {
        {"random", BitTextOf(RandomBytes(160000, 21))},  // more than one block
        {"periodic", periodic},
        {"runs", BitTextOf(RandomBytes(6000, 23)) + std::string(300000, '0') + BitTextOf(RandomBytes(20000, 24))},
        {"stray", stray},
    };
    for (const auto& t : texts) {
        const std::vector<int> expected = ReferenceCompress(t.text);
        Put("bits", t.text);
        // The vector kernels (where there are) and the portable one.
        for (int vectors : {2, 1, 0}) {
            // False means this machine or build does not offer that kernel, and the level is
            // passed over.
            if (!passes::frozen::UseVectors(vectors)) continue;
            for (size_t chunk : {16, 17, 48, 61, 1000, 0}) {
                Dictionary().ChunkNibbles = chunk;
                ASSERT_EQ(Compress("bits", "codes"), 0);
                EXPECT_EQ(Codes(Get("codes")), expected)
                    << t.name << " in chunks of " << chunk << ", kernel " << vectors;
                if (passes::WorkerCount() > 1) {
                    // Equal codes alone would also come from a run that never split the text, so
                    // the count shows that chunks were really used. With a single worker there is
                    // nothing to ask for.
                    EXPECT_GT(Dictionary().ParallelChunks, 0u) << t.name << chunk;
                }
            }
        }
    }
    passes::frozen::UseVectors(2);
    Dictionary().ChunkNibbles = 0;
}

TEST_F(LzwPass, CodesNoCompressorMakesAreSkipped) {
    const struct {
        std::vector<int> codes;
        std::string text;
    } cases[] = {
        {{48, 5000, 49}, "01"},          // far beyond the table
        {{48, 258, 49}, "01"},           // above LastCode + 1
        {{48, 0xFFFF, 49}, "01"},        // negative as a signed code
        {{48, 3001, 49}, "01"},
        {{0x130, 256, 48, 49}, "01"},    // first code above 255, then a self-reference
        {{0x8031, 256, 49}, "1"},        // first code negative; 256 then has no previous code
        {{48, 49, 256, 257}, "010110"},  // valid: 256 = "01", 257 = "10"
    };
    // A skipped code adds nothing to the text. In the first-code cases the low bytes are 0x30 and
    // 0x31, so a decoder that cut the code down to a byte would give an extra character.
    for (const auto& c : cases) EXPECT_EQ(ExpandCodes(c.codes), c.text) << testing::PrintToString(c.codes);
}

TEST_F(LzwPass, OddTrailingByteIsNoCode) {
    Bytes stream = CodeBytes({48, 49});
    stream.push_back(0x31);
    Put("codes", stream);
    ASSERT_EQ(Expand("codes", "text"), 0);
    EXPECT_EQ(GetText("text"), "01");
}

TEST_F(LzwPass, PasswordCheckOnTheFirstByte) {
    const struct {
        Bytes stream;
        int16_t result;
    } cases[] = {{{0x30, 0}, 0}, {{0x31, 0x07}, 0}, {{0x32, 0}, 121}, {{0x00, 0x30}, 121}, {{}, 121}};
    // Only the first byte decides: 0x31, 0x07 passes although its code is 1841, and 0x00, 0x30 is
    // refused.
    for (const auto& c : cases) {
        Put("s", c.stream);
        EXPECT_EQ(passes::CheckCodeStream(Path("s")), c.result);
        // A new target name for each case, so that a file written by an earlier one cannot pass
        // for this one's.
        std::string target = "t" + std::to_string(&c - cases);
        EXPECT_EQ(Expand("s", target), c.result);
        EXPECT_EQ(Has(target), c.result == 0);
    }
    EXPECT_EQ(passes::CheckCodeStream(Path("missing")), 2);
    Put("s", Bytes{0x30});  // passes the check but holds no whole code
    EXPECT_EQ(Expand("s", "t"), passes::kEmptySource);
}

TEST(LzwDictionaryOps, LookupAddAndDecode) {
    auto& d = Dictionary();
    // The table is shared with the passes and holds what the last of them left; after this call
    // the next code given is 256.
    d.InitDictionary();
    d.CurrentPrefix = 0x30;
    d.CurrentChar = 0x31;
    // FindOrAdd gives -1 for a pair that was not there, even though it has just added it; the
    // second call with the same pair finds 256.
    EXPECT_EQ(d.FindOrAdd(), -1);
    EXPECT_EQ(d.LastCode, 256);
    EXPECT_EQ(d.FindOrAdd(), 256);
    EXPECT_EQ(d.LastCode, 256);
    EXPECT_EQ(d.DecodeString(65, false), 65);
    d.CurrentPrefix = 256;
    d.CurrentChar = 0x30;
    d.FindOrAdd();
    EXPECT_EQ(d.DecodeString(257, false), 0x30);
    EXPECT_EQ(d.DecodeString(4000, false), 0);  // outside the table

    // 2745 additions in all make the table full; a further pair changes nothing.
    for (int i = 2; i < 2745; ++i) {
        // Taking the newest code as prefix makes every pair new. Two additions came before, so the
        // loop makes 2743 more and 255 + 2745 is 3000.
        d.CurrentPrefix = d.LastCode;
        d.CurrentChar = 'x';
        ASSERT_EQ(d.FindOrAdd(), -1);
    }
    EXPECT_EQ(d.LastCode, 3000);
    EXPECT_TRUE(d.TableFull);
    d.CurrentPrefix = 'q';
    d.CurrentChar = 'q';
    EXPECT_EQ(d.FindOrAdd(), -1);
    EXPECT_EQ(d.LastCode, 3000);
    d.CurrentPrefix = 3000;
    d.CurrentChar = 'x';
    EXPECT_EQ(d.FindOrAdd(), -1);
    d.CurrentPrefix = -5;  // not a code: looked up nowhere
    EXPECT_EQ(d.FindOrAdd(), -1);
}

class LzwDump : public FileFixture {};

TEST_F(LzwDump, ListsEveryMultiByteCode) {
    auto& d = Dictionary();
    d.InitDictionary();
    d.DumpTable(Path("empty.txt"));
    EXPECT_EQ(GetText("empty.txt"), "");
    d.CurrentPrefix = 0x30;
    d.CurrentChar = 0x31;
    d.FindOrAdd();
    d.DumpTable(Path("one.txt"));
    // The line starts with the code, its prefix and its last character as numbers and ends with
    // the characters of the string, "0 1", and CR LF.
    EXPECT_EQ(GetText("one.txt"), " 256    48    49     0  0 1  \r\n");
}

TEST_F(LzwDump, DecodeStringWritesThroughOutFile) {
    auto& d = Dictionary();
    d.InitDictionary();
    ASSERT_EQ(platform::files::Rewrite(d.OutFile, Path("out"), 1), 0);
    d.CurrentPrefix = 0x30;
    d.CurrentChar = 0x31;
    d.FindOrAdd();
    d.CurrentPrefix = 256;
    d.CurrentChar = 0x30;
    d.FindOrAdd();
    EXPECT_EQ(d.DecodeString(257, true), 0x30);
    EXPECT_EQ(d.DecodeString(65, true), 65);  // a single byte is never written here
    // Closed before the file is read back. 257 is 256 plus '0', hence "010"; the 'A' of code 65
    // does not appear.
    platform::files::Close(d.OutFile);
    EXPECT_EQ(GetText("out"), "010");
}

}  // namespace
