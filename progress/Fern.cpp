#include "progress/Fern.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Graphics.h"
#include "platform/Runtime.h"
#include "platform/Threads.h"
#include "progress/FernKernel.h"

namespace progress::fern {
namespace {
namespace gfx = platform::graphics;

Scale ScreenScale() { return ScaleFor(gfx::GetMaxX(), gfx::GetMaxY()); }

// A cache line of its own: a helper writes it while the plotter reads the
// batches beside it.
struct alignas(64) Batch {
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
    size_t firstWord = 0, endWord = 0;  // the words of mask that may be set
    bool here = false;   // never queued: the plotter computes it
    bool taken = false;  // under the lock
    std::atomic<bool> done{false};
};

bool Same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool SamePoint(const Run& a, const Run& b) { return Same(a.x, b.x) && Same(a.y, b.y); }

// The state count draws before state.
uint32_t Before(uint32_t state, uint64_t count) {
    return platform::JumpRandomState(state, (uint64_t{1} << 32) - count % (uint64_t{1} << 32));
}

// Fewer points than this to a lane, and one point after another is faster.
constexpr uint64_t kLeastLaneSteps = 256;

// The batch's points as stretches side by side, each starting from a point
// found by running the maps over the draws before it and checked against
// where the stretch before it ended.  False when that did not work out;
// then nothing is in the mask.
bool ComputeSideBySide(Batch& b, uint32_t warmUp, Lanes& lanes) {
    uint64_t n = b.count / kLanes;
    if (n < kLeastLaneSteps) return false;
    Run lane[kLanes];
    for (int k = 0; k < kLanes; ++k)
        lane[k].state = Before(platform::JumpRandomState(b.startState, static_cast<uint64_t>(k) * n), warmUp);
    lanes.Advance(lane, warmUp, b.scale, false);
    if (b.startKnown) {
        lane[0].x = b.x0;
        lane[0].y = b.y0;
    }
    Run starts[kLanes];
    std::copy(std::begin(lane), std::end(lane), starts);
    if (!lanes.Advance(lane, n, b.scale, true)) return false;
    for (int k = 1; k < kLanes; ++k)
        if (!SamePoint(starts[k], lane[k - 1])) {
            lanes.Forget();
            return false;
        }
    Run last = lane[kLanes - 1];
    Iterate(last, b.count - n * kLanes, b.scale, MaskSink{b.mask.data(), b.scale});
    lanes.MoveInto(b.mask.data());
    b.guessX = starts[0].x;
    b.guessY = starts[0].y;
    b.endX = last.x;
    b.endY = last.y;
    return true;
}

// Where the set words of the batch's mask lie, so that putting it on the
// screen reads only those.
void FindSetWords(Batch& b) {
    auto set = [](uint64_t w) { return w != 0; };
    auto first = std::find_if(b.mask.begin(), b.mask.end(), set);
    auto last = std::find_if(b.mask.rbegin(), std::make_reverse_iterator(first), set);
    b.firstWord = static_cast<size_t>(first - b.mask.begin());
    b.endWord = static_cast<size_t>(last.base() - b.mask.begin());
}

void ComputeMask(Batch& b, uint32_t warmUp, Lanes& lanes) {
    std::fill(b.mask.begin(), b.mask.end(), 0);
    if (ComputeSideBySide(b, warmUp, lanes)) return;
    Run r{b.startState, b.x0, b.y0};
    if (!b.startKnown) {
        // The draws just before the batch, from anywhere.
        r = Run{Before(b.startState, warmUp), 0, 0};
        Iterate(r, warmUp, b.scale, Skip{});
    }
    b.guessX = r.x;
    b.guessY = r.y;
    Iterate(r, b.count, b.scale, MaskSink{b.mask.data(), b.scale});
    b.endX = r.x;
    b.endY = r.y;
}

void Compute(Batch& b, uint32_t warmUp, Lanes& lanes) {
    ComputeMask(b, warmUp, lanes);
    FindSetWords(b);
}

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
    // Batches a helper still works on that the plotter has computed itself
    // instead: spare once the helper is done with them.
    std::vector<std::unique_ptr<Batch>> abandoned;
    uint32_t warmUp = 512;
    uint64_t batch = uint64_t{1} << 19;
    // Batches start small and double up to batch, so that a figure shows
    // growing from its first points on.
    uint64_t nextBatch = kFirstBatch;
    // Shared with the helpers.
    std::mutex lock;
    std::condition_variable work, finished;
    std::deque<Batch*> todo;
    std::atomic<size_t> queued{0};      // todo.size(), for helpers looking out
    uint64_t queuedPoints = 0;          // in todo
    size_t sleeping = 0;                // helpers waiting for work
    size_t threads = 0;
    bool started = false;
    Lanes lanes;  // for the batches this thread computes itself
    // Pixels of batches done with, not yet on the screen: putting them on
    // the screen once for several batches costs as much as for one.
    std::vector<uint64_t> held = std::vector<uint64_t>(gfx::kMaskWords, 0);
    uint8_t heldColour = 0;
    size_t heldFirst = 0, heldEnd = 0;  // the words that may be set
    int heldBatches = 0;
};

PlotterState& S() {
    static PlotterState* state = new PlotterState;  // helpers may outlive main
    return *state;
}

std::atomic<bool> holdHelpersForTests{false};

constexpr size_t kMostThreads = 64;
constexpr size_t kBatchesPerThread = 4;

// A helper that has finished a batch looks out for the next one this long
// before it sleeps: then the plotter seldom has to wake one, a system call
// that can keep it waiting while every core is busy.
constexpr auto kLookOut = std::chrono::milliseconds(2);

void HelperLoop(PlotterState* s) {
    platform::GiveWayToTheMainWork();
    Lanes lanes;
    for (;;) {
        auto until = std::chrono::steady_clock::now() + kLookOut;
        while (s->queued.load(std::memory_order_relaxed) == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        Batch* b;
        uint32_t warmUp;
        bool more;
        {
            std::unique_lock<std::mutex> hold(s->lock);
            while (s->todo.empty()) {
                ++s->sleeping;
                s->work.wait(hold);
                --s->sleeping;
            }
            b = s->todo.front();
            s->todo.pop_front();
            s->queued.store(s->todo.size(), std::memory_order_relaxed);
            s->queuedPoints -= b->count;
            b->taken = true;
            warmUp = s->warmUp;
            more = !s->todo.empty() && s->sleeping > 0;
        }
        if (more) s->work.notify_one();  // a hand for the rest
        while (holdHelpersForTests.load(std::memory_order_relaxed))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Compute(*b, warmUp, lanes);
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
    auto run = [](void* state) { HelperLoop(static_cast<PlotterState*>(state)); };
    // Where no more threads can be made there are fewer helpers, or none:
    // the main thread computes the rest.
    for (; s.threads < want && platform::StartDetachedHelper(run, &s); ++s.threads) {
    }
}

void Recycle(PlotterState& s) {
    s.spare.push_back(std::move(s.inFlight.front()));
    s.inFlight.pop_front();
}

constexpr int kHoldMost = 8;

// The held pixels onto the screen.
void Release(PlotterState& s) {
    if (s.heldBatches == 0) return;
    gfx::PutPixelMask(s.held.data(), s.heldColour, s.heldFirst, s.heldEnd);
    std::fill(s.held.begin() + static_cast<ptrdiff_t>(s.heldFirst), s.held.begin() + static_cast<ptrdiff_t>(s.heldEnd), 0);
    s.heldBatches = 0;
}

void Hold(PlotterState& s, const Batch& b) {
    if (s.heldBatches > 0 && b.colour != s.heldColour) Release(s);
    if (b.firstWord < b.endWord) {
        if (s.heldBatches == 0) {
            s.heldFirst = b.firstWord;
            s.heldEnd = b.endWord;
        } else {
            s.heldFirst = std::min(s.heldFirst, b.firstWord);
            s.heldEnd = std::max(s.heldEnd, b.endWord);
        }
        for (size_t w = b.firstWord; w < b.endWord; ++w) s.held[w] |= b.mask[w];
    } else if (s.heldBatches == 0) {
        s.heldFirst = s.heldEnd = 0;
    }
    s.heldColour = b.colour;
    if (++s.heldBatches >= kHoldMost) Release(s);
}

// A batch no helper has taken: out of the queue, for this thread.
void Unqueue(PlotterState& s, Batch& b) {
    s.todo.erase(std::find(s.todo.begin(), s.todo.end(), &b));
    s.queued.store(s.todo.size(), std::memory_order_relaxed);
    s.queuedPoints -= b.count;
    b.taken = true;
}

// A batch to fill in: a spare one, one a helper has finished since it was
// abandoned, or a new one.
std::unique_ptr<Batch> NewBatch(PlotterState& s) {
    for (auto it = s.abandoned.begin(); it != s.abandoned.end();)
        if ((*it)->done.load(std::memory_order_acquire)) {
            s.spare.push_back(std::move(*it));
            it = s.abandoned.erase(it);
        } else {
            ++it;
        }
    if (s.spare.empty()) {
        auto b = std::make_unique<Batch>();
        b->mask.resize(gfx::kMaskWords);
        return b;
    }
    auto b = std::move(s.spare.back());
    s.spare.pop_back();
    return b;
}

// How long the plotter waits for a helper's batch before it computes the
// batch itself.  Helpers run only on cores nothing else wants, so while the
// machine is busy with other work one may sit on its batch for seconds; a
// helper that has its core needs a few nanoseconds per point.  Real time,
// not the program's clock: this is about the machine's cores.
std::chrono::microseconds Patience(uint64_t count) {
    return std::chrono::microseconds(2000 + count / 64);
}

// The front batch is left to its helper, which is still at it, and kept
// until the helper is done; in its place a batch for this thread.
void Abandon(PlotterState& s) {
    std::unique_ptr<Batch> mine = NewBatch(s);
    const Batch& b = *s.inFlight.front();
    mine->startState = b.startState;
    mine->count = b.count;
    mine->colour = b.colour;
    mine->scale = b.scale;
    mine->here = true;
    mine->taken = true;
    mine->done.store(false, std::memory_order_relaxed);
    s.abandoned.push_back(std::move(s.inFlight.front()));
    s.inFlight.front() = std::move(mine);
}

// The oldest batch goes onto the screen, computed here if no helper has it
// or its helper keeps it too long.
void CommitFront(PlotterState& s) {
    bool mine = s.inFlight.front()->here;
    if (!mine) {
        Batch& b = *s.inFlight.front();
        std::unique_lock<std::mutex> hold(s.lock);
        if (!b.taken) {
            Unqueue(s, b);
            mine = true;
        } else if (!s.finished.wait_for(hold, Patience(b.count),
                                        [&] { return b.done.load(std::memory_order_acquire); })) {
            hold.unlock();
            Abandon(s);
            mine = true;
        }
    }
    Batch& b = *s.inFlight.front();
    if (mine || !(b.startKnown || (Same(b.guessX, s.x) && Same(b.guessY, s.y)))) {
        b.startKnown = true;
        b.x0 = s.x;
        b.y0 = s.y;
        Compute(b, s.warmUp, s.lanes);
    }
    Hold(s, b);
    s.x = b.endX;
    s.y = b.endY;
    Recycle(s);
}

// Batches that are done go onto the screen, in order.
void CommitFinished(PlotterState& s) {
    while (!s.inFlight.empty() && s.inFlight.front()->done.load(std::memory_order_acquire)) CommitFront(s);
}


// Queued work that wakes a helper when every one of them sleeps.  Less is
// done where it is waited for, here: a wake-up is a system call that can
// keep this thread waiting while the other cores are busy.
constexpr uint64_t kWakeWork = uint64_t{1} << 18;

void Dispatch(PlotterState& s, uint32_t startState, uint64_t count, uint8_t colour) {
    Scale scale = ScreenScale();
    StartHelpers(s);
    bool small = s.inFlight.empty() && count <= std::min<uint64_t>(kInlineMost, s.batch / 4);
    if (small && count < kLeastLaneSteps * kLanes) {
        // Straight onto the screen, after the points before.
        Release(s);
        Run r{startState, s.x, s.y};
        Iterate(r, count, scale, [colour](int64_t px, int64_t py) {
            gfx::PutPixel(static_cast<int>(px), static_cast<int>(py), colour);
        });
        s.x = r.x;
        s.y = r.y;
        return;
    }
    std::unique_ptr<Batch> b = NewBatch(s);
    b->here = small;
    b->taken = false;
    b->done.store(false, std::memory_order_relaxed);
    b->startState = startState;
    b->count = count;
    b->colour = colour;
    b->scale = scale;
    b->startKnown = s.inFlight.empty();
    b->x0 = s.x;
    b->y0 = s.y;
    if (small) {
        // Onto the screen now, computed here.
        s.inFlight.push_back(std::move(b));
        CommitFront(s);
        Release(s);
        return;
    }
    bool wake;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        s.todo.push_back(b.get());
        s.queued.store(s.todo.size(), std::memory_order_relaxed);
        s.queuedPoints += count;
        // Helpers at work take it when they are done, and call others as
        // the queue grows.
        wake = s.sleeping == s.threads && s.queuedPoints >= kWakeWork;
    }
    s.inFlight.push_back(std::move(b));
    if (wake) s.work.notify_one();
    while (s.inFlight.size() > s.threads * kBatchesPerThread) CommitFront(s);
}

// Everything queued is about to be waited for: every hand to it, unless it
// is done here sooner.
void CallEveryHelper(PlotterState& s) {
    bool call;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        call = s.sleeping > 0 && s.queuedPoints >= kWakeWork;
    }
    if (call) s.work.notify_all();
}

// The points not yet in a batch go out; spread over the helpers when
// everything is about to be waited for.
constexpr uint64_t kLeastSpread = 65536;
void FlushPending(PlotterState& s, bool spread) {
    if (s.pendingCount == 0) return;
    uint64_t pieces = spread ? std::clamp<uint64_t>(s.pendingCount / kLeastSpread, 1, std::max<size_t>(s.threads, 1)) : 1;
    for (uint64_t i = 0; i < pieces; ++i) {
        uint64_t size = i + 1 < pieces ? s.pendingCount / (pieces - i) : s.pendingCount;
        Dispatch(s, s.pendingStart, size, s.pendingColour);
        s.pendingStart = platform::JumpRandomState(s.pendingStart, size);
        s.pendingCount -= size;
    }
}

}  // namespace

