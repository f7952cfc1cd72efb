#include "progress/Fern.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/Graphics.h"
#include "platform/Runtime.h"
#include "platform/Threads.h"

namespace progress::fern {
namespace {
namespace gfx = platform::graphics;

// The published coefficients, in the order the maps are tried: the stem,
// the two leaflets and the main map.
struct Map {
    double a, b, c, d, e, f;
};
constexpr Map kMaps[4] = {
    {0.00, 0.00, 0.00, 0.16, 0.00, 0.00},
    {0.20, -0.26, 0.23, 0.22, 0.00, 1.60},
    {-0.15, 0.28, 0.26, 0.24, 0.00, 0.44},
    {0.85, 0.04, -0.04, 0.85, 0.00, 1.60},
};
constexpr double kProbability[4] = {0.01, 0.07, 0.07, 0.85};

// Map j is taken while the running sum of probabilities is below the drawn
// real r = state / 2^32, so r <= sum(j) chooses j; with r a multiple of
// 2^-32 that is state <= floor(sum(j) x 2^32).
constexpr uint32_t Threshold(int j) {
    double sum = 0;
    for (int k = 0; k <= j; ++k) sum += kProbability[k];
    return static_cast<uint32_t>(sum * 0x1p32);
}
constexpr uint32_t kThreshold1 = Threshold(0), kThreshold2 = Threshold(1), kThreshold3 = Threshold(2);

// Nearest whole number, halves away from zero; exact for the sizes here
// (v minus its truncation is exact).
inline int64_t Round(double v) {
    auto t = static_cast<int64_t>(v);
    double rest = v - static_cast<double>(t);
    return t + (rest >= 0.5) - (rest <= -0.5);
}

struct Scale {
    double halfX, halfY;
    int maxX, maxY;
    double limitX, limitY;  // maxX + 0.5, maxY + 0.5
};

Scale ScreenScale() {
    int maxX = gfx::GetMaxX(), maxY = gfx::GetMaxY();
    return {static_cast<double>(maxX / 2), static_cast<double>((maxY - 24) / 2), maxX, maxY, maxX + 0.5,
            maxY + 0.5};
}

// For 1 <= v the nearest whole number, halves up, is the truncation of
// v + 0.5 even where that sum is rounded (it never crosses a whole number);
// the figure's pixels always lie there, the exact rounding takes the rest.
inline bool Plain(double v, double limit) { return v >= 1.0 && v < limit; }
inline int64_t RoundPlain(double v) { return static_cast<int64_t>(v + 0.5); }

// count points from (x, y) with the generator at state; sink(px, py) for
// each, or nothing when Sink is Skip.
struct Skip {
    void operator()(int64_t, int64_t) const {}
};
template <class Sink>
void Iterate(uint32_t& state, double& x, double& y, uint64_t count, const Scale& scale, Sink&& sink) {
    uint32_t s = state;
    double px = x, py = y;
    for (uint64_t i = 0; i < count; ++i) {
        s = platform::NextRandomState(s);
        int j = (s > kThreshold1) + (s > kThreshold2) + (s > kThreshold3);
        const Map& m = kMaps[j];
        double nx = m.a * px + m.b * py + m.e;
        double ny = m.c * px + m.d * py + m.f;
        px = nx;
        py = ny;
        double vx = (px + 8) * scale.halfX * 0.12 + px;
        double vy = (15 - py) * scale.halfY * 0.1 + py;
        if (Plain(vx, scale.limitX) && Plain(vy, scale.limitY)) [[likely]]
            sink(RoundPlain(vx), RoundPlain(vy));
        else
            sink(Round(vx), Round(vy));
    }
    state = s;
    x = px;
    y = py;
}

struct MaskSink {
    uint64_t* mask;
    const Scale& scale;
    void operator()(int64_t px, int64_t py) const {
        if (static_cast<uint64_t>(px) > static_cast<uint64_t>(scale.maxX) ||
            static_cast<uint64_t>(py) > static_cast<uint64_t>(scale.maxY))
            return;
        auto i = static_cast<uint64_t>(py) * static_cast<uint64_t>(scale.maxX + 1) + static_cast<uint64_t>(px);
        mask[i / 64] |= uint64_t{1} << (i % 64);
    }
};

struct Batch {
    uint32_t startState = 0;  // before the batch's first draw
    uint64_t count = 0;
    uint8_t colour = 0;
    bool startKnown = false;  // (x0, y0) is the true starting point
    double x0 = 0, y0 = 0;
    Scale scale{};
    // Filled in by whoever computes it.
    double guessX = 0, guessY = 0;  // where the lead-in put the start
    double endX = 0, endY = 0;
    std::vector<uint64_t> mask;
    bool taken = false;  // under the lock
    std::atomic<bool> done{false};
};

void Compute(Batch& b, uint32_t warmUp) {
    std::fill(b.mask.begin(), b.mask.end(), 0);
    uint32_t state = b.startState;
    double x = b.x0, y = b.y0;
    if (!b.startKnown) {
        // The draws just before the batch, from anywhere.
        state = platform::JumpRandomState(b.startState, (uint64_t{1} << 32) - warmUp);
        x = y = 0;
        Iterate(state, x, y, warmUp, b.scale, Skip{});
    }
    b.guessX = x;
    b.guessY = y;
    Iterate(state, x, y, b.count, b.scale, MaskSink{b.mask.data(), b.scale});
    b.endX = x;
    b.endY = y;
}

bool Same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

constexpr uint64_t kFirstBatch = 4096;
// Fewer points than this, with nothing under way, are drawn at once.
constexpr uint64_t kInlineMost = 16384;

struct PlotterState {
    double x = 0, y = 0;  // the current point, as far as batches are on the screen
    // Points asked for but not yet in a batch: one run of the sequence.
    uint64_t pendingCount = 0;
    uint8_t pendingColour = 0;
    uint32_t pendingStart = 0, pendingEnd = 0;
    std::deque<std::unique_ptr<Batch>> inFlight;  // in the order of the sequence
    // Batches done with, kept for the next ones: their masks are allocated
    // and freed on this thread only, never by a helper.
    std::vector<std::unique_ptr<Batch>> spare;
    uint32_t warmUp = 512;
    uint64_t batch = uint64_t{1} << 20;
    // Batches start small and double up to batch, so that a figure shows
    // growing from its first points on.
    uint64_t nextBatch = kFirstBatch;
    // Shared with the helpers.
    std::mutex lock;
    std::condition_variable work, finished;
    std::deque<Batch*> todo;
    size_t threads = 0;
    bool started = false;
};

PlotterState& S() {
    static PlotterState* state = new PlotterState;  // helpers may outlive main
    return *state;
}

constexpr size_t kMostThreads = 64;
constexpr size_t kBatchesPerThread = 4;

void HelperLoop(PlotterState* s) {
    platform::GiveWayToTheMainWork();
    for (;;) {
        Batch* b;
        uint32_t warmUp;
        {
            std::unique_lock<std::mutex> hold(s->lock);
            s->work.wait(hold, [&] { return !s->todo.empty(); });
            b = s->todo.front();
            s->todo.pop_front();
            b->taken = true;
            warmUp = s->warmUp;
        }
        Compute(*b, warmUp);
        {
            std::lock_guard<std::mutex> hold(s->lock);
            b->done.store(true, std::memory_order_release);
        }
        s->finished.notify_all();
    }
}

void StartHelpers(PlotterState& s) {
    if (s.started) return;
    s.started = true;
    size_t cores = platform::UsableCores();
    size_t want = cores > 1 ? std::min(cores - 1, kMostThreads) : 0;
    for (; s.threads < want; ++s.threads) {
        try {
            platform::StartHelperThread(HelperLoop, &s).detach();
        } catch (const std::system_error&) {
            break;  // fewer helpers; the main thread does the rest
        }
    }
}

void Recycle(PlotterState& s) {
    s.spare.push_back(std::move(s.inFlight.front()));
    s.inFlight.pop_front();
}

// The oldest batch goes onto the screen, computed here if no helper has it.
void CommitFront(PlotterState& s) {
    Batch& b = *s.inFlight.front();
    bool mine = false;
    {
        std::unique_lock<std::mutex> hold(s.lock);
        if (!b.taken) {
            s.todo.erase(std::find(s.todo.begin(), s.todo.end(), &b));
            b.taken = mine = true;
        } else {
            s.finished.wait(hold, [&] { return b.done.load(std::memory_order_acquire); });
        }
    }
    if (mine || !(b.startKnown || (Same(b.guessX, s.x) && Same(b.guessY, s.y)))) {
        b.startKnown = true;
        b.x0 = s.x;
        b.y0 = s.y;
        Compute(b, 0);
    }
    gfx::PutPixelMask(b.mask.data(), b.colour);
    s.x = b.endX;
    s.y = b.endY;
    Recycle(s);
}

// Batches that are done go onto the screen, in order.
void CommitFinished(PlotterState& s) {
    while (!s.inFlight.empty() && s.inFlight.front()->done.load(std::memory_order_acquire)) CommitFront(s);
}

void Dispatch(PlotterState& s, uint32_t startState, uint64_t count, uint8_t colour) {
    Scale scale = ScreenScale();
    StartHelpers(s);
    if (s.threads == 0 || (s.inFlight.empty() && count <= std::min<uint64_t>(kInlineMost, s.batch / 4))) {
        // Small, or nobody to share with: straight onto the screen.
        uint32_t state = startState;
        Iterate(state, s.x, s.y, count, scale,
                [colour](int64_t px, int64_t py) {
                    gfx::PutPixel(static_cast<int>(px), static_cast<int>(py), colour);
                });
        return;
    }
    std::unique_ptr<Batch> b;
    if (s.spare.empty()) {
        b = std::make_unique<Batch>();
        b->mask.resize(gfx::kMaskWords);
    } else {
        b = std::move(s.spare.back());
        s.spare.pop_back();
    }
    b->taken = false;
    b->done.store(false, std::memory_order_relaxed);
    b->startState = startState;
    b->count = count;
    b->colour = colour;
    b->scale = scale;
    b->startKnown = s.inFlight.empty();
    b->x0 = s.x;
    b->y0 = s.y;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        s.todo.push_back(b.get());
    }
    s.inFlight.push_back(std::move(b));
    s.work.notify_one();
    while (s.inFlight.size() > s.threads * kBatchesPerThread) CommitFront(s);
}

void FlushPending(PlotterState& s) {
    if (s.pendingCount == 0) return;
    Dispatch(s, s.pendingStart, s.pendingCount, s.pendingColour);
    s.pendingCount = 0;
}

}  // namespace

