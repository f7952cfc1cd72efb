// The three encryption passes in one, through memory.
#include "passes/FusedChain.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "passes/FusedSupport.h"
#include "passes/LzwFrozen.h"
#include "passes/Shift.h"
#include "passes/Workers.h"
#include "platform/Runtime.h"

namespace passes {
namespace files = platform::files;
namespace {

using namespace fused;

// ---- compression ---------------------------------------------------------

struct Compressor {
    int16_t child[kTableSize][2];  // the code of (prefix, "0"/"1"), 0 for none
    // The same as byte offsets of the child's row (8 times its code), so
    // that a step down the table is one load, of a whole register.
    uint32_t step[kTableSize][2];
    frozen::Automaton* automaton = nullptr;  // once the table is frozen, where there is memory
    int16_t lastCode = 255;
    bool full = false;
    bool stepsBuilt = false;      // the run chains, once the table is full
    bool automatonBuilt = false;  // the automaton, once something but runs follows
    bool automatonWorth = true;   // enough of the file is left when the table freezes
    // An alone context's own automaton, made when first needed; null: the
    // shared one, parsed with the helpers' help.
    frozen::Automaton** own = nullptr;
    int16_t prefix = 0;
    files::File* out = nullptr;
    uint8_t amount = 0;
};

size_t g_chunkNibbles = 0;  // test hook: chunks of the frozen parse

void EmitCode(Compressor& c, uint16_t code) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(code + c.amount), static_cast<uint8_t>((code >> 8) + c.amount)};
    files::WriteBytes(*c.out, bytes, 2);
}

// (prefix, bit) as the next code; the table is not full.
inline void AddChild(Compressor& c, int prefix, unsigned bit) {
    const int16_t code = ++c.lastCode;
    c.child[prefix][bit] = code;
    c.step[prefix][bit] = static_cast<uint32_t>(8 * code);
    c.child[code][0] = c.child[code][1] = 0;
    c.step[code][0] = c.step[code][1] = 0;
    if (code == kLastCode) c.full = true;
}

// One bit of the bit-text, while the table may still grow.
inline void CompressBit(Compressor& c, unsigned bit) {
    const int16_t next = c.child[c.prefix][bit];
    if (next != 0) {
        c.prefix = next;
        return;
    }
    EmitCode(c, static_cast<uint16_t>(c.prefix));
    if (!c.full) AddChild(c, c.prefix, bit);
    c.prefix = static_cast<int16_t>(kZero + bit);
}

// Bytes [0, n) at p bit by bit, with the state in registers and the codes
// gathered before they go out: the table's step down is one load, and a
// code ends only where the next bit has no child.  Returns the bytes
// taken: all, or (when stopAtFull) the whole words up to the one in which
// the table filled.
size_t Walk(Compressor& c, const uint8_t* p, size_t n, bool stopAtFull) {
    constexpr size_t kCodes = 1024;
    uint8_t codes[2 * kCodes];
    size_t count = 0;
    const auto* rows = reinterpret_cast<const uint8_t*>(c.step);
    unsigned at = 8 * static_cast<unsigned>(c.prefix);
    const uint8_t amount = c.amount;
    // n bits from the top of w.
    auto bits = [&](uint64_t w, unsigned k) {
        for (; k; --k, w <<= 1) {
            const unsigned bit = static_cast<unsigned>(w >> 63);
            uint32_t next;
            std::memcpy(&next, rows + at + 4 * bit, 4);
            if (next != 0) {
                at = next;
                continue;
            }
            const unsigned code = at / 8;
            codes[2 * count] = static_cast<uint8_t>(code + amount);
            codes[2 * count + 1] = static_cast<uint8_t>((code >> 8) + amount);
            ++count;
            if (!c.full) AddChild(c, static_cast<int>(code), bit);
            at = 8 * (kZero + bit);
        }
    };
    auto flush = [&] {
        files::WriteBytes(*c.out, codes, 2 * count);
        count = 0;
    };
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        bits(LoadBigEndian(p + i), 64);
        if (count > kCodes - 64) flush();
        if (stopAtFull && c.full) {
            i += 8;
            break;
        }
    }
    if (!(stopAtFull && c.full))
        for (; i < n; ++i) bits(uint64_t{p[i]} << 56, 8);
    flush();
    c.prefix = static_cast<int16_t>(at / 8);
    return std::min(i, n);
}

