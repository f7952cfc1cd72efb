// The three decryption passes in one, through memory.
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

// ---- expansion -----------------------------------------------------------

// The longest string: every entry extending the one before.
constexpr int kLongestString = kLastCode - 255 + 1;
// Spellings as bits, each from a byte boundary, with room to read 8 bytes
// past any of them.
constexpr size_t kPoolBytes = size_t{kLongestString} * (kLongestString + 1) / 16 + 2 * kTableSize + 64;

// What expansion keeps of every code: its string as the characters the
// file passes would write, and as the bits the bit-text decoding makes of
// them ("0" a 0 bit, anything else a 1 bit, the end-of-text mark the end).
struct Expander {
    int16_t firstChild[kTableSize];  // children of a code, any character
    int16_t sibling[kTableSize];
    uint8_t ch[kTableSize];         // last character
    uint8_t first[kTableSize];      // first character
    uint8_t kids[kTableSize];       // bit 0: a "0" child; bit 1: a "1" child
    bool binary[kTableSize];        // only "0" and "1"
    uint16_t length[kTableSize];    // characters
    int16_t stop[kTableSize];       // index of the first end-of-text mark, -1 for none
    uint32_t at[kTableSize];        // its bits in pool
    uint64_t head[kTableSize];      // its first 64 bits, left-aligned
    uint8_t pool[kPoolBytes];
    size_t poolUsed = 0;
    int16_t lastCode = 255;
    bool full = false;
};

// poolBytes: the front of the pool that may hold bits of an earlier run;
// the rest is still zero.
void InitExpander(Expander& x, size_t poolBytes = kPoolBytes) {
    std::memset(x.firstChild, 0, sizeof x.firstChild);
    std::memset(x.kids, 0, sizeof x.kids);
    std::memset(x.pool, 0, std::min(poolBytes, sizeof x.pool));
    for (int c = 0; c < 256; ++c) {
        const bool one = c != kZero;
        x.ch[c] = x.first[c] = static_cast<uint8_t>(c);
        x.binary[c] = c == kZero || c == kOne;
        x.length[c] = 1;
        x.stop[c] = c == kEndOfText ? 0 : -1;
        x.at[c] = static_cast<uint32_t>(c);
        x.pool[c] = one ? 0x80 : 0;
        x.head[c] = one ? uint64_t{1} << 63 : 0;
    }
    x.poolUsed = 256;
    x.lastCode = 255;
    x.full = false;
}

int16_t Lookup(const Expander& x, int16_t p, uint8_t c) {
    for (int16_t k = x.firstChild[p]; k != 0; k = x.sibling[k])
        if (x.ch[k] == c) return k;
    return -1;
}

// Adds (p, c) as the next code; the table is not full.
void Add(Expander& x, int16_t p, uint8_t c) {
    const int16_t n = ++x.lastCode;
    x.sibling[n] = x.firstChild[p];
    x.firstChild[p] = n;
    x.firstChild[n] = 0;
    x.ch[n] = c;
    x.first[n] = x.first[p];
    x.binary[n] = x.binary[p] && (c == kZero || c == kOne);
    if (c == kZero) x.kids[p] |= 1;
    if (c == kOne) x.kids[p] |= 2;
    x.kids[n] = 0;
    const unsigned len = x.length[p];
    x.length[n] = static_cast<uint16_t>(len + 1);
    x.stop[n] = x.stop[p] >= 0 ? x.stop[p] : c == kEndOfText ? static_cast<int16_t>(len) : int16_t{-1};
    const size_t bytes = len / 8 + 1;
    x.at[n] = static_cast<uint32_t>(x.poolUsed);
    std::memcpy(x.pool + x.poolUsed, x.pool + x.at[p], (len + 7) / 8);
    if (c != kZero) x.pool[x.poolUsed + len / 8] |= static_cast<uint8_t>(0x80u >> (len % 8));
    x.head[n] = LoadBigEndian(x.pool + x.poolUsed);
    x.poolUsed += bytes;
    if (n == kLastCode) x.full = true;
}