void Plot(uint64_t count, uint8_t colour) {
    PlotterState& s = S();
    CommitFinished(s);
    if (count == 0) return;
    uint32_t state = platform::RandomState();
    // A run continues only where the last one left the generator.
    if (s.pendingCount && (colour != s.pendingColour || state != s.pendingEnd)) FlushPending(s);
    if (s.pendingCount == 0) {
        s.pendingStart = state;
        s.pendingColour = colour;
    }
    s.pendingCount += count;
    s.pendingEnd = platform::JumpRandomState(state, count);
    platform::SetRandomState(s.pendingEnd);
    for (;;) {
        uint64_t size = std::min(s.nextBatch, s.batch);
        if (s.pendingCount < size) break;
        Dispatch(s, s.pendingStart, size, colour);
        s.pendingStart = platform::JumpRandomState(s.pendingStart, size);
        s.pendingCount -= size;
        s.nextBatch = std::min(2 * size, s.batch);
    }
}

void DrawFernPoints(int32_t n) {
    if (n >= 1) Plot(static_cast<uint64_t>(n), kDrawColour);
}

void EraseFernPoints(int32_t n) {
    if (n >= 1) Plot(static_cast<uint64_t>(n), kEraseColour);
}

void Sync() {
    PlotterState& s = S();
    FlushPending(s);
    while (!s.inFlight.empty()) CommitFront(s);
    s.nextBatch = kFirstBatch;
}

double CurrentX() { return S().x; }
double CurrentY() { return S().y; }

void Reset() {
    PlotterState& s = S();
    // Batches still out belong to an earlier run; wait for them, drop them.
    s.pendingCount = 0;
    while (!s.inFlight.empty()) {
        Batch& b = *s.inFlight.front();
        {
            std::unique_lock<std::mutex> hold(s.lock);
            if (!b.taken)
                s.todo.erase(std::find(s.todo.begin(), s.todo.end(), &b));
            else
                s.finished.wait(hold, [&] { return b.done.load(std::memory_order_acquire); });
        }
        Recycle(s);
    }
    s.x = s.y = 0;
}

void SetBatchingForTests(uint32_t warmUp, uint64_t batch) {
    PlotterState& s = S();
    Sync();
    std::lock_guard<std::mutex> hold(s.lock);
    s.warmUp = warmUp;
    s.batch = batch;
}

}  // namespace progress::fern
