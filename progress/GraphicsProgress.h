// The graphics progress screen: each pass's title, its percentage and the
// fern, which grows while encrypting and is erased while decrypting, then a
// prompt for a key before the text screen returns.
#pragma once

#include <cstdint>

#include "passes/PassFrame.h"

namespace progress::graphics {

// The frame's graphics start-up: 0 when the graphics screen is up,
// otherwise the magnitude of the library's error code.  Always waits 500 ms.
int GraphStart();

void GraphClear();
void GraphLeave();
void ShowPassTitle(passes::PassName pass);
void ShowCompletePrompt();

// Fern points per record for a pass over this many records.
int32_t PointsPerRecord(uint64_t total);

void OpenProgress(passes::PassName pass);
void StepProgress(uint64_t done, uint64_t total, double percent);
void FinishProgress(passes::PassName pass);
void AbandonProgress();
// The first records-done count whose step changes the percentage, or the
// last record, whichever comes first.
uint64_t QuietUntil();

// The four operations as one display, for passes::InstallGraphicsDisplay.
const passes::ProgressDisplay& Display();

}  // namespace progress::graphics