// Packs bits into bytes, most significant first, through a staging buffer.
class BitWriter {
public:
    explicit BitWriter(files::File* out) : out_(out) {}
    // len bits from the top of w (the rest of w zero), len at most 56.
    void Put(uint64_t w, unsigned len) {
        acc_ |= w >> count_;
        count_ += len;
        StoreBigEndian(stage_ + pos_, acc_);
        const unsigned bytes = count_ >> 3;
        pos_ += bytes;
        acc_ <<= 8 * bytes;
        count_ &= 7;
        bits_ += len;
        if (pos_ >= kStage) Drain();
    }
    // The last partial byte, filled with 0 bits.
    void Finish() {
        if (count_) stage_[pos_++] = static_cast<uint8_t>(acc_ >> 56);
        acc_ = 0;
        count_ = 0;
        Drain();
    }
    uint64_t Bits() const { return bits_; }
    // Writes out the whole bytes and hands over the partial last one (its
    // bits at the top): how many bits it holds.
    unsigned TakePartial(uint8_t& byte) {
        Drain();
        byte = static_cast<uint8_t>(acc_ >> 56);
        const unsigned n = count_;
        acc_ = 0;
        count_ = 0;
        return n;
    }
    // Takes back a partial byte, after bits written elsewhere.
    void SetPartial(uint8_t byte, unsigned n, uint64_t bitsElsewhere) {
        acc_ = static_cast<uint64_t>(byte) << 56;
        count_ = n;
        bits_ += bitsElsewhere;
    }
    files::File* Out() const { return out_; }
    // f(put, aside): put appends as Put does, with the writer's state in
    // registers; aside(g) runs g where the members are the state again.
    template <class F>
    void Run(F&& f) {
        uint64_t acc = acc_, bits = bits_;
        unsigned count = count_;
        size_t pos = pos_;
        uint8_t* const stage = stage_;
        auto store = [&] { acc_ = acc, bits_ = bits, count_ = count, pos_ = pos; };
        auto load = [&] { acc = acc_, bits = bits_, count = count_, pos = pos_; };
        auto put = [&](uint64_t w, unsigned len) {
            acc |= w >> count;
            count += len;
            StoreBigEndian(stage + pos, acc);
            const unsigned bytes = count >> 3;
            pos += bytes;
            acc <<= 8 * bytes;
            count &= 7;
            bits += len;
            if (pos >= kStage) {
                store();
                Drain();
                load();
            }
        };
        auto aside = [&](auto&& g) {
            store();
            g();
            load();
        };
        f(put, aside);
        store();
    }

private:
    void Drain() {
        if (out_ && pos_) files::WriteRecords(*out_, stage_, pos_);
        pos_ = 0;
    }
    static constexpr size_t kStage = 1 << 16;
    files::File* out_;
    uint8_t stage_[kStage + 16];
    size_t pos_ = 0;
    uint64_t acc_ = 0;
    unsigned count_ = 0;
    uint64_t bits_ = 0;
};

struct ExpandWork;

struct ExpandRun {
    Expander& x;
    BitWriter& bits;
    ExpandWork* work = nullptr;  // the frozen table's, once it is frozen
    bool alone = false;          // the calling thread only
    bool stopped = false;  // an end-of-text mark was written: nothing after it counts
    bool anyChar = false;  // the expansion wrote a character
    bool sound = true;
    int16_t old = 0;
    bool haveOld = false;
    uint64_t codes = 0;
};

// The string of a code as bits, up to its end-of-text mark.
void WriteString(ExpandRun& r, int16_t code) {
    const Expander& x = r.x;
    r.anyChar = true;
    if (r.stopped) return;
    const unsigned len = x.stop[code] >= 0 ? static_cast<unsigned>(x.stop[code]) : x.length[code];
    if (len <= 56) {
        r.bits.Put(x.head[code] & TopBits(len), len);
    } else {
        const uint8_t* p = x.pool + x.at[code];
        for (unsigned done = 0; done < len; done += 56, p += 7) {
            const unsigned n = std::min(56u, len - done);
            r.bits.Put(LoadBigEndian(p) & TopBits(n), n);
        }
    }
    if (x.stop[code] >= 0) r.stopped = true;
}

// (old, c) added as the file passes add it; a pair already there is one no
// compressor would have sent.
void AddAfter(ExpandRun& r, uint8_t c) {
    if (r.x.full) {
        const bool known = (c == kZero && (r.x.kids[r.old] & 1)) || (c == kOne && (r.x.kids[r.old] & 2));
        if (known) r.sound = false;
        return;
    }
    if (Lookup(r.x, r.old, c) >= 0)
        r.sound = false;
    else
        Add(r.x, r.old, c);
}

