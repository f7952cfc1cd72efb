#include "progress/FernKernel.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace progress::fern {

Scale ScaleFor(int maxX, int maxY) {
    return {static_cast<double>(maxX / 2), static_cast<double>((maxY - 24) / 2), maxX, maxY, maxX + 0.5, maxY + 0.5};
}

namespace {

// Bounds of a value computed in floating point.  Rounding to nearest keeps
// every order, so the sum of values within bounds, or their product with a
// constant, lies within the same operation done on the bounds.
struct Bounds {
    double lo, hi;
};
constexpr Bounds Times(double k, Bounds v) { return k >= 0 ? Bounds{k * v.lo, k * v.hi} : Bounds{k * v.hi, k * v.lo}; }
constexpr Bounds Plus(Bounds u, Bounds v) { return {u.lo + v.lo, u.hi + v.hi}; }
constexpr Bounds Plus(Bounds u, double k) { return {u.lo + k, u.hi + k}; }
constexpr Bounds Minus(double k, Bounds v) { return {k - v.hi, k - v.lo}; }
constexpr bool Within(Bounds v, Bounds in) { return v.lo >= in.lo && v.hi <= in.hi; }

// A region that every map takes into itself, computed as the steps compute
// it: a lane that starts in it stays in it for good.
constexpr Bounds kRegionX{-4, 4}, kRegionY{-1, 12};
constexpr bool MapsKeepTheRegion() {
    for (const Map& m : kMaps) {
        Bounds x = Plus(Plus(Times(m.a, kRegionX), Times(m.b, kRegionY)), m.e);
        Bounds y = Plus(Plus(Times(m.c, kRegionX), Times(m.d, kRegionY)), m.f);
        if (!Within(x, kRegionX) || !Within(y, kRegionY)) return false;
    }
    return true;
}
static_assert(MapsKeepTheRegion());

// The lanes add e as the constant +0 (adding -0 would keep a -0).
constexpr bool NoMapMovesX() {
    for (const Map& m : kMaps)
        if (std::bit_cast<uint64_t>(m.e) != 0) return false;
    return true;
}
static_assert(NoMapMovesX());

bool InRegion(const Run& r) {
    return r.x >= kRegionX.lo && r.x <= kRegionX.hi && r.y >= kRegionY.lo && r.y <= kRegionY.hi;
}

// Where the region's points land on a screen.  fits: every one of them is
// a pixel on the screen whose rounding RoundPlain gets right.
struct Landing {
    bool fits;
    int rowLo, rowHi, colLo, colHi;
};
Landing LandingOf(const Scale& s) {
    Bounds vx = Plus(Times(0.12, Times(s.halfX, Plus(kRegionX, 8))), kRegionX);
    Bounds vy = Plus(Times(0.1, Times(s.halfY, Minus(15, kRegionY))), kRegionY);
    bool fits = Plain(vx.lo, s.limitX) && Plain(vx.hi, s.limitX) && Plain(vy.lo, s.limitY) && Plain(vy.hi, s.limitY);
    if (!fits) return {false, 0, 0, 0, 0};
    return {true, static_cast<int>(RoundPlain(vy.lo)), static_cast<int>(RoundPlain(vy.hi)),
            static_cast<int>(RoundPlain(vx.lo)), static_cast<int>(RoundPlain(vx.hi))};
}

// A step's pixels are stored a few steps later: stored at once, their
// addresses, known late, would hold up the loads that follow them.
class PixelRing {
public:
    explicit PixelRing(uint8_t* pixels) : pixels_(pixels) {}
    // Where step i's pixel indices go, once those of step i - kDepth are stored.
    uint32_t* Slot(uint64_t i) {
        uint32_t* slot = slots_[i % kDepth];
        if (i >= kDepth) Store(slot);
        return slot;
    }
    // The last steps' pixels, after count steps.
    void Drain(uint64_t count) {
        for (uint64_t i = count > kDepth ? count - kDepth : 0; i < count; ++i) Store(slots_[i % kDepth]);
    }

private:
    static constexpr uint64_t kDepth = 3;
    void Store(const uint32_t* slot) {
        asm volatile("" : "+m"(slots_));  // read back from memory, not kept in registers
        for (int k = 0; k < kLanes; ++k) pixels_[slot[k]] = 0xFF;
    }
    uint8_t* pixels_;
    alignas(16) uint32_t slots_[kDepth][kLanes];
};

// The same steps as Iterate, lane after lane within each step so that the
// lanes' work overlaps.
template <bool Plot>
void AdvancePortable(Run (&lanes)[kLanes], uint64_t count, const Scale& s, uint8_t* pixels, size_t width) {
    Run r[kLanes];
    std::copy(std::begin(lanes), std::end(lanes), r);
    PixelRing ring(pixels);
    for (uint64_t i = 0; i < count; ++i) {
        uint32_t* slot = Plot ? ring.Slot(i) : nullptr;
        for (int k = 0; k < kLanes; ++k) {
            Run& lane = r[k];
            Step(lane);
            if constexpr (Plot) {
                slot[k] = static_cast<uint32_t>(static_cast<size_t>(RoundPlain(PixelRow(lane.y, s))) * width +
                                                static_cast<size_t>(RoundPlain(PixelColumn(lane.x, s))));
            }
        }
    }
    if constexpr (Plot) ring.Drain(count);
    std::copy(std::begin(r), std::end(r), lanes);
}

#if defined(__x86_64__)
// Four lanes to a vector.  Every operation is the scalar one on each
// element (no fused multiply-add: the target has none), so the points are
// those of Step.
template <bool Plot>
__attribute__((target("avx2"))) void AdvanceAvx2(Run (&lanes)[kLanes], uint64_t count, const Scale& sc,
                                                 uint8_t* pixels, size_t width) {
    constexpr int G = kLanes / 4;
    static_assert(G * 4 == kLanes);
    // Each state twice, in the two halves of its lane's 64 bits, with the
    // top bit flipped: then a signed comparison orders the states as
    // unsigned ones do, and the generator's step is the same (2^31 times
    // the odd factor is 2^31 again, mod 2^32).
    const __m256i flip = _mm256_set1_epi32(INT32_MIN);
    const __m256i factor = _mm256_set1_epi32(static_cast<int32_t>(platform::kRandomFactor));
    const __m256i increment = _mm256_set1_epi32(static_cast<int32_t>(platform::kRandomIncrement));
    const __m256i t1 = _mm256_set1_epi32(static_cast<int32_t>(kThreshold1 ^ 0x80000000u));
    const __m256i t2 = _mm256_set1_epi32(static_cast<int32_t>(kThreshold2 ^ 0x80000000u));
    const __m256i t3 = _mm256_set1_epi32(static_cast<int32_t>(kThreshold3 ^ 0x80000000u));
    // The three threshold masks add up to -j; map j's coefficient stands at
    // place -j mod 4 of a table, so 2 x (-j) and 2 x (-j) + 1 pick its two
    // halves.
    const __m256i halves = _mm256_setr_epi32(0, 1, 0, 1, 0, 1, 0, 1);
#define FERN_TABLE(field) \
    _mm256_castpd_ps(_mm256_setr_pd(kMaps[0].field, kMaps[3].field, kMaps[2].field, kMaps[1].field))
    const __m256 ta = FERN_TABLE(a), tb = FERN_TABLE(b), tc = FERN_TABLE(c), td = FERN_TABLE(d), tf = FERN_TABLE(f);
#undef FERN_TABLE
    const __m256d zero = _mm256_setzero_pd(), eight = _mm256_set1_pd(8), fifteen = _mm256_set1_pd(15);
    const __m256d halfX = _mm256_set1_pd(sc.halfX), halfY = _mm256_set1_pd(sc.halfY);
    const __m256d k012 = _mm256_set1_pd(0.12), k01 = _mm256_set1_pd(0.1), half = _mm256_set1_pd(0.5);
    const __m128i stride = _mm_set1_epi32(static_cast<int32_t>(width));

    __m256i s[G];
    __m256d x[G], y[G];
    for (int g = 0; g < G; ++g) {
        const Run* l = lanes + 4 * g;
        s[g] = _mm256_xor_si256(
            _mm256_setr_epi32(static_cast<int32_t>(l[0].state), static_cast<int32_t>(l[0].state),
                              static_cast<int32_t>(l[1].state), static_cast<int32_t>(l[1].state),
                              static_cast<int32_t>(l[2].state), static_cast<int32_t>(l[2].state),
                              static_cast<int32_t>(l[3].state), static_cast<int32_t>(l[3].state)),
            flip);
        x[g] = _mm256_setr_pd(l[0].x, l[1].x, l[2].x, l[3].x);
        y[g] = _mm256_setr_pd(l[0].y, l[1].y, l[2].y, l[3].y);
    }
    PixelRing ring(pixels);
    for (uint64_t i = 0; i < count; ++i) {
        uint32_t* slot = Plot ? ring.Slot(i) : nullptr;
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) {
            s[g] = _mm256_add_epi32(_mm256_mullo_epi32(s[g], factor), increment);
            __m256i negJ = _mm256_add_epi32(_mm256_add_epi32(_mm256_cmpgt_epi32(s[g], t1), _mm256_cmpgt_epi32(s[g], t2)),
                                            _mm256_cmpgt_epi32(s[g], t3));
            __m256i pick = _mm256_add_epi32(_mm256_add_epi32(negJ, negJ), halves);
            __m256d a = _mm256_castps_pd(_mm256_permutevar8x32_ps(ta, pick));
            __m256d b = _mm256_castps_pd(_mm256_permutevar8x32_ps(tb, pick));
            __m256d c = _mm256_castps_pd(_mm256_permutevar8x32_ps(tc, pick));
            __m256d d = _mm256_castps_pd(_mm256_permutevar8x32_ps(td, pick));
            __m256d f = _mm256_castps_pd(_mm256_permutevar8x32_ps(tf, pick));
            __m256d nx = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(a, x[g]), _mm256_mul_pd(b, y[g])), zero);
            __m256d ny = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(c, x[g]), _mm256_mul_pd(d, y[g])), f);
            x[g] = nx;
            y[g] = ny;
            if constexpr (Plot) {
                __m256d vx = _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(_mm256_add_pd(nx, eight), halfX), k012), nx);
                __m256d vy = _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(_mm256_sub_pd(fifteen, ny), halfY), k01), ny);
                __m128i px = _mm256_cvttpd_epi32(_mm256_add_pd(vx, half));
                __m128i py = _mm256_cvttpd_epi32(_mm256_add_pd(vy, half));
                _mm_store_si128(reinterpret_cast<__m128i*>(slot + 4 * g), _mm_add_epi32(_mm_mullo_epi32(py, stride), px));
            }
        }
    }
    if constexpr (Plot) ring.Drain(count);
    for (int g = 0; g < G; ++g) {
        alignas(32) uint32_t states[8];
        alignas(32) double xs[4], ys[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(states), _mm256_xor_si256(s[g], flip));
        _mm256_store_pd(xs, x[g]);
        _mm256_store_pd(ys, y[g]);
        for (int k = 0; k < 4; ++k) lanes[4 * g + k] = {states[2 * k], xs[k], ys[k]};
    }
}

