// The three decryption passes in one, through memory.
#include "passes/FusedChain.h"

#include <algorithm>
#include <cstring>
#include <atomic>
#include <new>

#include "passes/FusedSupport.h"
#include "passes/LzwFrozen.h"
#include "passes/Shift.h"
#include "passes/Workers.h"
#include "platform/Runtime.h"
#include "platform/Threads.h"

namespace passes {
namespace files = platform::files;
namespace {

using namespace fused;

// The hot loops once more for machines with the newer instructions
// (shifts that need no count register, wider vectors), the one to run
// chosen as the program starts.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define HOT_LOOP __attribute__((target_clones("default", "arch=x86-64-v3")))
#else
#define HOT_LOOP
#endif

// ---- expansion -----------------------------------------------------------

// The longest string: every entry extending the one before.
constexpr int kLongestString = kLastCode - 255 + 1;
// Spellings as bits, each from a byte boundary, with room to read 8 bytes
// past any of them.
constexpr size_t kPoolBytes = size_t{kLongestString} * (kLongestString + 1) / 16 + 2 * kTableSize + 64;

// What expansion keeps of every code: its string as the characters the
// file passes would write, and as the bits the bit-text decoding makes of
// them ("0" a 0 bit, anything else a 1 bit, the end-of-text mark the end).
// Everything of a code is written when it is added, from what its prefix
// has, and nothing is reset for the codes not yet added.
struct Expander {
    int16_t firstChild[kTableSize];  // children of a code by a character other than "0" and "1"
    int16_t sibling[kTableSize];
    uint8_t ch[kTableSize];         // last character
    uint8_t first[kTableSize];      // first character
    uint8_t kids[kTableSize];       // bit 0: a "0" child; bit 1: a "1" child
    bool binary[kTableSize];        // only "0" and "1"
    uint16_t length[kTableSize];    // characters
    int16_t stop[kTableSize];       // index of the first end-of-text mark, -1 for none
    uint32_t at[kTableSize];        // its bits in pool
    uint64_t head[kTableSize];      // its first 64 bits, left-aligned
    // For the growing table's quick path: a string of "0" and "1" of at
    // most kShortest characters as its bits at the top, its first bit at
    // bit 7 and its length in the low bits; kOther for every other string.
    uint64_t entry[kTableSize];
    uint8_t pool[kPoolBytes];
    size_t poolUsed = 0;
    int16_t lastCode = 255;
    // Codes after this one were added by the quick path, which writes only
    // their entry and kids: Spell fills in the rest when it is needed.
    int16_t spelled = 255;
    bool full = false;
};

constexpr unsigned kShortest = 56;
constexpr uint64_t kOther = 0x40, kFirstOne = 0x80, kLength = 0x3F, kFlags = 0xFF;

void InitExpander(Expander& x) {
    for (int c = 0; c < 256; ++c) {
        const bool one = c != kZero;
        x.firstChild[c] = 0;
        x.kids[c] = 0;
        x.ch[c] = x.first[c] = static_cast<uint8_t>(c);
        x.binary[c] = c == kZero || c == kOne;
        x.length[c] = 1;
        x.stop[c] = c == kEndOfText ? 0 : -1;
        x.at[c] = static_cast<uint32_t>(c);
        x.pool[c] = one ? 0x80 : 0;
        x.head[c] = one ? uint64_t{1} << 63 : 0;
        x.entry[c] = c == kZero ? 1 : c == kOne ? uint64_t{1} << 63 | kFirstOne | 1 : kOther;
    }
    x.poolUsed = 256;
    x.lastCode = 255;
    x.spelled = 255;
    x.full = false;
}

// Everything of the codes the quick path added, from their entries: a
// string of "0" and "1" of at most kShortest characters.
void Spell(Expander& x) {
    size_t poolUsed = x.poolUsed;
    for (int n = x.spelled + 1; n <= x.lastCode; ++n) {
        const uint64_t e = x.entry[n], head = e & ~kFlags;
        const auto len = static_cast<unsigned>(e & kLength);
        x.firstChild[n] = 0;
        x.ch[n] = static_cast<uint8_t>(kZero + ((head >> (64 - len)) & 1));
        x.first[n] = static_cast<uint8_t>(kZero + ((e >> 7) & 1));
        x.binary[n] = true;
        x.length[n] = static_cast<uint16_t>(len);
        x.stop[n] = -1;
        x.head[n] = head;
        x.at[n] = static_cast<uint32_t>(poolUsed);
        StoreBigEndian(x.pool + poolUsed, head);
        poolUsed += (len - 1) / 8 + 1;
    }
    x.poolUsed = poolUsed;
    x.spelled = x.lastCode;
}

bool HasChild(const Expander& x, int16_t p, uint8_t c) {
    if (c == kZero || c == kOne) return (x.kids[p] >> (c - kZero)) & 1;
    for (int16_t k = x.firstChild[p]; k != 0; k = x.sibling[k])
        if (x.ch[k] == c) return true;
    return false;
}

// The parts of a new code n = (p, c) that do not depend on its spelling.
inline void AddLinks(Expander& x, int16_t p, uint8_t c, int16_t n) {
    if (c == kZero || c == kOne) {
        x.kids[p] |= static_cast<uint8_t>(1u << (c - kZero));
    } else {
        x.sibling[n] = x.firstChild[p];
        x.firstChild[p] = n;
    }
    x.firstChild[n] = 0;
    x.kids[n] = 0;
    x.ch[n] = c;
    x.first[n] = x.first[p];
    if (n == kLastCode) x.full = true;
}

// Adds (p, c) as the next code; the table is not full, and every code is
// spelled.  The bits are
// made in registers and stored, never read back from the pool: a string
// of fewer than 64 bits goes in with one store of eight bytes (the pool has
// room past its end, and the bits after the string are zero), a longer one
// as a copy of its prefix's bytes and the byte its last bit lands in.
void Add(Expander& x, int16_t p, uint8_t c) {
    const int16_t n = ++x.lastCode;
    AddLinks(x, p, c, n);
    const bool binary = x.binary[p] && (c == kZero || c == kOne);
    x.binary[n] = binary;
    const unsigned len = x.length[p];
    x.length[n] = static_cast<uint16_t>(len + 1);
    x.stop[n] = x.stop[p] >= 0 ? x.stop[p] : c == kEndOfText ? static_cast<int16_t>(len) : int16_t{-1};
    const uint64_t bit = c != kZero;
    uint8_t* to = x.pool + x.poolUsed;
    x.at[n] = static_cast<uint32_t>(x.poolUsed);
    uint64_t head = x.head[p];
    if (len < 64) {
        head |= bit << (63 - len);
        StoreBigEndian(to, head);
    } else {
        std::memcpy(to, x.pool + x.at[p], (len + 7) / 8);
        const auto b = static_cast<uint8_t>(bit << (7 - len % 8));
        to[len / 8] = len % 8 ? static_cast<uint8_t>(to[len / 8] | b) : b;
    }
    x.head[n] = head;
    x.entry[n] = binary && x.stop[n] < 0 && len + 1 <= kShortest ? head | (x.entry[p] & kFirstOne) | (len + 1) : kOther;
    x.poolUsed += len / 8 + 1;
    x.spelled = n;
}

inline uint16_t CodeAt(const uint8_t* p, size_t i, uint8_t amount) {
    return static_cast<uint16_t>(static_cast<uint8_t>(p[2 * i] - amount) |
                                 static_cast<uint8_t>(p[2 * i + 1] - amount) << 8);
}

// ---- the output's bits ---------------------------------------------------

// The output goes out in regions of this size; each has room for 64 bytes
// more, so that a store of eight bytes may reach past its end.
constexpr size_t kRegionBytes = size_t{1} << 20;
constexpr size_t kRegionRoom = kRegionBytes + 64;
// Zero bits in a row from which the whole bytes among them skip the
// regions (a hole in a sparse output).
constexpr uint64_t kZeroRunBits = 8 * 3 * 4096;

// Bits packed into bytes at `at`, most significant first; the top count
// bits of acc (the rest zero) are still to be stored.
struct Packer {
    uint8_t* at;
    uint64_t acc;
    unsigned count;
    // len bits from the top of w (the rest of w zero), len at most 56:
    // eight bytes stored, up to seven taken.
    void Put(uint64_t w, unsigned len) {
        acc |= w >> count;
        count += len;
        StoreBigEndian(at, acc);
        const unsigned bytes = count >> 3;
        at += bytes;
        acc <<= 8 * bytes;
        count &= 7;
    }
};

// Once the table is frozen every code stands for itself: it writes its
// string or, outside the table, nothing; and it is one a compressor could
// have sent unless it needs a first character that the code before it
// already has as a child.  So every code gets a packed entry, and a block
// of codes is turned into table indices first.
//
// An entry: the code's bits at the top (at most kLongestShort of them), what
// it needs of the code before at bits 8-10 (1 a "0" first, 2 a "1" first,
// 4 none a compressor sends), their number in the low bits; or kSpecial:
// longer, or holding an end-of-text mark.
constexpr unsigned kLongestShort = 53;
constexpr uint64_t kLenMask = 0x3F, kSpecial = 0x40, kBitsMask = ~uint64_t{0x7FF};
// A measure entry: bits written (up to an end-of-text mark) from bit 16,
// kMarks for one with the mark, the need at 8-10 as above.
constexpr uint32_t kMarks = 0x8000;

// Codes the calling thread turns into indices at a time.
constexpr size_t kIndexBatch = 2048;

// Codes [i, end) of idx (end - i even), two at a time by their entries,
// until one is special: returns where it stopped.  With kCheck each code
// is checked against the one before (before: that one's taken bits).
template <bool kCheck, class Table>
[[gnu::always_inline]] inline size_t PackShort(const Table& t, Packer& k, const uint16_t* idx, size_t i, size_t end,
                                               uint64_t& before, uint64_t& bad) {
    uint8_t* at = k.at;
    uint64_t acc = k.acc, prev = before, b = bad;
    unsigned count = k.count;
    for (; i < end; i += 2) {
        const unsigned c1 = idx[i], c2 = idx[i + 1];
        const uint64_t e1 = t.entry[c1], e2 = t.entry[c2];
        if ((e1 | e2) & kSpecial) break;
        if (kCheck) {
            b |= (prev & e1) | (t.taken[c1] & e2);
            prev = t.taken[c2];
        }
        const auto l1 = static_cast<unsigned>(e1 & kLenMask), l2 = static_cast<unsigned>(e2 & kLenMask);
        const uint64_t w1 = e1 & kBitsMask, w2 = e2 & kBitsMask;
        if (l1 + l2 <= 56) {
            // Both at once: one store for the pair.
            acc |= (w1 | w2 >> l1) >> count;
            count += l1 + l2;
            StoreBigEndian(at, acc);
            const unsigned bytes = count >> 3;
            at += bytes;
            acc <<= 8 * bytes;
            count &= 7;
        } else {
            Packer p{at, acc, count};
            p.Put(w1, l1);
            p.Put(w2, l2);
            at = p.at, acc = p.acc, count = p.count;
        }
    }
    k = Packer{at, acc, count};
    before = prev;
    bad = b;
    return i;
}

// Packs bits into bytes.  Given two regions, it fills one and hands it to
// the output without a copy while it fills the other; else through a
// staging buffer of its own.  Zero bits wait as a count until other bits
// follow or the end comes; a long run of them skips the regions.
class BitWriter {
public:
    BitWriter(files::File* out, uint8_t* region0, uint8_t* region1) : out_(out) {
        if (region0 && region1) {
            base_ = region0;
            other_ = region1;
            capacity_ = kRegionBytes;
        }
    }
    // len bits from the top of w (the rest of w zero), len at most 56.
    void Put(uint64_t w, unsigned len) {
        if (zeros_) Settle();
        Packer k{base_ + pos_, acc_, count_};
        k.Put(w, len);
        Take(k);
    }
    void Zeros(uint64_t n) { zeros_ += n; }
    bool Pending() const { return zeros_ != 0; }
    // Bits only counted, when there is no output.
    void Skip(uint64_t n) { skipped_ += n; }
    // The waiting zero bits into the output.
    void Settle() {
        uint64_t n = zeros_;
        zeros_ = 0;
        if (out_ && n >= kZeroRunBits) {
            const unsigned lead = (8 - count_) & 7;
            Packer k{base_ + pos_, acc_, count_};
            k.Put(0, lead);
            Take(k);
            Drain();
            files::WriteZeros(*out_, (n - lead) / 8);
            handed_ += (n - lead) / 8;
            n = (n - lead) % 8;
        }
        for (; n; n -= std::min<uint64_t>(n, 56)) Put(0, static_cast<unsigned>(std::min<uint64_t>(n, 56)));
    }
    // The last partial byte, filled with 0 bits.
    void Finish() {
        Settle();
        if (count_) {
            base_[pos_++] = static_cast<uint8_t>(acc_ >> 56);
            padding_ = 8 - count_;
        }
        acc_ = 0;
        count_ = 0;
        Drain();
    }
    // Bits put, zeros and those only counted included.
    uint64_t Bits() const { return 8 * (handed_ + pos_) + count_ + zeros_ + skipped_ - padding_; }
    files::File* Out() const { return out_; }
    bool HasRegions() const { return other_ != nullptr; }