// ---- long runs of 00h and FFh --------------------------------------------

// In the frozen table, "0" repeated is a chain of codes from "0" down to
// the longest string of zeros; a run of zero bits walks down it, writes its
// last code each time it falls off the end and starts again at "0", so any
// run is a few divisions.  The same for "1".
struct RunChains {
    int16_t node[2][kTableSize + 1];  // node[b][k]: k + 1 bits b
    int depth[2];                      // index of the last node
    int16_t at[2][kTableSize];         // a code's index on chain b, -1 when it is on none
};

void BuildChains(const Compressor& c, RunChains& r) {
    for (unsigned b = 0; b < 2; ++b) {
        std::fill(std::begin(r.at[b]), std::end(r.at[b]), int16_t{-1});
        int k = 0;
        r.node[b][0] = static_cast<int16_t>(kZero + b);
        r.at[b][r.node[b][0]] = 0;
        while (k < kTableSize - 1 && c.child[r.node[b][k]][b] != 0) {
            r.node[b][k + 1] = c.child[r.node[b][k]][b];
            r.at[b][r.node[b][k + 1]] = static_cast<int16_t>(k + 1);
            ++k;
        }
        r.depth[b] = k;
    }
}

// bits bits of value b while the table still grows: down the chain to its
// end, the code there, and the string one longer added, which makes the
// chain one longer; so a run costs a step for every code it writes.
// Returns the bits left when the table froze on the way.
uint64_t GrowRun(Compressor& c, RunChains& r, unsigned b, uint64_t bits) {
    std::fill(std::begin(r.at[b]), std::end(r.at[b]), int16_t{-1});
    int d = 0;
    r.node[b][0] = static_cast<int16_t>(kZero + b);
    r.at[b][r.node[b][0]] = 0;
    while (c.child[r.node[b][d]][b] != 0) {
        r.node[b][d + 1] = c.child[r.node[b][d]][b];
        ++d;
        r.at[b][r.node[b][d]] = static_cast<int16_t>(d);
    }
    while (bits && !c.full) {
        // Off the chain a step at a time: a code ends there, and the next
        // string starts on it.
        if (r.at[b][c.prefix] < 0) {
            CompressBit(c, b);
            --bits;
            continue;
        }
        const auto k = static_cast<uint64_t>(r.at[b][c.prefix]);
        if (bits <= static_cast<uint64_t>(d) - k) {
            c.prefix = r.node[b][k + bits];
            return 0;
        }
        bits -= static_cast<uint64_t>(d) - k + 1;
        const int16_t end = r.node[b][d];
        EmitCode(c, static_cast<uint16_t>(end));
        AddChild(c, end, b);
        r.node[b][++d] = c.lastCode;
        r.at[b][c.lastCode] = static_cast<int16_t>(d);
        c.prefix = r.node[b][0];
    }
    return bits;
}

// The same code count times.
void EmitRepeated(Compressor& c, uint16_t code, uint64_t count) {
    uint8_t pattern[4096];
    for (size_t i = 0; i < sizeof pattern; i += 2) {
        pattern[i] = static_cast<uint8_t>(code + c.amount);
        pattern[i + 1] = static_cast<uint8_t>((code >> 8) + c.amount);
    }
    while (count) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(count, sizeof pattern / 2));
        files::WriteRecords(*c.out, pattern, 2 * n);
        count -= n;
    }
}