bool HasAvx2() { return __builtin_cpu_supports("avx2"); }
#endif

std::atomic<bool> portableForTests{false};

template <bool Plot>
void AdvanceBest(Run (&lanes)[kLanes], uint64_t count, const Scale& s, uint8_t* pixels, size_t width) {
#if defined(__x86_64__)
    static const bool avx2 = HasAvx2();
    if (avx2 && !portableForTests.load(std::memory_order_relaxed)) return AdvanceAvx2<Plot>(lanes, count, s, pixels, width);
#endif
    AdvancePortable<Plot>(lanes, count, s, pixels, width);
}

// Eight bytes of 0 or FFh as eight bits, the first byte the lowest.
inline uint64_t ByteBits(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return ((v & 0x8080808080808080u) * 0x0002040810204081u) >> 56;
}

}  // namespace

bool Lanes::Advance(Run (&lanes)[kLanes], uint64_t count, const Scale& scale, bool plot) {
    if (!plot) {
        AdvanceBest<false>(lanes, count, scale, nullptr, 0);
        return true;
    }
    Landing landing = LandingOf(scale);
    if (!landing.fits || !std::all_of(std::begin(lanes), std::end(lanes), InRegion)) return false;
    auto width = static_cast<size_t>(scale.maxX) + 1, height = static_cast<size_t>(scale.maxY) + 1;
    if (width != width_ || height != height_) {
        // Whole words of the mask, so that the sweep never runs past the end.
        size_t bytes = (width * height + 63) / 64 * 64;
        pixels_ = std::make_unique<uint8_t[]>(bytes);  // zeroed
        width_ = width;
        height_ = height;
        rowLo_ = 1;
        rowHi_ = 0;
    }
    if (rowLo_ > rowHi_) {
        rowLo_ = landing.rowLo;
        rowHi_ = landing.rowHi;
        colLo_ = landing.colLo;
        colHi_ = landing.colHi;
    } else {
        rowLo_ = std::min(rowLo_, landing.rowLo);
        rowHi_ = std::max(rowHi_, landing.rowHi);
        colLo_ = std::min(colLo_, landing.colLo);
        colHi_ = std::max(colHi_, landing.colHi);
    }
    AdvanceBest<true>(lanes, count, scale, pixels_.get(), width_);
    return true;
}

template <bool Keep>
void Lanes::Sweep(uint64_t* mask) {
    for (int row = rowLo_; row <= rowHi_; ++row) {
        size_t first = (static_cast<size_t>(row) * width_ + static_cast<size_t>(colLo_)) / 64;
        size_t last = (static_cast<size_t>(row) * width_ + static_cast<size_t>(colHi_)) / 64;
        for (size_t w = first; w <= last; ++w) {
            uint8_t* p = pixels_.get() + 64 * w;
            if constexpr (Keep) {
                uint64_t bits = 0;
                for (int k = 0; k < 8; ++k) bits |= ByteBits(p + 8 * k) << (8 * k);
                mask[w] |= bits;
            }
            std::memset(p, 0, 64);
        }
    }
    rowLo_ = 1;
    rowHi_ = 0;
}

void Lanes::MoveInto(uint64_t* mask) { Sweep<true>(mask); }
void Lanes::Forget() { Sweep<false>(nullptr); }

void Lanes::UseForTests(Kind kind) { portableForTests.store(kind == Kind::Portable, std::memory_order_relaxed); }

}  // namespace progress::fern
