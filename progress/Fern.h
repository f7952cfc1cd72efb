// The fern figure of the graphics progress screen: points of the four
// affine maps, drawn into the graphics screen with the program's one
// pseudo-random generator.
//
// A pass asks for up to one point per record, hundreds of millions in a
// large file, and the next point always depends on the last.  So the
// plotter queues the points and works them off on helper threads: each
// batch of the sequence starts from a point found by running the maps over
// the draws just before it, which lands on the true point to the last bit
// because the maps contract, and is checked against it before the batch's
// pixels go onto the screen (a batch that missed is computed again).  A
// helper works through its batch the same way, as stretches side by side
// (progress/FernKernel.h).  The screen therefore ends up exactly as if
// every point had been drawn in turn.  The generator's state moves on at
// once; pixels reach the screen in order, a few batches at a time once
// they are done, at the latest in Sync.
#pragma once

#include <cstdint>

namespace progress::fern {

inline constexpr int32_t kFullFigure = 150000;
inline constexpr uint8_t kDrawColour = 2;
inline constexpr uint8_t kEraseColour = 0;

// n further points in colour 2 (draw) or 0 (erase); nothing for n < 1.
void DrawFernPoints(int32_t n);
void EraseFernPoints(int32_t n);
// count further points in this colour.
void Plot(uint64_t count, uint8_t colour);
// Every point plotted so far is on the screen.
void Sync();

// The current point; Sync first for the latest.
double CurrentX();
double CurrentY();

// Back to the program's start: point (0, 0), nothing queued.
void Reset();

// Tests: how many draws find the starting point of a batch or of a stretch
// within it (0: none, so that every batch but the first misses and is
// computed again, one point after another) and how many points make a
// batch.
void SetBatchingForTests(uint32_t warmUp, uint64_t batch);
// Tests: helpers that take a batch wait with it while held, as a helper
// kept off its core by other work does.
void HoldHelpersForTests(bool hold);

}  // namespace progress::fern