// One code exactly as the expansion pass treats it.  Codes no compressor
// makes are skipped as the pass skips them.
void ExpandCode(ExpandRun& r, int16_t code) {
    Expander& x = r.x;
    if (r.codes++ == 0) {
        r.haveOld = code >= 0 && code <= 255;
        r.old = code;
        if (!(code == kZero || code == kOne)) r.sound = false;
        if (r.haveOld) WriteString(r, code);
        return;
    }
    if (code >= 0 && code <= 255) {
        WriteString(r, code);
        if (!x.binary[code]) r.sound = false;
        if (r.haveOld) AddAfter(r, static_cast<uint8_t>(code));
        r.old = code;
        r.haveOld = true;
    } else if (code > 255 && code <= x.lastCode) {
        WriteString(r, code);
        if (r.haveOld) AddAfter(r, x.first[code]);
        r.old = code;
        r.haveOld = true;
    } else if (r.haveOld && !x.full && code == x.lastCode + 1) {
        // The string about to be assigned: old's string and its own first
        // character.
        const uint8_t c = x.first[r.old];
        if (Lookup(x, r.old, c) >= 0) {
            r.sound = false;
        } else {
            Add(x, r.old, c);
            WriteString(r, code);
            r.old = code;
        }
    } else {
        r.sound = false;
    }
}

// ---- expansion of a frozen table on the workers ----------------------------

// Once the table is frozen every code stands for itself: it writes its
// string or, outside the table, nothing.  So a block of codes is cut into
// chunks; the workers first add up each chunk's bits (and check it), then
// write each chunk's bits straight to where they belong in the output.  A
// chunk writes only the bytes it fills; the byte it shares with the next
// is joined afterwards.
constexpr size_t kCodesPerChunk = 256;
constexpr size_t kChunksPerMeasure = 32;  // chunks a worker adds up at a time
// Chunks of one call: about a read block's codes.
constexpr size_t kMostChunks = ((size_t{1} << 20) + 512) / 2 / kCodesPerChunk + 2;
constexpr size_t kRegionBytes = size_t{4} << 20;

struct ExpandChunk {
    uint64_t bits;      // written, up to an end-of-text mark
    uint64_t start;     // first bit in the region
    uint32_t stopAt;    // index of the code with the end-of-text mark, or the count
    bool stops, sound, anyChar;
    uint8_t tail;       // the bits of its last, partial byte
};

// Per code of the frozen table, and one more (kTableSize) for every code
// outside it, which writes nothing and no compressor sends.
constexpr uint64_t kLong = 0x40;  // in an entry: more than 56 bits, from the pool
struct ExpandWork {
    ExpandChunk chunks[kMostChunks];
    uint64_t entry[kTableSize + 1];   // its bits at the top, their number (or kLong) in the low byte
    uint16_t bits[kTableSize + 1];    // bits written, up to an end-of-text mark
    bool stops[kTableSize + 1];       // holds an end-of-text mark
    uint8_t need[kTableSize + 1];     // 1 a "0" first, 2 a "1" first, 4 no compressor's code
    uint8_t taken[kTableSize + 1];    // kids, and 4: a code after it that needs one of these is unsound
    uint8_t region[2][kRegionBytes + 64];
    int current = 0;
};

void PrepareFrozen(const Expander& x, ExpandWork& w) {
    for (int c = 0; c < kTableSize; ++c) {
        w.need[c] = !x.binary[c] ? 4 : x.first[c] == kZero ? 1 : 2;
        w.taken[c] = static_cast<uint8_t>(x.kids[c] | 4);
        const unsigned len = x.stop[c] >= 0 ? static_cast<unsigned>(x.stop[c]) : x.length[c];
        w.bits[c] = static_cast<uint16_t>(len);
        w.stops[c] = x.stop[c] >= 0;
        w.entry[c] = len <= 56 ? (x.head[c] & TopBits(len)) | len : kLong;
    }
    w.need[kTableSize] = 4;
    w.taken[kTableSize] = 0xFF;
    w.bits[kTableSize] = 0;
    w.stops[kTableSize] = false;
    w.entry[kTableSize] = 0;
}