    // Short codes [i, n) of idx, two at a time, while the region has room
    // and none is special; returns where it stopped.
    template <class Table>
    [[gnu::always_inline]] size_t PutShort(const Table& t, const uint16_t* idx, size_t i, size_t n, uint64_t& before, uint64_t& bad) {
        const size_t pairs = pos_ < capacity_ ? (capacity_ - pos_) / 14 + 1 : 0;
        Packer k{base_ + pos_, acc_, count_};
        i = PackShort<true>(t, k, idx, i, i + 2 * std::min((n - i) / 2, pairs), before, bad);
        Take(k);
        return i;
    }

    // For strings of at most kShortest bits put straight into the region:
    // the packer, and how many such strings fit before it is handed on.
    Packer Open(size_t& room) {
        if (zeros_) Settle();
        room = (capacity_ - pos_) / 7 + 1;  // a store reaches at most 15 bytes past the capacity
        return Packer{base_ + pos_, acc_, count_};
    }
    void Close(const Packer& k) { Take(k); }

    // For bits written elsewhere: the region to fill, empty, and the
    // partial byte in front of it (its bits at the top, n of them).
    uint8_t* TakeRegion(uint8_t& byte, unsigned& n) {
        Settle();
        Drain();
        byte = static_cast<uint8_t>(acc_ >> 56);
        n = count_;
        acc_ = 0;
        count_ = 0;
        return base_;
    }
    // The region filled with bytes whole bytes and the partial byte after.
    void GiveRegion(size_t bytes, uint8_t byte, unsigned n) {
        pos_ = bytes;
        Drain();
        acc_ = static_cast<uint64_t>(byte) << 56;
        count_ = n;
    }

private:
    void Take(const Packer& k) {
        pos_ = static_cast<size_t>(k.at - base_);
        acc_ = k.acc;
        count_ = k.count;
        if (pos_ >= capacity_) Drain();
    }
    void Drain() {
        if (out_ && pos_) {
            if (other_) {
                files::WriteBlock(*out_, base_, pos_);
                std::swap(base_, other_);
            } else {
                files::WriteRecords(*out_, base_, pos_);
            }
        }
        handed_ += pos_;
        pos_ = 0;
    }
    static constexpr size_t kStage = 1 << 16;
    files::File* out_;
    uint8_t stage_[kStage + 64];
    uint8_t* base_ = stage_;
    uint8_t* other_ = nullptr;
    size_t capacity_ = kStage;
    size_t pos_ = 0;
    uint64_t acc_ = 0;
    unsigned count_ = 0;
    uint64_t handed_ = 0;   // bytes handed to the output
    uint64_t zeros_ = 0;    // zero bits waiting
    uint64_t skipped_ = 0;  // bits only counted
    unsigned padding_ = 0;  // 0 bits that Finish added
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
    if (HasChild(r.x, r.old, c))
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
        if (HasChild(x, r.old, c)) {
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

// Codes [0, n) at p exactly as ExpandCode takes them, the common ones with
// all the state in registers: a known code, or the next one, whose string
// is at most kShortest bits of "0" and "1", after such a code, and nothing
// stopped yet.  Returns how many it took; it stops before a code it cannot
// take, where the output is to be handed on, and when the table fills (a
// table full already adds nothing and stays so).
template <bool kWrite>
size_t GrowShort(ExpandRun& r, const uint8_t* p, size_t n, uint8_t amount) {
    Expander& x = r.x;
    if (r.stopped || !r.haveOld || r.codes == 0 || (x.entry[r.old] & kOther)) return 0;
    int old = r.old, last = x.lastCode;
    uint64_t oldEntry = x.entry[old], bits = 0;
    bool sound = r.sound;
    const bool full = x.full;
    size_t room = n;
    Packer k{};
    if (kWrite) k = r.bits.Open(room);
    const size_t end = std::min(n, room);
    size_t i = 0;
    for (; i < end; ++i) {
        const unsigned code = CodeAt(p, i, amount);
        uint64_t e;
        unsigned c;  // the bit that follows old's string
        if (code <= static_cast<unsigned>(last)) {
            e = x.entry[code];
            if (e & kOther) break;
            c = (e >> 7) & 1;
        } else if (code == static_cast<unsigned>(last) + 1 && !full) {
            e = 0;
            c = (oldEntry >> 7) & 1;
        } else {
            break;
        }
        if ((x.kids[old] >> c) & 1) {
            // A pair already there: no compressor sends it.
            if (e == 0) break;
            sound = false;
        } else if (!full) {
            const auto len = static_cast<unsigned>(oldEntry & kLength);
            if (len >= kShortest) break;
            const int nn = ++last;
            const uint64_t head = (oldEntry & ~kFlags) | uint64_t{c} << (63 - len);
            x.kids[old] = static_cast<uint8_t>(x.kids[old] | 1u << c);
            x.kids[nn] = 0;
            const uint64_t added = head | (oldEntry & kFirstOne) | (len + 1);
            x.entry[nn] = added;
            if (e == 0) e = added;
        }
        const auto len = static_cast<unsigned>(e & kLength);
        if (kWrite)
            k.Put(e & ~kFlags, len);
        else
            bits += len;
        old = static_cast<int>(code);
        oldEntry = e;
        if (last == kLastCode && !full) {
            x.full = true;
            ++i;
            break;
        }
    }
    x.lastCode = static_cast<int16_t>(last);
    r.old = static_cast<int16_t>(old);
    r.sound = sound;
    r.codes += i;
    r.anyChar = r.anyChar || i != 0;
    if (kWrite)
        r.bits.Close(k);
    else
        r.bits.Skip(bits);
    return i;
}

// ---- expansion of a frozen table -----------------------------------------

// The frozen parse on the workers: a block of codes is cut into pieces,
// taken in order.  A worker turns its piece into indices and adds up its
// bits; its first bit is where the piece before it ends, which that one
// has told by then or soon; it tells its own end and writes its bits
// straight to where they belong in the region, checking its codes on the
// way.  A piece writes only the bytes it fills; the byte it shares with
// the next is joined afterwards.
constexpr size_t kCodesPerPiece = 8192;
// Pieces of one call: a read block's codes.
constexpr size_t kMostPieces = ((size_t{1} << 20) + 512) / 2 / kCodesPerPiece + 2;
// A piece whose codes write more bits than this on average is mostly long
// runs, counted on the calling thread.
constexpr uint64_t kMostBitsPerCode = 64;
// A piece's end, before it is known; and for a piece left to the calling
// thread or to the next region, and every one after it.
constexpr uint64_t kEndUnknown = ~uint64_t{0}, kLeft = ~uint64_t{0} - 1;

struct ExpandPiece {
    std::atomic<uint64_t> end;  // its last bit + 1 in the region
    uint64_t start;
    uint64_t sum;    // only looked at: its bits, and its end-of-text marks << 32
    bool alone;      // left to the calling thread: an end-of-text mark or long runs
    bool sound, anyChar;
    uint8_t tail;    // the bits of its last, partial byte
};

// Per code of the frozen table, and one more (kTableSize) for every code
// outside it, which writes nothing and no compressor sends.
struct ExpandWork {
    ExpandPiece pieces[kMostPieces];
    uint64_t entry[kTableSize + 1];
    // At 8-10: kids, and 4 (so that a code no compressor sends is unsound);
    // two bytes, so that it and entry stay in the first-level cache.
    uint16_t taken[kTableSize + 1];
    uint32_t measure[kTableSize + 1];
    uint64_t sum[kTableSize + 1];      // bits written, and 1 << 32 for an end-of-text mark
    uint16_t bits[kTableSize + 1];     // bits written, up to an end-of-text mark
    bool stops[kTableSize + 1];        // holds an end-of-text mark
    bool zeros[kTableSize + 1];        // writes only 0 bits (or none) and holds no mark
    uint8_t region[2][kRegionRoom];
};

// The first len bits at p are all 0.
bool ZeroBits(const uint8_t* p, unsigned len) {
    for (; len >= 8; len -= 8)
        if (*p++) return false;
    return len == 0 || (*p & ~(0xFFu >> len) & 0xFF) == 0;
}

void PrepareFrozen(Expander& x, ExpandWork& w) {
    Spell(x);
    for (int c = 0; c < kTableSize; ++c) {
        const uint64_t need = !x.binary[c] ? 4 : x.first[c] == kZero ? 1 : 2;
        const unsigned len = x.stop[c] >= 0 ? static_cast<unsigned>(x.stop[c]) : x.length[c];
        const bool stops = x.stop[c] >= 0, special = stops || len > kLongestShort;
        w.taken[c] = static_cast<uint16_t>((x.kids[c] | 4) << 8);
        w.bits[c] = static_cast<uint16_t>(len);
        w.stops[c] = stops;
        w.zeros[c] = !stops && ZeroBits(x.pool + x.at[c], len);
        w.entry[c] = need << 8 | (special ? kSpecial : (x.head[c] & TopBits(len)) | len);
        w.measure[c] = static_cast<uint32_t>(len << 16 | need << 8) | (stops ? kMarks : 0);
        w.sum[c] = len | uint64_t{stops} << 32;
    }
    w.sum[kTableSize] = 0;
    w.taken[kTableSize] = 7 << 8;
    w.bits[kTableSize] = 0;
    w.stops[kTableSize] = false;
    w.zeros[kTableSize] = true;
    w.entry[kTableSize] = 4 << 8;
    w.measure[kTableSize] = 4 << 8;
}

inline unsigned IndexOf(uint16_t code) { return code <= kLastCode ? code : kTableSize; }

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "codes are read as words, the low byte first");

// n codes at p as table indices: the shift taken off both bytes, every
// code outside the table kTableSize.  Whether any is inside.  Eight at a
// time in a vector register where the machine has them.
HOT_LOOP bool ToIndices(const uint8_t* p, size_t n, uint8_t amount, uint16_t* idx) {
    using Bytes = uint8_t __attribute__((vector_size(16)));
    using Words = uint16_t __attribute__((vector_size(16)));
    const Words outside = Words{} + static_cast<uint16_t>(kTableSize);
    Words least = outside;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        Bytes raw;
        std::memcpy(&raw, p + 2 * i, 16);  // the low byte of each code first, as on disk
        Words code;
        const Bytes shifted = raw - amount;
        std::memcpy(&code, &shifted, 16);
        code = code < outside ? code : outside;
        std::memcpy(idx + i, &code, 16);
        least = code < least ? code : least;
    }
    unsigned low = kTableSize;
    for (unsigned k = 0; k < 8; ++k) low = std::min<unsigned>(low, least[k]);
    for (; i < n; ++i) {
        const unsigned code = static_cast<uint8_t>(p[2 * i] - amount) | static_cast<uint8_t>(p[2 * i + 1] - amount) << 8;
        idx[i] = static_cast<uint16_t>(std::min<unsigned>(code, kTableSize));
        low = std::min<unsigned>(low, idx[i]);
    }
    return low < kTableSize;
}

// Only checked and counted: codes [0, n) of idx, nothing written.
HOT_LOOP void CheckFrozen(ExpandRun& r, const ExpandWork& w, const uint16_t* idx, size_t n, uint64_t& before,
                 uint64_t& bad) {
    uint64_t prev = before, b = bad, bits = 0;
    uint32_t marks = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t m = w.measure[idx[i]];
        b |= prev & m;
        prev = w.taken[idx[i]];
        bits += m >> 16;
        marks |= m;
    }
    before = prev;
    bad = b;
    if (r.stopped) return;
    if (marks & kMarks) {
        // Bits count up to the first end-of-text mark.
        bits = 0;
        for (size_t i = 0; i < n && !r.stopped; ++i) {
            bits += w.bits[idx[i]];
            r.stopped = w.stops[idx[i]];
        }
    }
    r.bits.Skip(bits);
}

// The zero codes from i on: their bits wait in the writer as a count.
size_t ZeroRun(ExpandRun& r, const ExpandWork& w, const uint16_t* idx, size_t i, size_t n, uint64_t& before,
               uint64_t& bad) {
    uint64_t run = 0;
    for (; i < n && w.zeros[idx[i]]; ++i) {
        bad |= before & w.entry[idx[i]];
        before = w.taken[idx[i]];
        run += w.bits[idx[i]];
    }
    r.bits.Zeros(run);
    return i;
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

// The code at i whatever it is: a long one from the pool, zeros counted,
// an end-of-text mark the end of the output.  Returns where to go on.
size_t PutSlow(ExpandRun& r, const ExpandWork& w, const uint16_t* idx, size_t i, size_t n, uint64_t& before,
               uint64_t& bad) {
    const unsigned c = idx[i];
    const uint64_t e = w.entry[c];
    if (!(e & kSpecial)) {
        bad |= before & e;
        before = w.taken[c];
        r.bits.Put(e & kBitsMask, static_cast<unsigned>(e & kLenMask));
        return i + 1;
    }
    if (w.zeros[c]) return ZeroRun(r, w, idx, i, n, before, bad);
    bad |= before & e;
    before = w.taken[c];
    if (w.stops[c])
        WriteString(r, static_cast<int16_t>(c));
    else
        PutLong(r.x, c, w.bits[c], [&](uint64_t bits, unsigned len) { r.bits.Put(bits, len); });
    return i + 1;
}

// Codes [0, n) of idx written through the bit writer on the calling thread.
HOT_LOOP void WriteFrozen(ExpandRun& r, const ExpandWork& w, const uint16_t* idx, size_t n, uint64_t& before,
                 uint64_t& bad) {
    size_t i = 0;
    while (i < n && !r.stopped) {
        if (r.bits.Pending()) {
            if (w.zeros[idx[i]]) {
                i = ZeroRun(r, w, idx, i, n, before, bad);
                continue;
            }
            r.bits.Settle();
        }
        i = r.bits.PutShort(w, idx, i, n, before, bad);
        if (i < n) i = PutSlow(r, w, idx, i, n, before, bad);
    }
    // After an end-of-text mark only the check goes on.
    if (i < n) CheckFrozen(r, w, idx + i, n - i, before, bad);
}

// codes codes at p on the calling thread alone; before is the code in
// front of them.
void ExpandFrozenHere(ExpandRun& r, const ExpandWork& w, const uint8_t* p, size_t codes, uint8_t amount,
                      uint16_t before) {
    uint64_t prev = w.taken[IndexOf(before)], bad = 0;
    bool any = false;
    uint16_t idx[kIndexBatch];
    for (size_t from = 0; from < codes; from += kIndexBatch) {
        const size_t n = std::min(kIndexBatch, codes - from);
        any |= ToIndices(p + 2 * from, n, amount, idx);
        if (r.bits.Out() && !r.stopped)
            WriteFrozen(r, w, idx, n, prev, bad);
        else
            CheckFrozen(r, w, idx, n, prev, bad);
    }
    r.codes += codes;
    r.sound = r.sound && bad == 0;
    r.anyChar = r.anyChar || any;
}

struct FrozenTask {
    const Expander* x;
    ExpandWork* w;
    const uint8_t* p;
    size_t codes;
    uint8_t amount;
    uint16_t before;   // the code before the first
    size_t first;      // the first piece of this region
    uint64_t carried;  // bits in front of it in the region
    uint8_t* region;
};

// Piece k: its bits into the region after the piece before, its codes
// checked; or left, with every piece after it.
HOT_LOOP void PieceTask(const FrozenTask& t, size_t k) {
    ExpandWork& w = *t.w;
    ExpandPiece& pc = w.pieces[k];
    const size_t from = k * kCodesPerPiece, n = std::min(t.codes - from, kCodesPerPiece);
    uint16_t idx[kCodesPerPiece];
    pc.anyChar = ToIndices(t.p + 2 * from, n, t.amount, idx);
    uint64_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum += w.sum[idx[i]];
    const uint64_t bits = static_cast<uint32_t>(sum);
    pc.alone = (sum >> 32) != 0 || bits > kMostBitsPerCode * n;
    uint64_t start = t.carried;
    if (k != t.first) {
        const std::atomic<uint64_t>& end = w.pieces[k - 1].end;
        for (unsigned spins = 0; (start = end.load(std::memory_order_acquire)) == kEndUnknown;)
            platform::PauseOrYield(spins);
    }
    if (start == kLeft || pc.alone || (k != t.first && start + bits + 64 > 8 * kRegionBytes)) {
        pc.end.store(kLeft, std::memory_order_release);
        return;
    }
    pc.start = start;
    pc.end.store(start + bits, std::memory_order_release);

    uint64_t before = w.taken[IndexOf(from ? CodeAt(t.p, from - 1, t.amount) : t.before)], bad = 0;
    Packer pk{t.region + start / 8, 0, static_cast<unsigned>(start % 8)};
    uint8_t* const limit = t.region + (start + bits) / 8;
    // Near the end a store of eight bytes would reach the next piece's: a
    // byte at a time there.
    auto put = [&](uint64_t word, unsigned len) {
        if (pk.at + 8 <= limit) return pk.Put(word, len);
        pk.acc |= word >> pk.count;
        for (pk.count += len; pk.count >= 8; pk.count -= 8, pk.acc <<= 8) *pk.at++ = static_cast<uint8_t>(pk.acc >> 56);
    };
    for (size_t i = 0; i < n;) {
        const size_t room = pk.at + 16 <= limit ? static_cast<size_t>(limit - pk.at - 16) / 14 : 0;
        i = PackShort<true>(w, pk, idx, i, i + 2 * std::min((n - i) / 2, room), before, bad);
        if (i == n) break;
        const unsigned c = idx[i++];
        const uint64_t e = w.entry[c];
        bad |= before & e;
        before = w.taken[c];
        if (!(e & kSpecial))
            put(e & kBitsMask, static_cast<unsigned>(e & kLenMask));
        else if (w.zeros[c])
            for (unsigned left = w.bits[c]; left; left -= std::min(left, 56u)) put(0, std::min(left, 56u));
        else
            PutLong(*t.x, c, w.bits[c], put);
    }
    pc.tail = static_cast<uint8_t>(pk.acc >> 56);
    pc.sound = bad == 0;
}

// Piece k only looked at: its bits and marks added up, its codes checked.
HOT_LOOP void CheckPiece(const FrozenTask& t, size_t k) {
    const ExpandWork& w = *t.w;
    ExpandPiece& pc = t.w->pieces[k];
    const size_t from = k * kCodesPerPiece, n = std::min(t.codes - from, kCodesPerPiece);
    uint16_t idx[kCodesPerPiece];
    pc.anyChar = ToIndices(t.p + 2 * from, n, t.amount, idx);
    uint64_t before = w.taken[IndexOf(from ? CodeAt(t.p, from - 1, t.amount) : t.before)], bad = 0, sum = 0;
    for (size_t i = 0; i < n; ++i) {
        bad |= before & w.measure[idx[i]];
        before = w.taken[idx[i]];
        sum += w.sum[idx[i]];
    }
    pc.sum = sum;
    pc.sound = bad == 0;
}

// Only looked at, on the workers: what the pieces add up to, up to the
// first end-of-text mark, which the calling thread finds in its piece.
void CheckFrozenOnWorkers(ExpandRun& r, ExpandWork& w, const uint8_t* p, size_t codes, uint8_t amount,
                          uint16_t before) {
    const size_t pieces = (codes + kCodesPerPiece - 1) / kCodesPerPiece;
    FrozenTask t{&r.x, &w, p, codes, amount, before, 0, 0, nullptr};
    RunOnWorkers(
        pieces,
        [](void* context, size_t i) { CheckPiece(*static_cast<const FrozenTask*>(context), i); },
        &t);
    for (size_t k = 0; k < pieces; ++k) {
        const ExpandPiece& pc = w.pieces[k];
        const size_t from = k * kCodesPerPiece, n = std::min(codes - from, kCodesPerPiece);
        if ((pc.sum >> 32) && !r.stopped) {
            ExpandFrozenHere(r, w, p + 2 * from, n, amount, from ? CodeAt(p, from - 1, amount) : before);
            continue;
        }
        if (!r.stopped) r.bits.Skip(static_cast<uint32_t>(pc.sum));
        r.codes += n;
        r.sound = r.sound && pc.sound;
        r.anyChar = r.anyChar || pc.anyChar;
    }
}

// codes codes at p with a frozen table, before being the code before them.
void ExpandFrozen(ExpandRun& r, const uint8_t* p, size_t codes, uint8_t amount, uint16_t before) {
    ExpandWork& w = *r.work;
    if (r.alone || WorkerCount() == 1 || r.stopped || (r.bits.Out() && !r.bits.HasRegions()))
        return ExpandFrozenHere(r, w, p, codes, amount, before);
    if (!r.bits.Out()) return CheckFrozenOnWorkers(r, w, p, codes, amount, before);
    const size_t pieces = (codes + kCodesPerPiece - 1) / kCodesPerPiece;
    FrozenTask t{&r.x, &w, p, codes, amount, before, 0, 0, nullptr};
    size_t k = 0;
    while (k < pieces && !r.stopped) {
        uint8_t carry = 0;
        unsigned carried = 0;
        t.region = r.bits.TakeRegion(carry, carried);
        t.first = k;
        t.carried = carried;
        for (size_t j = k; j < pieces; ++j) w.pieces[j].end.store(kEndUnknown, std::memory_order_relaxed);
        RunOnWorkers(
            pieces - k,
            [](void* context, size_t i) {
                const auto& t = *static_cast<const FrozenTask*>(context);
                PieceTask(t, t.first + i);
            },
            &t);
        uint64_t at = carried;
        for (; k < pieces && w.pieces[k].end.load(std::memory_order_relaxed) != kLeft; ++k) {
            const ExpandPiece& pc = w.pieces[k];
            at = pc.end.load(std::memory_order_relaxed);
            r.codes += std::min(codes - k * kCodesPerPiece, kCodesPerPiece);
            r.sound = r.sound && pc.sound;
            r.anyChar = r.anyChar || pc.anyChar;
            if (pc.start / 8 < at / 8) {
                t.region[pc.start / 8] |= carry;
                carry = pc.tail;
            } else {
                carry |= pc.tail;
            }
        }
        r.bits.GiveRegion(at / 8, carry, static_cast<unsigned>(at % 8));
        // An end-of-text mark, or long runs better counted than made: the
        // calling thread on its own, for as many pieces as the round found
        // so.
        for (; k < pieces && w.pieces[k].alone && !r.stopped; ++k) {
            const size_t from = k * kCodesPerPiece;
            ExpandFrozenHere(r, w, p + 2 * from, std::min(codes - from, kCodesPerPiece), amount,
                             from ? CodeAt(p, from - 1, amount) : before);
        }
    }
    // After an end-of-text mark only the check goes on.
    if (k < pieces) {
        const size_t from = k * kCodesPerPiece;
        ExpandFrozenHere(r, w, p + 2 * from, codes - from, amount, CodeAt(p, from - 1, amount));
    }
}

}  // namespace

// Bytes still to come from which a frozen table is expanded by its own
// ways (a test may move it).
constexpr uint64_t kFrozenWorth = 64 << 10;
uint64_t g_frozenWorth = kFrozenWorth;

// A context's decryption tables.  The work space of a frozen table (and,
// with the helpers, of the output's regions) is made when first needed;
// without memory for it a frozen table is expanded code by code.
struct FusedContext::Decryption {
    Expander expander;
    ExpandWork* work = nullptr;
    ~Decryption() { delete work; }
};

void FusedContext::Release::operator()(Decryption* d) const { delete d; }

void SetFusedFrozenFrom(uint64_t bytes) { g_frozenWorth = bytes; }

int16_t FusedDecrypt(FusedContext& context, files::File& in, files::File* out, uint16_t keySum,
                     const ProgressDisplay* display, bool& sound) {
    sound = false;
    const uint8_t amount = ShiftAmount(keySum);
    const bool alone = context.Alone();
    if (!alone) files::StartReadAhead(in);
    if (out) {
        if (!alone) files::StartWriteBehind(*out);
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
    InitExpander(x);
    // Regions only where the helpers write into them; alone, the bits go
    // through the file's own buffer.
    if (!alone && !tables.work) tables.work = new (std::nothrow) ExpandWork;
    uint8_t* const region0 = out && !alone && tables.work ? tables.work->region[0] : nullptr;
    BitWriter bits(out, region0, region0 ? tables.work->region[1] : nullptr);
    ExpandRun r{x, bits, nullptr, alone};
    const uint64_t total = files::FileSize(in) * in.recordSize;  // 0: not known
    Progress progress(display, Direction::Decrypt, total);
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
    // The frozen table's own ways cost what some thousands of codes cost
    // one by one: not for the end of a short file.
    auto frozenWorth = [&](size_t i) {
        if (x.full && !prepared && (total == 0 || total - std::min(total, done + i) >= g_frozenWorth)) prepare();
        return frozen;
    };
    auto one = [&](uint16_t code) {
        if (frozen) {
            const uint8_t raw[2] = {static_cast<uint8_t>(code + amount), static_cast<uint8_t>((code >> 8) + amount)};
            ExpandFrozen(r, raw, 1, amount, previous);
        } else {
            Spell(x);
            ExpandCode(r, static_cast<int16_t>(code));
        }
        previous = code;
    };
    for (; avail != 0; p = files::Buffered(in, avail)) {
        size_t i = 0;
        if (low >= 0) {
            frozenWorth(0);
            one(static_cast<uint16_t>(low | static_cast<uint8_t>(p[0] - amount) << 8));
            low = -1;
            i = 1;
        }
        while (i + 2 <= avail && !frozenWorth(i)) {
            const size_t codes = (avail - i) / 2;
            size_t taken = out ? GrowShort<true>(r, p + i, codes, amount) : GrowShort<false>(r, p + i, codes, amount);
            if (taken == 0) {
                one(CodeAt(p + i, 0, amount));
                taken = 1;
            }
            i += 2 * taken;
            previous = CodeAt(p + i - 2, 0, amount);
        }
        if (frozen && i + 2 <= avail) {
            // In blocks the piece table holds, whatever a read hands over.
            for (size_t codes = (avail - i) / 2; codes != 0;) {
                const size_t piece = std::min(codes, kMostPieces * kCodesPerPiece);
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