// bits bits of value b from the current prefix, with a frozen table.
void CompressRun(Compressor& c, const RunChains& r, unsigned b, uint64_t bits) {
    // Off the chain, a step at a time until a code ends there.
    while (bits && r.at[b][c.prefix] < 0) {
        CompressBit(c, b);
        --bits;
    }
    if (!bits) return;
    const uint64_t depth = static_cast<uint64_t>(r.depth[b]);
    const auto k = static_cast<uint64_t>(r.at[b][c.prefix]);
    if (bits <= depth - k) {
        c.prefix = r.node[b][k + bits];
        return;
    }
    bits -= depth - k + 1;
    const uint64_t cycles = bits / (depth + 1);
    EmitRepeated(c, static_cast<uint16_t>(r.node[b][depth]), 1 + cycles);
    c.prefix = r.node[b][bits % (depth + 1)];
}

// Where the next run of at least kMinRun bytes 00h or FFh starts in p[from,
// n), its length in length; n when there is none.  Such a run holds a whole
// word at one of the places kProbe bytes apart where the scan looks, so the
// bytes between are looked at only around a word of one value (a scan of
// every word took 5 % of the time on two cores).  Shorter runs are parsed
// as any other bytes, into the same codes.
constexpr size_t kProbe = 1024;
constexpr size_t kMinRun = kProbe + 8;
size_t FindRun(const uint8_t* p, size_t from, size_t n, size_t& length) {
    for (size_t o = from; o + 8 <= n;) {
        uint64_t w;
        std::memcpy(&w, p + o, 8);
        if (w != 0 && w != ~uint64_t{0}) {
            o += kProbe;
            continue;
        }
        const uint8_t v = p[o];
        size_t s = o, e = o + 8;
        while (s > from && p[s - 1] == v) --s;
        // Long runs 32 bytes at a time.
        while (e + 32 <= n) {
            uint64_t x[4];
            std::memcpy(x, p + e, 32);
            if (((x[0] ^ w) | (x[1] ^ w) | (x[2] ^ w) | (x[3] ^ w)) != 0) break;
            e += 32;
        }
        while (e + 8 <= n) {
            uint64_t x;
            std::memcpy(&x, p + e, 8);
            if (x != w) break;
            e += 8;
        }
        while (e < n && p[e] == v) ++e;
        if (e - s >= kMinRun) {
            length = e - s;
            return s;
        }
        o = e;  // the probes go on from the end of this run
    }
    length = 0;
    return n;
}

// Whole bytes of a frozen table without long runs.
void CompressGeneral(Compressor& c, const uint8_t* p, size_t n) {
    if (!c.automatonBuilt) {
        c.automatonBuilt = true;
        if (!c.automatonWorth)
            c.automaton = nullptr;
        else if (!c.own)
            c.automaton = frozen::TheAutomaton();
        else
            c.automaton = *c.own ? *c.own : (*c.own = new (std::nothrow) frozen::Automaton);
        if (c.automaton) frozen::Build(*c.automaton, c.child, c.amount);
    }
    if (c.automaton) {
        c.prefix = frozen::Compress(*c.automaton, p, 2 * n, c.prefix, *c.out, g_chunkNibbles);
        return;
    }
    Walk(c, p, n, false);
}

// Whole bytes with a frozen table: runs by arithmetic, the rest in chunks.
void CompressFrozen(Compressor& c, const RunChains& chains, const uint8_t* p, size_t n) {
    size_t i = 0;
    while (i < n) {
        size_t length = 0;
        const size_t run = FindRun(p, i, n, length);
        if (run > i) CompressGeneral(c, p + i, run - i);
        if (length) {
            if (!c.own) frozen::Flush();  // a gathered piece goes out before the run's codes
            CompressRun(c, chains, p[run] & 1, 8 * uint64_t{length});
        }
        i = run + length;
    }
}

// Building an automaton costs what a few kilobytes take bit by bit.
constexpr uint64_t kAutomatonWorth = 16 << 10;