inline unsigned IndexOf(uint16_t code) { return code <= kLastCode ? code : kTableSize; }

inline uint16_t CodeAt(const uint8_t* p, size_t i, uint8_t amount) {
    return static_cast<uint16_t>(static_cast<uint8_t>(p[2 * i] - amount) |
                                 static_cast<uint8_t>(p[2 * i + 1] - amount) << 8);
}

struct FrozenTask {
    const Expander* x;
    ExpandWork* w;
    const uint8_t* p;
    size_t codes;
    uint8_t amount;
    uint16_t before;  // the code before the first
    size_t first, last;  // chunks of this round
    size_t perTask;
    uint8_t* region;
};

void MeasureChunk(const FrozenTask& t, size_t k) {
    const ExpandWork& w = *t.w;
    ExpandChunk& ch = t.w->chunks[k];
    const size_t from = k * kCodesPerChunk, to = std::min(t.codes, from + kCodesPerChunk);
    unsigned prev = IndexOf(from ? CodeAt(t.p, from - 1, t.amount) : t.before);
    uint64_t bits = 0;
    unsigned bad = 0;
    bool any = false, stops = false;
    size_t stopAt = to - from;
    for (size_t i = from; i < to; ++i) {
        const unsigned c = IndexOf(CodeAt(t.p, i, t.amount));
        any |= c != kTableSize;
        bad |= w.taken[prev] & w.need[c];
        if (!stops) {
            bits += w.bits[c];
            if (w.stops[c]) {
                stops = true;
                stopAt = i - from;
            }
        }
        prev = c;
    }
    ch.bits = bits;
    ch.stopAt = static_cast<uint32_t>(stopAt);
    ch.stops = stops;
    ch.sound = bad == 0;
    ch.anyChar = any;
}

// A code's bits more than 56 at a time, from the pool.
template <class Put>
void PutLong(const Expander& x, unsigned c, unsigned len, Put&& put) {
    const uint8_t* s = x.pool + x.at[c];
    for (unsigned done = 0; done < len; done += 56, s += 7) {
        const unsigned m = std::min(56u, len - done);
        put(LoadBigEndian(s) & TopBits(m), m);
    }
}

void WriteChunk(const FrozenTask& t, size_t k) {
    const ExpandWork& w = *t.w;
    ExpandChunk& ch = t.w->chunks[k];
    const size_t from = k * kCodesPerChunk;
    const size_t to = from + std::min<size_t>(ch.stopAt + (ch.stops ? 1 : 0), std::min(t.codes, from + kCodesPerChunk) - from);
    uint8_t* out = t.region + ch.start / 8;
    uint8_t* const limit = t.region + (ch.start + ch.bits) / 8;
    unsigned n = ch.start % 8;
    uint64_t acc = 0;
    auto put = [&](uint64_t bits, unsigned len) {
        acc |= bits >> n;
        n += len;
        if (out + 8 <= limit) {
            StoreBigEndian(out, acc);
            const unsigned bytes = n >> 3;
            out += bytes;
            acc <<= 8 * bytes;
            n &= 7;
        } else {
            for (; n >= 8; n -= 8, acc <<= 8) *out++ = static_cast<uint8_t>(acc >> 56);
        }
    };
    for (size_t i = from; i < to; ++i) {
        const unsigned c = IndexOf(CodeAt(t.p, i, t.amount));
        const uint64_t e = w.entry[c];
        if (e & kLong)
            PutLong(*t.x, c, w.bits[c], put);
        else
            put(e & ~uint64_t{0xFF}, static_cast<unsigned>(e & 0x3F));
    }
    ch.tail = static_cast<uint8_t>(acc >> 56);
}

