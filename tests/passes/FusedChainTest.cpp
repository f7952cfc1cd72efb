#include <gtest/gtest.h>

#include <cerrno>

#include <string>
#include <system_error>
#include <thread>

#include "PassTestSupport.h"
#include "passes/FusedChain.h"
#include "passes/LzwFrozen.h"
#include "passes/Passes.h"
#include "platform/files/Files.h"

namespace {

using namespace passtest;
using passes::ProgressMode;
namespace files = platform::files;

struct Outcome {
    int16_t result = -1;
    Bytes bytes;
    bool sound = false;
};

// A display that only counts, to hold the chain to the same bytes with one.
int g_steps = 0;
const passes::ProgressDisplay kCounting{[](passes::PassName) {}, [](uint64_t, uint64_t, double) { ++g_steps; },
                                        [](passes::PassName) {}, [] {}};

class FusedChain : public FileFixture {
protected:
    Outcome ThreePassEncrypt(const Bytes& plain, uint16_t key) {
        Put("plain", plain);
        Outcome o;
        passes::BitTextEncodePass(Path("plain"), Path("out"), ProgressMode::Text, o.result);
        if (!o.result) passes::LzwCompressPass(Path("out"), Path("tmp"), ProgressMode::Text, o.result);
        if (!o.result) passes::ShiftEncodePass(Path("tmp"), Path("out"), key, ProgressMode::Text, o.result);
        if (!o.result) o.bytes = Get("out");
        return o;
    }
    Outcome ThreePassDecrypt(const Bytes& enc, uint16_t key) {
        Put("enc", enc);
        Outcome o;
        passes::ShiftDecodePass(Path("enc"), Path("out"), key, ProgressMode::Text, o.result);
        if (!o.result) passes::LzwExpandPass(Path("out"), Path("tmp"), ProgressMode::Text, o.result);
        if (!o.result) passes::BitTextDecodePass(Path("tmp"), Path("out"), ProgressMode::Text, o.result);
        if (!o.result) o.bytes = Get("out");
        return o;
    }
    Outcome Fused(bool encrypt, const Bytes& input, uint16_t key, const passes::ProgressDisplay* display = nullptr) {
        return Fused(nullptr, "", encrypt, input, key, display);
    }
    // With a context of the caller's (null: the program's), on files named
    // after tag.
    Outcome Fused(passes::FusedContext* context, const std::string& tag, bool encrypt, const Bytes& input, uint16_t key,
                  const passes::ProgressDisplay* display = nullptr) {
        Put("in" + tag, input);
        Outcome o;
        files::File in, out;
        EXPECT_EQ(files::Reset(in, Path("in" + tag), 1), 0);
        EXPECT_EQ(files::Rewrite(out, Path("fused" + tag), 1), 0);
        if (context)
            o.result = encrypt ? passes::FusedEncrypt(*context, in, out, key, display)
                               : passes::FusedDecrypt(*context, in, &out, key, display, o.sound);
        else
            o.result = encrypt ? passes::FusedEncrypt(in, out, key, display)
                               : passes::FusedDecrypt(in, &out, key, display, o.sound);
        files::Close(in);
        files::Close(out);
        if (!o.result) o.bytes = Get("fused" + tag);
        if (!encrypt) {
            // Only looked at, as a test of the file does: the same result
            // and the same verdict.
            Outcome looked;
            EXPECT_EQ(files::Reset(in, Path("in" + tag), 1), 0);
            looked.result = context ? passes::FusedDecrypt(*context, in, nullptr, key, display, looked.sound)
                                    : passes::FusedDecrypt(in, nullptr, key, display, looked.sound);
            files::Close(in);
            EXPECT_EQ(looked.result, o.result);
            EXPECT_EQ(looked.sound, o.sound);
        }
        return o;
    }
};

Bytes GermanText(size_t n) {
    static const char* words[] = {"der ", "Brief ", "an ", "die ", "Verwaltung ", "wurde ", "gestern ", "nicht ",
                                  "beantwortet, ", "weil ", "sie ", "über ", "Größe ", "und ", "Maß ", "stritten. "};
    Bytes b;
    Bytes r = RandomBytes(n, 77);
    for (size_t i = 0; b.size() < n; ++i)
        for (const char* c = words[r[i % n] % 16]; *c && b.size() < n; ++c) b.push_back(static_cast<uint8_t>(*c));
    return b;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

struct Case {
    const char* name;
    Bytes data;
};

std::vector<Case> Plains() {
    return {
        {"one byte", Bytes{0x41}},
        {"seven", RandomBytes(7, 1)},
        {"eight", RandomBytes(8, 2)},
        {"3 KB random, table still growing", RandomBytes(3000, 3)},
        {"frozen with a few KB left, a run among them", Concat({RandomBytes(5000, 12), Bytes(2000, 0), RandomBytes(100, 13)})},
        {"300 KB random", RandomBytes(300000, 4)},
        {"600 KB zeros, freezing inside the run", Bytes(600000, 0x00)},
        {"600 KB FFh", Bytes(600000, 0xFF)},
        {"zeros then random", Concat({Bytes(500000, 0), RandomBytes(100000, 5)})},
        {"random then zeros then FFh", Concat({RandomBytes(50000, 6), Bytes(70000, 0), Bytes(90000, 0xFF)})},
        {"German text", GermanText(400000)},
        // Runs around the shortest that is counted rather than parsed.
        {"short runs", Concat({Bytes(30, 0), RandomBytes(9, 7), Bytes(65, 0xFF), RandomBytes(40000, 8),
                               Bytes(1031, 0), RandomBytes(2, 9), Bytes(1033, 0xFF), RandomBytes(700, 10),
                               Bytes(100, 0), Bytes(3, 0xFF)})},
        {"runs while the table grows, from chains already begun", Concat({RandomBytes(500, 11), Bytes(1100, 0xFF),
                                                                         RandomBytes(300, 12), Bytes(1200, 0),
                                                                         RandomBytes(700, 13), Bytes(300000, 0xFF),
                                                                         RandomBytes(5000, 14)})},
    };
}

TEST_F(FusedChain, EncryptionGivesTheBytesOfTheThreePasses) {
    for (const auto& c : Plains()) {
        for (uint16_t key : {uint16_t{0}, uint16_t{4711}}) {
            Outcome three = ThreePassEncrypt(c.data, key);
            Outcome fused = Fused(true, c.data, key);
            ASSERT_EQ(fused.result, three.result) << c.name;
            EXPECT_EQ(fused.bytes, three.bytes) << c.name << ", key " << key;
        }
    }
    EXPECT_EQ(Fused(true, Bytes{}, 1).result, passes::kEmptySource);
}

TEST_F(FusedChain, DecryptionGivesTheBytesBackAndCallsThemSound) {
    for (const auto& c : Plains()) {
        Outcome enc = ThreePassEncrypt(c.data, 300);
        ASSERT_EQ(enc.result, 0) << c.name;
        Outcome fused = Fused(false, enc.bytes, 300);
        ASSERT_EQ(fused.result, 0) << c.name;
        EXPECT_EQ(fused.bytes, c.data) << c.name;
        EXPECT_TRUE(fused.sound) << c.name;
    }
}

// The frozen parse in chunks from guesses: chunk sizes that put the
// boundaries (and the tails of the last chunks) at every offset, on inputs
// where the guesses meet the true parse at once, late or never.
TEST_F(FusedChain, ChunkBoundariesAnywhereGiveTheSameBytes) {
    Bytes periodic = RandomBytes(4000, 31);
    while (periodic.size() < 150000) periodic.push_back(0x66);  // "01100110" over and over
    const std::vector<Case> inputs = {
        {"random", RandomBytes(150000, 32)},
        {"German text", GermanText(150000)},
        {"periodic", periodic},
        {"runs between random", Concat({RandomBytes(9000, 33), Bytes(300, 0), RandomBytes(70001, 34), Bytes(5000, 0xFF),
                                        RandomBytes(333, 35)})},
    };
    // Chunks of a multiple of 16 nibbles go to the vector kernels where the
    // processor has them (sixteen lanes, eight lanes); each size once more
    // with the portable kernel.
    for (const auto& c : inputs) {
        const Outcome three = ThreePassEncrypt(c.data, 77);
        ASSERT_EQ(three.result, 0) << c.name;
        for (int vectors : {2, 1, 0}) {
            if (!passes::frozen::UseVectors(vectors)) continue;
            for (size_t chunk : {16, 17, 48, 61, 1000, 0}) {
                passes::SetFusedChunkNibbles(chunk);
                EXPECT_EQ(Fused(true, c.data, 77).bytes, three.bytes)
                    << c.name << " in chunks of " << chunk << ", kernel " << vectors;
            }
        }
        passes::frozen::UseVectors(2);
        passes::SetFusedChunkNibbles(0);
    }
}

// A read block is a mebibyte: the table freezes in the first, and the
// parse and the expansion carry on across blocks that end at odd places.
TEST_F(FusedChain, AcrossReadBlocksAndOddSizes) {
    for (size_t size : {(size_t{1} << 20) + 1, (size_t{1} << 20) + 4097}) {
        const Bytes plain = Concat({RandomBytes(size - 3000, static_cast<uint32_t>(size)), Bytes(3000, 0)});
        const Outcome three = ThreePassEncrypt(plain, 5);
        ASSERT_EQ(three.result, 0) << size;
        const Outcome fused = Fused(true, plain, 5);
        EXPECT_EQ(fused.bytes, three.bytes) << size;
        const Outcome back = Fused(false, fused.bytes, 5);
        EXPECT_EQ(back.bytes, plain) << size;
        EXPECT_TRUE(back.sound) << size;
    }
}

// The codes of a frozen piece wait to be written beside the next piece's
// parse; a read error between the two ends the pass, and the next pass
// gets none of them, not even through the same file variable.
TEST_F(FusedChain, CodesLeftWaitingByAnEndedPassReachNoOtherFile) {
    Put("in", RandomBytes(3 * (size_t{1} << 20), 41));
    // Only runs (no parse that could clear them), then anything.
    for (const Bytes& next : {Bytes(600000, 0), RandomBytes(400000, 42)}) {
        files::File out;
        files::InjectFault(files::Operation::BlockRead, 2, EIO);
        EXPECT_EQ(Run([&] {
                      files::File in;
                      if (files::Reset(in, Path("in"), 1) != 0 || files::Rewrite(out, Path("ended"), 1) != 0) return;
                      passes::FusedEncrypt(in, out, 3, nullptr);
                  }),
                  files::kDiskReadError);
        files::ClearFaults();
        files::Discard(out);
        Put("next", next);
        files::File in;
        ASSERT_EQ(files::Reset(in, Path("next"), 1), 0);
        ASSERT_EQ(files::Rewrite(out, Path("fused"), 1), 0);
        EXPECT_EQ(passes::FusedEncrypt(in, out, 3, nullptr), passes::kPassOk);
        files::Close(in);
        files::Close(out);
        EXPECT_EQ(Get("fused"), ThreePassEncrypt(next, 3).bytes);
    }
}

// Decryption hands the frozen codes to the workers in pieces and regions:
// codes long enough that a read block's output outgrows a region, and long
// runs that the calling thread counts, between pieces the workers write.
TEST_F(FusedChain, LongInputsComeBackWholeThroughEveryPath) {
    Bytes lowBits = RandomBytes(3 << 20, 41);
    for (auto& b : lowBits) b &= 0x01;  // codes of 20 to 40 bits
    const std::vector<Case> inputs = {
        {"bytes of 00h and 01h", lowBits},
        // The table made of zeros: long codes for zeros, short ones else.
        {"zeros, random, zeros, random",
         Concat({Bytes(2 << 20, 0), RandomBytes(150000, 42), Bytes(3 << 20, 0), RandomBytes(70001, 43)})},
    };
    for (const auto& c : inputs) {
        const Outcome enc = Fused(true, c.data, 321);
        ASSERT_EQ(enc.result, 0) << c.name;
        const Outcome back = Fused(false, enc.bytes, 321);
        EXPECT_EQ(back.result, 0) << c.name;
        EXPECT_TRUE(back.bytes == c.data) << c.name;
        EXPECT_TRUE(back.sound) << c.name;
    }
}

TEST_F(FusedChain, TheSameBytesWithADisplay) {
    Bytes data = Concat({RandomBytes(200000, 9), Bytes(300000, 0)});
    g_steps = 0;
    Outcome shown = Fused(true, data, 12, &kCounting);
    EXPECT_GT(g_steps, 0);
    EXPECT_EQ(shown.bytes, Fused(true, data, 12).bytes);
    Outcome back = Fused(false, shown.bytes, 12, &kCounting);
    EXPECT_EQ(back.bytes, data);
}

// Whatever the input, the fused expansion writes what the three passes
// write and ends with the same result; whatever it calls sound is exactly
// what encryption makes of its output.
TEST_F(FusedChain, DamagedAndForeignStreamsAsTheThreePassesTreatThem) {
    Bytes good = ThreePassEncrypt(Concat({RandomBytes(20000, 10), Bytes(40000, 0)}), 9).bytes;
    std::vector<Case> inputs = {
        {"empty", Bytes{}},
        {"one byte", Bytes{0x30 + 45}},
        {"odd length", Bytes(good.begin(), good.begin() + 1001)},
        {"wrong key", good},
        {"first code 0130h", CodeBytes({0x130, 48, 49})},
        {"codes above 3000 and negative", CodeBytes({48, 49, 3001, 256, 0x8000, 0xFFFF, 257, 49})},
        {"end-of-text mark", CodeBytes({48, 49, 0x1A, 48, 256, 49})},
        {"carriage returns", CodeBytes({49, 13, 13, 48, 256, 13, 257})},
        {"only invalid codes after the first", CodeBytes({49, 4000, 5000})},
        {"first code invalid, nothing written", CodeBytes({0x131, 4000})},
        {"repeated pair", CodeBytes({48, 49, 48, 49, 48, 49})},
        {"next code twice", CodeBytes({48, 256, 257, 258, 259, 260})},
    };
    // Strings that cross 64-bit words while the table grows: "10", then
    // each next code one longer ("101", "1011", ...) up to the full table,
    // and long ones named and extended before that; then the table is full
    // with a few codes left, one unknown, one a known pair, one beyond it.
    std::vector<int> growing = {49, 48, 256};
    for (int code = 258; code <= 1200; ++code) growing.push_back(code);
    for (int code : {700, 1100, 49, 1199, 300}) growing.push_back(code);
    for (int code = 1207; code <= 3000; ++code) growing.push_back(code);
    inputs.push_back({"long strings of both bits while the table grows", CodeBytes(growing)});
    for (const std::vector<int>& tail : std::vector<std::vector<int>>{{48, 49, 2999}, {2999, 49, 48}, {3001, 48}, {2999, 300, 48}}) {
        std::vector<int> codes = growing;
        codes.insert(codes.end(), tail.begin(), tail.end());
        inputs.push_back({"the table full with a few codes left", CodeBytes(codes)});
    }
    inputs.push_back({"damaged codes in the growing table",
                      CodeBytes({49, 48, 256, 259, 257, 0x1A, 260, 13, 258, 256, 49, 49, 2000, 262, 263})});
    // One fault each, in a stream too short for the frozen table's own
    // ways: two codes swapped after the table is full, where that makes a
    // pair the table knows (the bits stay as many, and some swaps are
    // sound).
    const Bytes shortGood = ThreePassEncrypt(GermanText(9000), 9).bytes;
    size_t knownPairs = 0;
    for (size_t at = shortGood.size() - 40; knownPairs < 3 && at > shortGood.size() / 2; at -= 202) {
        Bytes swapped = shortGood;
        std::swap(swapped[at], swapped[at + 2]);
        std::swap(swapped[at + 1], swapped[at + 3]);
        const Outcome plain = ThreePassDecrypt(swapped, 9);
        if (plain.result != 0 || ThreePassEncrypt(plain.bytes, 9).bytes == swapped) continue;
        inputs.push_back({"two codes swapped", swapped});
        ++knownPairs;
    }
    EXPECT_EQ(knownPairs, 3u);
    for (uint32_t seed = 0; seed < 12; ++seed) {
        Bytes damaged = good;
        Bytes noise = RandomBytes(damaged.size(), seed);
        for (size_t i = 2 + seed; i < damaged.size(); i += 97 + 31 * seed) damaged[i] = noise[i];
        if (seed % 3 == 0) damaged.resize(damaged.size() / 2 + seed);
        inputs.push_back({"damaged", damaged});
    }
    for (uint32_t seed = 0; seed < 6; ++seed) {
        Bytes noise = RandomBytes(6000 + 1000 * seed, 100 + seed);
        noise[0] = 0x30;
        if (seed % 2) for (size_t i = 1; i < noise.size(); i += 2) noise[i] &= 0x0B;  // codes up to 3000 or so
        inputs.push_back({"noise", noise});
    }
    for (const auto& c : inputs) {
        for (uint16_t key : {uint16_t{0}, uint16_t{9}}) {
            Outcome three = ThreePassDecrypt(c.data, key);
            Outcome fused = Fused(false, c.data, key);
            ASSERT_EQ(fused.result, three.result) << c.name << ", key " << key;
            EXPECT_EQ(fused.bytes, three.bytes) << c.name << ", key " << key;
            // The frozen table by its own ways from the start, and never.
            for (uint64_t from : {uint64_t{0}, ~uint64_t{0}}) {
                passes::SetFusedFrozenFrom(from);
                const Outcome other = Fused(false, c.data, key);
                EXPECT_EQ(other.result, fused.result) << c.name << ", frozen from " << from;
                EXPECT_EQ(other.bytes, fused.bytes) << c.name << ", frozen from " << from;
                EXPECT_EQ(other.sound, fused.sound) << c.name << ", frozen from " << from;
            }
            passes::SetFusedFrozenFrom(64 << 10);
            // Sound exactly when encryption gives the stream back.
            const bool again = fused.result == 0 && Fused(true, fused.bytes, key).bytes == c.data;
            EXPECT_EQ(fused.sound, again) << c.name << ", key " << key;
            if (key == 9 && c.data == good) {
                EXPECT_TRUE(fused.sound);
            }
            if (key != 9 && c.data == good) {
                EXPECT_FALSE(fused.sound);
            }
        }
    }
}

// A context carries nothing from one file to the next: reused over files
// of every size, frozen or not, long strings before short ones, damaged
// streams between sound ones, alone or with the helpers, and two alone ones
// on two threads at once, it gives what a fresh context gives.
TEST_F(FusedChain, AReusedContextGivesTheBytesOfAFreshOne) {
    const Bytes damaged = [&] {
        Bytes b = ThreePassEncrypt(GermanText(30000), 3).bytes;
        for (size_t i = 501; i < b.size(); i += 733) b[i] ^= 0x41;
        return b;
    }();
    struct Step {
        bool encrypt;
        Bytes data;
        uint16_t key;
    };
    std::vector<Step> steps;
    for (const auto& c : std::vector<Bytes>{Bytes(600000, 0), RandomBytes(7, 1), GermanText(400000), RandomBytes(3000, 2),
                                            RandomBytes(300000, 3), Bytes{0x41}, Concat({Bytes(70000, 0xFF), RandomBytes(900, 4)}),
                                            GermanText(4096)}) {
        steps.push_back({true, c, static_cast<uint16_t>(c.size() % 1000)});
        steps.push_back({false, ThreePassEncrypt(c, 3).bytes, 3});
        steps.push_back({false, damaged, 3});
    }
    std::vector<Outcome> fresh;
    for (size_t i = 0; i < steps.size(); ++i) {
        passes::FusedContext once;
        fresh.push_back(Fused(&once, "fresh", steps[i].encrypt, steps[i].data, steps[i].key));
    }
    auto reuse = [&](passes::FusedContext& context, const std::string& tag, size_t first, std::vector<Outcome>& got) {
        for (size_t k = 0; k < steps.size(); ++k) {
            const Step& s = steps[(first + k) % steps.size()];
            got[(first + k) % steps.size()] = Fused(&context, tag, s.encrypt, s.data, s.key);
        }
    };
    passes::FusedContext shared, one(true), two(true);
    std::vector<Outcome> viaShared(steps.size()), viaOne(steps.size()), viaTwo(steps.size());
    reuse(shared, "shared", 0, viaShared);
    // Where no thread can be started (a process limit), one after the other.
    std::thread other;
    try {
        other = std::thread([&] { reuse(two, "two", steps.size() / 2, viaTwo); });
    } catch (const std::system_error&) {
        reuse(two, "two", steps.size() / 2, viaTwo);
    }
    reuse(one, "one", 0, viaOne);
    if (other.joinable()) other.join();
    for (size_t i = 0; i < steps.size(); ++i) {
        for (const auto* got : {&viaShared, &viaOne, &viaTwo}) {
            const Outcome& o = (*got)[i];
            EXPECT_EQ(o.result, fresh[i].result) << "step " << i;
            EXPECT_EQ(o.sound, fresh[i].sound) << "step " << i;
            EXPECT_TRUE(o.bytes == fresh[i].bytes) << "step " << i << ": " << o.bytes.size() << " bytes, "
                                                   << fresh[i].bytes.size() << " fresh";
        }
    }
    EXPECT_TRUE(fresh[2].result != 0 || !fresh[2].sound);  // the damaged stream is one
}

}  // namespace
