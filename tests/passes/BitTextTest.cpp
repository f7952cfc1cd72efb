/*
 * Checks the conversion between bytes and text of 0 and 1 characters, first on single bytes and
 * then through the file passes. The fixture's Encode and Decode run one pass between two named
 * files and hand back its result code. The tests cover exact output, round trips, damaged text and
 * the codes for files that cannot be processed.
 */
#include <gtest/gtest.h>

#include "PassTestSupport.h"
#include "passes/BitText.h"

namespace {

using namespace passtest;
using passes::ProgressMode;

TEST(BitTextConversion, ByteToBitsAndBack) {
    const struct {
        uint8_t byte;
        const char* bits;
    } cases[] = {{0, "00000000"}, {255, "11111111"}, {0x41, "01000001"}, {0x80, "10000000"}, {1, "00000001"}};
    for (auto c : cases) {
        EXPECT_EQ(passes::ByteToBits(c.byte), c.bits);
        EXPECT_EQ(passes::BitsToByte(c.bits), c.byte);
    }
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int b = 0; b < 256; ++b)
        ASSERT_EQ(passes::BitsToByte(passes::ByteToBits(static_cast<uint8_t>(b))), b);
}

TEST(BitTextConversion, EveryCharacterButZeroIsAOneBit) {
    EXPECT_EQ(passes::BitsToByte("00000002"), 1);
    EXPECT_EQ(passes::BitsToByte("abcdefgh"), 255);
    EXPECT_EQ(passes::BitsToByte("0000000011111111"), 0);  // only eight count
    EXPECT_EQ(passes::BitsToByte("1"), 0x80);              // missing positions are 0 bits
}

class BitTextPass : public FileFixture {
protected:
    int16_t Encode(const std::string& from, const std::string& to) {
        // Starting at -1 keeps a pass that sets no result from looking like success.
        int16_t r = -1;
        passes::BitTextEncodePass(Path(from), Path(to), ProgressMode::Text, r);
        return r;
    }
    int16_t Decode(const std::string& from, const std::string& to) {
        int16_t r = -1;
        passes::BitTextDecodePass(Path(from), Path(to), ProgressMode::Text, r);
        return r;
    }
};

TEST_F(BitTextPass, EncodesMostSignificantBitFirstWithoutSeparators) {
    Put("src", Bytes{0x41, 0x00, 0xFF});
    EXPECT_EQ(Encode("src", "bits"), 0);
    EXPECT_EQ(GetText("bits"), "010000010000000011111111");
}

TEST_F(BitTextPass, RoundTripsAcrossSizesAndBlockEdges) {
    // The largest size is 131075 bytes, or 1048600 characters of bit text. The size also seeds the
    // data, so a failure can be repeated.
    for (size_t n : {1u, 7u, 8u, 1000u, (1u << 17) + 3u}) {
        Bytes data = RandomBytes(n, static_cast<uint32_t>(n));
        Put("src", data);
        ASSERT_EQ(Encode("src", "bits"), 0);
        ASSERT_EQ(Get("bits").size(), 8 * n);
        ASSERT_EQ(GetText("bits"), BitTextOf(data)) << n;
        ASSERT_EQ(Decode("bits", "back"), 0);
        EXPECT_EQ(Get("back"), data) << n;
    }
}

TEST_F(BitTextPass, DamagedTextsDecodeWithoutStallingOrLoss) {
    const struct {
        // The literal with the end mark is split in two because a hex escape takes every hex digit
        // after it, and the ones would become part of \x1a.
        std::string text;
        Bytes expected;
    } cases[] = {
        {"0000000200000000", {1, 0}},
        {"abcdefgh", {255}},
        {"0000000\r00000001", {1, 1}},           // CR taken as a 1 bit, no stall
        {"\r\r\r\r\r\r\r\r\r", {255, 128}},      // nothing but CRs
        {"0100", {0x40}},                         // short final group: missing bits are 0
        {"00000001\x1a" "11111111", {1}},        // the end mark ends the text
        {"0000001\x1a", {2}},
    };
    // Nine CRs make one full group, 11111111 or 255, and a single 1 padded to 10000000, or 128. In
    // the last case the mark leaves seven bits, 0000001, which pad to 00000010, or 2.
    for (const auto& c : cases) {
        Put("bits", c.text);
        ASSERT_EQ(Decode("bits", "out"), 0);
        EXPECT_EQ(Get("out"), c.expected) << testing::PrintToString(c.text);
    }
}

TEST_F(BitTextPass, FrameResults) {
    int16_t r = 42;  // a leftover value is overwritten
    // Called directly because Encode would replace the leftover 42 with -1.
    passes::BitTextEncodePass(Path("missing"), Path("t"), ProgressMode::Text, r);
    EXPECT_EQ(r, 2);
    EXPECT_FALSE(Has("t"));

    Put("src", Bytes{1, 2});
    EXPECT_EQ(Encode("src", "nodir/t"), 3);

    Put("empty", Bytes{});
    EXPECT_EQ(Encode("empty", "t"), passes::kEmptySource);
    EXPECT_FALSE(Has("t"));  // refused before anything was written
    EXPECT_EQ(Decode("empty", "t"), passes::kEmptySource);
    EXPECT_FALSE(Has("t"));

    // No graphics screen here: the pass runs to its end without a display.
    passes::BitTextEncodePass(Path("src"), Path("g"), ProgressMode::Graphics, r);
    // A nonzero result does not mean missing output here: the code reports the display, and the
    // bit text of 1 and 2 is still complete.
    EXPECT_EQ(r, 130 + passes::kGraphicsNotDetected);
    EXPECT_EQ(GetText("g"), "0000000100000010");
}

}  // namespace