// The same on the calling thread alone, straight through the bit writer.
void ExpandFrozenHere(ExpandRun& r, const ExpandWork& w, const uint8_t* p, size_t codes, uint8_t amount,
                      uint16_t before) {
    unsigned prev = IndexOf(before), bad = 0;
    bool any = false;
    size_t i = 0;
    r.bits.Run([&](auto&& put, auto&& aside) {
        for (; i < codes && !r.stopped; ++i) {
            const unsigned c = IndexOf(CodeAt(p, i, amount));
            any |= c != kTableSize;
            bad |= w.taken[prev] & w.need[c];
            prev = c;
            const uint64_t e = w.entry[c];
            if ((e & kLong) || w.stops[c])
                aside([&] { WriteString(r, static_cast<int16_t>(c)); });
            else
                put(e & ~uint64_t{0xFF}, static_cast<unsigned>(e & 0x3F));
        }
    });
    // After an end-of-text mark only the check goes on.
    for (; i < codes; ++i) {
        const unsigned c = IndexOf(CodeAt(p, i, amount));
        any |= c != kTableSize;
        bad |= w.taken[prev] & w.need[c];
        prev = c;
    }
    r.codes += codes;
    r.sound = r.sound && bad == 0;
    r.anyChar = r.anyChar || any;
}

// codes codes at p with a frozen table, before being the code before them.
void ExpandFrozen(ExpandRun& r, const uint8_t* p, size_t codes, uint8_t amount, uint16_t before) {
    ExpandWork& w = *r.work;
    if (r.alone || WorkerCount() == 1) return ExpandFrozenHere(r, w, p, codes, amount, before);
    const size_t chunks = (codes + kCodesPerChunk - 1) / kCodesPerChunk;
    FrozenTask task{&r.x, &w, p, codes, amount, before, 0, 0, 1, nullptr};
    RunOnWorkers(
        (chunks + kChunksPerMeasure - 1) / kChunksPerMeasure,
        [](void* context, size_t i) {
            const auto& t = *static_cast<const FrozenTask*>(context);
            const size_t chunks = (t.codes + kCodesPerChunk - 1) / kCodesPerChunk;
            for (size_t k = i * kChunksPerMeasure; k < std::min(chunks, (i + 1) * kChunksPerMeasure); ++k)
                MeasureChunk(t, k);
        },
        &task);
    r.codes += codes;
    for (size_t k = 0; k < chunks; ++k) {
        r.sound = r.sound && w.chunks[k].sound;
        r.anyChar = r.anyChar || w.chunks[k].anyChar;
    }
    files::File* out = r.bits.Out();
    if (r.stopped) return;
    uint8_t carry = 0;
    unsigned carried = r.bits.TakePartial(carry);
    for (size_t k = 0; k < chunks && !r.stopped;) {
        // A round: as many chunks as the region holds, at least one.
        uint64_t at = carried;
        size_t end = k;
        while (end < chunks && (end == k || at + w.chunks[end].bits + 64 <= 8 * kRegionBytes)) {
            w.chunks[end].start = at;
            at += w.chunks[end].bits;
            if (w.chunks[end++].stops) {
                r.stopped = true;
                break;
            }
        }
        uint8_t* region = w.region[w.current];
        if (out) {
            // A few tasks for every worker, whether the codes are short or long.
            task.first = k;
            task.last = end;
            task.perTask = std::max<size_t>(1, (end - k) / (4 * WorkerCount()));
            task.region = region;
            RunOnWorkers(
                (end - k + task.perTask - 1) / task.perTask,
                [](void* context, size_t i) {
                    const auto& t = *static_cast<const FrozenTask*>(context);
                    const size_t from = t.first + i * t.perTask;
                    for (size_t j = from; j < std::min(t.last, from + t.perTask); ++j) WriteChunk(t, j);
                },
                &task);
            for (size_t j = k; j < end; ++j) {
                const ExpandChunk& ch = w.chunks[j];
                if (ch.start / 8 < (ch.start + ch.bits) / 8) {
                    region[ch.start / 8] |= carry;
                    carry = ch.tail;
                } else {
                    carry |= ch.tail;
                }
            }
            files::WriteBlock(*out, region, at / 8);
            w.current = 1 - w.current;
        }
        r.bits.SetPartial(0, 0, at - carried);
        carried = at % 8;
        k = end;
    }
    r.bits.SetPartial(carry, carried, 0);
}

}  // namespace

// A context's decryption tables.  The work space of a frozen table is made
// when a table first freezes; without memory for it a frozen table is
// expanded code by code.
struct FusedContext::Decryption {
    Expander expander;
    ExpandWork* work = nullptr;
    bool used = false;  // the expander's pool holds bits up to its poolUsed
    ~Decryption() { delete work; }
};