// Once the table is full: the run chains, once; left is what is still to
// come of the file (0: not known).
void Freeze(Compressor& c, RunChains& chains, uint64_t left) {
    if (c.stepsBuilt) return;
    BuildChains(c, chains);
    c.automatonWorth = left == 0 || left >= kAutomatonWorth;
    c.stepsBuilt = true;
}

}  // namespace

// A context's encryption tables; an alone one has its own automaton.
struct FusedContext::Encryption {
    Compressor compressor;
    RunChains chains;
    frozen::Automaton* own = nullptr;
    ~Encryption() { delete own; }
};

void FusedContext::Release::operator()(Encryption* e) const { delete e; }

void SetFusedChunkNibbles(size_t nibbles) { g_chunkNibbles = nibbles; }

int16_t FusedEncrypt(FusedContext& context, files::File& in, files::File& out, uint16_t keySum,
                     const ProgressDisplay* display) {
    if (!context.encryption) context.encryption.reset(new (std::nothrow) FusedContext::Encryption);
    if (!context.encryption) platform::RunError(kOutOfMemory);
    FusedContext::Encryption& tables = *context.encryption;
    Compressor& c = tables.compressor;
    const bool shared = !context.Alone();
    if (shared) frozen::Drop();
    c.own = shared ? nullptr : &tables.own;
    c.automatonWorth = true;
    // Rows past the single characters are cleared as their codes are added.
    std::memset(c.child, 0, 256 * sizeof c.child[0]);
    std::memset(c.step, 0, 256 * sizeof c.step[0]);
    c.lastCode = 255;
    c.full = false;
    c.stepsBuilt = false;
    c.automatonBuilt = false;
    c.automaton = nullptr;
    c.out = &out;
    c.amount = ShiftAmount(keySum);
    const uint64_t total = files::FileSize(in) * in.recordSize;
    Progress progress(display, Direction::Encrypt, total);
    // Reading, working and writing at the same time.
    if (shared) {
        files::StartReadAhead(in);
        files::StartWriteBehind(out);
    }
    bool started = false;
    uint64_t done = 0;
    for (;;) {
        size_t avail = 0;
        const uint8_t* p = files::Buffered(in, avail);
        if (avail == 0) break;
        size_t i = 0;
        if (!started) {
            // The first character is the first prefix.
            c.prefix = static_cast<int16_t>(kZero + (p[0] >> 7));
            for (int k = 6; k >= 0; --k) CompressBit(c, (p[0] >> k) & 1);
            started = true;
            i = 1;
        }
        // While the table grows: bit by bit, long runs down their chain.
        while (i < avail && !c.full) {
            size_t length = 0;
            const size_t run = FindRun(p, i, avail, length);
            i += Walk(c, p + i, run - i, true);
            if (i < run || !length) continue;
            const unsigned b = p[run] & 1;
            const uint64_t left = GrowRun(c, tables.chains, b, 8 * uint64_t{length});
            i = run + length;
            if (left) {
                Freeze(c, tables.chains, total > done + i ? total - done - i : 0);
                CompressRun(c, tables.chains, b, left);
            }
        }
        if (i < avail) {
            // A stream of unknown length (total 0) is worth an automaton.
            Freeze(c, tables.chains, total > done + i ? total - done - i : 0);
            CompressFrozen(c, tables.chains, p + i, avail - i);
        }
        files::Consume(in, avail);
        done += avail;
        progress.Step(done);
    }
    if (!started) return kEmptySource;
    if (shared) frozen::Flush();
    EmitCode(c, static_cast<uint16_t>(c.prefix));
    progress.Finish();
    return kPassOk;
}

int16_t FusedEncrypt(files::File& in, files::File& out, uint16_t keySum, const ProgressDisplay* display) {
    static FusedContext& shared = *new FusedContext;  // never destroyed: the end may come from inside a pass
    return FusedEncrypt(shared, in, out, keySum, display);
}

}  // namespace passes
