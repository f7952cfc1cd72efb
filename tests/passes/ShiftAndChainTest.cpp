/*
 * Checks the encryption passes on real files: shifting bytes by five times the key, turning bytes
 * into a text of 0s and 1s, and LZW-coding that text. The fixture strings the passes together in
 * both directions through a shared scratch file, tmp, and stops at the first nonzero result. The
 * tests compare whole files, damage them or inject faults into file operations. A failed open or
 * create comes back as a result code, while a failed read or write ends the program, so those
 * passes go through Run, which hands back the exit code.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "PassTestSupport.h"
#include "passes/Passes.h"
#include "platform/files/Files.h"
#include "progress/TextProgress.h"

namespace {

using namespace passtest;
using passes::ProgressMode;
namespace files = platform::files;

// The shift is five times the key modulo 256: 250 + 10 = 260 gives 4, and 3 - 5 = -2 gives 254.
TEST(ShiftBytes, WrapsBothWays) {
    uint8_t b = 250;
    passes::ShiftByte(b, 2);  // amount 10
    EXPECT_EQ(b, 4);
    passes::UnshiftByte(b, 2);
    EXPECT_EQ(b, 250);
    b = 3;
    passes::UnshiftByte(b, 1);
    EXPECT_EQ(b, 254);
    b = 77;
    passes::ShiftByte(b, 512);  // a multiple of 256 shifts by nothing
    EXPECT_EQ(b, 77);
    b = 0;
    passes::ShiftByte(b, 0xFFFF);  // 5 x 65535 in 16 bits: low byte FBh
    EXPECT_EQ(b, 0xFB);
}

// Both directions write dst twice, first with an intermediate form and then with the result, so
// after a failure dst can hold the intermediate form. tmp stays on disk after a run.
class Chain : public FileFixture {
protected:
    // The three passes of each direction as the jobs run them.
    int16_t Encrypt(const std::string& src, const std::string& dst, uint16_t key) {
        int16_t r = 0;
        passes::BitTextEncodePass(Path(src), Path(dst), ProgressMode::Text, r);
        if (r) return r;
        passes::LzwCompressPass(Path(dst), Path("tmp"), ProgressMode::Text, r);
        if (r) return r;
        passes::ShiftEncodePass(Path("tmp"), Path(dst), key, ProgressMode::Text, r);
        return r;
    }
    int16_t Decrypt(const std::string& src, const std::string& dst, uint16_t key) {
        int16_t r = 0;
        // dst first takes the unshifted codes, tmp then the bit text, and dst at last the bytes.
        // Stopping early keeps a later pass from working on the output of a failed one.
        passes::ShiftDecodePass(Path(src), Path(dst), key, ProgressMode::Text, r);
        if (r) return r;
        passes::LzwExpandPass(Path(dst), Path("tmp"), ProgressMode::Text, r);
        if (r) return r;
        passes::BitTextDecodePass(Path("tmp"), Path(dst), ProgressMode::Text, r);
        return r;
    }
};

TEST_F(Chain, EncryptedFileIsTheShiftedCodeStream) {
    Put("plain", Bytes{0x41});
    ASSERT_EQ(Encrypt("plain", "enc", 1), 0);
    // 41h is the bit text 01000001. LZW emits "0", "1", "0" as 30h, 31h, 30h and meanwhile numbers
    // the new strings "01", "10" and "00" as 100h, 101h and 102h. The remaining text 00001 is then
    // "00", "00", "1", which gives 102h, 102h, 31h. Each code is stored low byte first.
    Bytes expected{0x30, 0, 0x31, 0, 0x30, 0, 0x02, 0x01, 0x02, 0x01, 0x31, 0};
    // Key 1 adds 5 to every byte, the zero high bytes included, so the file begins 35h 05h.
    for (auto& b : expected) b = static_cast<uint8_t>(b + 5);
    EXPECT_EQ(Get("enc"), expected);
}

TEST_F(Chain, RoundTripsAcrossSizesAndContents) {
    const struct {
        const char* name;
        Bytes data;
    } cases[] = {
        {"one byte", Bytes{0x5A}},
        {"seven", RandomBytes(7, 1)},
        {"eight", RandomBytes(8, 2)},
        {"random 300k", RandomBytes(300000, 3)},
        {"zeros", Bytes(60000, 0x00)},
        {"ones", Bytes(60000, 0xFF)},
    };
    for (const auto& c : cases) {
        Put("plain", c.data);
        // 1234 x 5 = 6170 leaves a shift of 26, so a pass that forgot to shift back would show up.
        ASSERT_EQ(Encrypt("plain", "enc", 1234), 0) << c.name;
        // Each code takes two bytes, so an odd length would mean half a code.
        EXPECT_EQ(Get("enc").size() % 2, 0u);
        ASSERT_EQ(Decrypt("enc", "back", 1234), 0) << c.name;
        EXPECT_EQ(Get("back"), c.data) << c.name;
    }
}

TEST_F(Chain, KeySumsDifferingBy256GiveTheSameFile) {
    Put("plain", RandomBytes(5000, 4));
    ASSERT_EQ(Encrypt("plain", "a", 700), 0);
    // 700 x 5 = 3500 and 956 x 5 = 4780 both leave 172 modulo 256.
    ASSERT_EQ(Encrypt("plain", "b", 700 + 256), 0);
    EXPECT_EQ(Get("a"), Get("b"));
    ASSERT_EQ(Encrypt("plain", "c", 512), 0);
    // This must come before the next Decrypt, which overwrites tmp with bit text.
    EXPECT_EQ(Get("c"), Get("tmp"));  // no shift at all: the code stream itself
    // 1212 x 5 = 6060 also leaves 172, so this key opens the file as well.
    ASSERT_EQ(Decrypt("a", "back", 700 + 512), 0);
    EXPECT_EQ(Get("back"), Get("plain"));
}

TEST_F(Chain, WrongPasswordIsCaughtByTheFirstByte) {
    Put("plain", RandomBytes(1000, 5));
    ASSERT_EQ(Encrypt("plain", "enc", 100), 0);
    // Encrypt leaves tmp behind; without erasing it the last check could not tell whether
    // expansion had started.
    ASSERT_EQ(files::Erase(Path("tmp")), 0);
    // The first code is a single character, 30h or 31h. Key 100 shifts by 244 and turns 30h into
    // 24h; key 101 takes back 249 and arrives at 2Bh.
    ASSERT_EQ(Decrypt("enc", "back", 101), 121);  // five too far back: 2Bh is no "0"/"1"
    EXPECT_FALSE(Has("tmp"));                    // expansion never created it
}

TEST_F(Chain, DamagedStreamsEndWithoutCrash) {
    Put("plain", RandomBytes(20000, 6));
    ASSERT_EQ(Encrypt("plain", "enc", 9), 0);
    Bytes enc = Get("enc");
    for (uint32_t seed = 0; seed < 20; ++seed) {
        Bytes damaged = enc;
        Bytes noise = RandomBytes(damaged.size(), seed);
        // The damage starts at byte 2 or later, so the first code stays intact and the wrong-key
        // check lets the file through to expansion.
        for (size_t i = 2 + seed; i < damaged.size(); i += 7 + seed) damaged[i] = noise[i];
        if (seed % 3 == 0) damaged.resize(damaged.size() / 2 + 1);
        Put("bad", damaged);
        EXPECT_EQ(Decrypt("bad", "out", 9), 0) << seed;  // garbage out, but an orderly end
    }
}

TEST_F(Chain, FailuresOfOpenCreateReadWrite) {
    Put("plain", RandomBytes(3000, 7));
    int16_t r = 0;

    // The arguments are the operation, which call of it fails counted from here, and the error it
    // fails with.
    files::InjectFault(files::Operation::Open, 1, EACCES);
    passes::ShiftEncodePass(Path("plain"), Path("out"), 1, ProgressMode::Text, r);
    EXPECT_EQ(r, 5);
    EXPECT_FALSE(Has("out"));

    files::InjectFault(files::Operation::Create, 1, EROFS);
    passes::LzwCompressPass(Path("plain"), Path("out"), ProgressMode::Text, r);
    EXPECT_EQ(r, 150);
    EXPECT_FALSE(Has("out"));

    // r is not looked at here: the program ends inside the pass, before it could report anything.
    files::InjectFault(files::Operation::Read, 1000, EIO);
    EXPECT_EQ(Run([&] { passes::BitTextEncodePass(Path("plain"), Path("out"), ProgressMode::Text, r); }), 100);

    files::InjectFault(files::Operation::Write, 50, ENOSPC);
    EXPECT_EQ(Run([&] { passes::LzwCompressPass(Path("plain"), Path("codes"), ProgressMode::Text, r); }), 101);

    // The dictionary's files left behind do not disturb the next pass.
    files::ClearFaults();
    passes::BitTextEncodePass(Path("plain"), Path("bits"), ProgressMode::Text, r);
    passes::LzwCompressPass(Path("bits"), Path("codes"), ProgressMode::Text, r);
    // r still held 150 from the failed create, so a pass must set it to 0 on success too.
    EXPECT_EQ(r, 0);
    passes::LzwExpandPass(Path("codes"), Path("bits2"), ProgressMode::Text, r);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(Get("bits2"), Get("bits"));
}

// A block that fails on the thread reading ahead or in the write of a
// block ends the program with the same error as record by record with the
// progress line shown, and the next pass finds nothing left over.
TEST_F(Chain, BlockFailuresEndTheProgramAsRecordFailuresDo) {
    // 300000 bytes become 2400000 characters of bit text, while the decoded file fits in one
    // block. This is why the cases below count up to three blocks for one and a single block for
    // the other.
    Put("plain", RandomBytes(300000, 8));  // a bit-text of three blocks
    int16_t r = 0;
    passes::BitTextEncodePass(Path("plain"), Path("bits"), ProgressMode::Text, r);
    ASSERT_EQ(r, 0);
    const auto compress = [&] { passes::LzwCompressPass(Path("bits"), Path("codes"), ProgressMode::Text, r); };
    const auto decode = [&] { passes::BitTextDecodePass(Path("bits"), Path("back"), ProgressMode::Text, r); };
    const auto encode = [&] { passes::BitTextEncodePass(Path("plain"), Path("bits2"), ProgressMode::Text, r); };
    // Its own copy of the codes: the failing compressions above truncate theirs.
    const auto expand = [&] { passes::LzwExpandPass(Path("codes-kept"), Path("bits3"), ProgressMode::Text, r); };
    compress();
    ASSERT_EQ(r, 0);
    Put("codes-kept", Get("codes"));
    const struct {
        const char* name;
        std::function<void()> pass;
        files::Operation op;
        uint64_t nth;
        int code;
    } cases[] = {
        {"compress, first block", compress, files::Operation::BlockRead, 1, 100},
        {"compress, middle block", compress, files::Operation::BlockRead, 2, 100},
        {"compress, last block", compress, files::Operation::BlockRead, 3, 100},
        {"compress, the end", compress, files::Operation::BlockRead, 4, 100},
        {"decode, middle block", decode, files::Operation::BlockRead, 2, 100},
        {"compress, write", compress, files::Operation::BlockWrite, 1, 101},
        {"encode, middle block", encode, files::Operation::BlockWrite, 2, 101},
        {"encode, first block", encode, files::Operation::BlockWrite, 1, 101},
        {"encode, last block, at close", encode, files::Operation::BlockWrite, 3, 101},
        {"expand, first block", expand, files::Operation::BlockWrite, 1, 101},
        {"expand, middle block", expand, files::Operation::BlockWrite, 2, 101},
        {"expand, last block, at close", expand, files::Operation::BlockWrite, 3, 101},
        {"decode, its one block at close", decode, files::Operation::BlockWrite, 1, 101},
    };
    // Every case runs without and with the progress line, and the exit code must not depend on it.
    for (bool shown : {false, true}) {
        passes::InstallTextDisplay(shown ? &progress::text::Display() : nullptr);
        for (const auto& c : cases) {
            files::InjectFault(c.op, c.nth, EIO);
            EXPECT_EQ(Run(c.pass), c.code) << c.name << (shown ? ", shown" : "");
            // A fault that was never reached would otherwise stay armed and strike in a later
            // pass.
            files::ClearFaults();
        }
    }
    passes::InstallTextDisplay(nullptr);
    // The codes are made anew because the failing compressions left an incomplete file. bits2 is
    // then checked twice, first as the output of expansion and then as that of encoding.
    compress();
    ASSERT_EQ(r, 0);
    passes::LzwExpandPass(Path("codes"), Path("bits2"), ProgressMode::Text, r);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(Get("bits2"), Get("bits"));
    encode();
    ASSERT_EQ(r, 0);
    EXPECT_EQ(Get("bits2"), Get("bits"));
    decode();
    ASSERT_EQ(r, 0);
    EXPECT_EQ(Get("back"), Get("plain"));
}

}  // namespace