void Plot(uint64_t count, uint8_t colour) {
    PlotterState& s = S();
    CommitFinished(s);
    if (count == 0) return;
    uint32_t state = platform::RandomState();
    // A run continues only where the last one left the generator.
    if (s.pendingCount && (colour != s.pendingColour || state != s.pendingEnd)) FlushPending(s, false);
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
    FlushPending(s, true);
    CallEveryHelper(s);
    while (!s.inFlight.empty()) CommitFront(s);
    Release(s);
    s.nextBatch = kFirstBatch;
}

double CurrentX() { return S().x; }
double CurrentY() { return S().y; }

void Reset() {
    PlotterState& s = S();
    // Batches still out belong to an earlier run: dropped, those a helper is
    // still at once it is done.
    s.pendingCount = 0;
    while (!s.inFlight.empty()) {
        Batch& b = *s.inFlight.front();
        bool busy;
        {
            std::lock_guard<std::mutex> hold(s.lock);
            if (!b.taken) Unqueue(s, b);
            busy = !b.here && b.taken && !b.done.load(std::memory_order_acquire);
        }
        if (busy) {
            s.abandoned.push_back(std::move(s.inFlight.front()));
            s.inFlight.pop_front();
        } else {
            Recycle(s);
        }
    }
    std::fill(s.held.begin(), s.held.end(), 0);
    s.heldBatches = 0;
    s.x = s.y = 0;
}

void HoldHelpersForTests(bool hold) { holdHelpersForTests.store(hold, std::memory_order_relaxed); }

void SetBatchingForTests(uint32_t warmUp, uint64_t batch) {
    PlotterState& s = S();
    Sync();
    std::lock_guard<std::mutex> hold(s.lock);
    s.warmUp = warmUp;
    s.batch = batch;
}

}  // namespace progress::fern