void FusedContext::Release::operator()(Decryption* d) const { delete d; }

int16_t FusedDecrypt(FusedContext& context, files::File& in, files::File* out, uint16_t keySum,
                     const ProgressDisplay* display, bool& sound) {
    sound = false;
    const uint8_t amount = ShiftAmount(keySum);
    if (!context.Alone()) files::StartReadAhead(in);
    if (out) {
        if (!context.Alone()) files::StartWriteBehind(*out);
        files::WriteSparse(*out);  // as decompressors do: zero pages cost no disk
    }
    size_t avail = 0;
    const uint8_t* p = files::Buffered(in, avail);
    if (avail == 0) return kEmptySource;
    const auto firstByte = static_cast<uint8_t>(p[0] - amount);
    if (firstByte != kZero && firstByte != kOne) return kWrongPassword;

    if (!context.decryption) context.decryption.reset(new (std::nothrow) FusedContext::Decryption);
    if (!context.decryption) platform::RunError(kOutOfMemory);
    FusedContext::Decryption& tables = *context.decryption;
    Expander& x = tables.expander;
    InitExpander(x, tables.used ? x.poolUsed : kPoolBytes);
    tables.used = true;
    BitWriter bits(out);
    ExpandRun r{x, bits, nullptr, context.Alone()};
    Progress progress(display, Direction::Decrypt, files::FileSize(in) * in.recordSize);
    uint64_t done = 0;
    bool prepared = false;
    uint16_t previous = 0;  // the code before, as read
    int low = -1;  // a code's first byte, when a block ended after it
    bool frozen = false;  // expanded by the frozen table's own ways
    auto prepare = [&] {
        if (prepared) return;
        prepared = true;
        if (!tables.work) tables.work = new (std::nothrow) ExpandWork;
        if (tables.work) PrepareFrozen(x, *tables.work);
        r.work = tables.work;
        frozen = tables.work != nullptr;
    };
    auto one = [&](uint16_t code) {
        if (x.full) prepare();
        if (frozen) {
            const uint8_t raw[2] = {static_cast<uint8_t>(code + amount), static_cast<uint8_t>((code >> 8) + amount)};
            ExpandFrozen(r, raw, 1, amount, previous);
        } else {
            ExpandCode(r, static_cast<int16_t>(code));
        }
        previous = code;
    };
    for (; avail != 0; p = files::Buffered(in, avail)) {
        size_t i = 0;
        if (low >= 0) {
            one(static_cast<uint16_t>(low | static_cast<uint8_t>(p[0] - amount) << 8));
            low = -1;
            i = 1;
        }
        for (; i + 2 <= avail && !x.full; i += 2) one(CodeAt(p + i, 0, amount));
        if (x.full && i + 2 <= avail) prepare();
        for (; i + 2 <= avail && !frozen; i += 2) one(CodeAt(p + i, 0, amount));
        if (frozen && i + 2 <= avail) {
            // In pieces the chunk table holds, whatever a read hands over.
            for (size_t codes = (avail - i) / 2; codes != 0;) {
                const size_t piece = std::min(codes, kMostChunks * kCodesPerChunk);
                ExpandFrozen(r, p + i, piece, amount, previous);
                i += 2 * piece;
                codes -= piece;
                previous = CodeAt(p + i - 2, 0, amount);
            }
        }
        if (i < avail) low = static_cast<uint8_t>(p[i] - amount);
        files::Consume(in, avail);
        done += avail;
        progress.Step(done);
        // Only looked at: once the stream is known unsound the rest changes
        // nothing that is reported.
        if (!out && !r.sound && r.anyChar) break;
    }
    // A trailing odd byte is no code; nothing at all written is an empty
    // intermediate file, which the last pass refuses.
    if (r.codes == 0 || !r.anyChar) return kEmptySource;
    bits.Finish();
    progress.Finish();
    sound = r.sound && low < 0 && !r.stopped && bits.Bits() % 8 == 0;
    return kPassOk;
}

int16_t FusedDecrypt(files::File& in, files::File* out, uint16_t keySum, const ProgressDisplay* display,
                     bool& sound) {
    static FusedContext& shared = *new FusedContext;  // never destroyed: the end may come from inside a pass
    return FusedDecrypt(shared, in, out, keySum, display, sound);
}

}  // namespace passes
