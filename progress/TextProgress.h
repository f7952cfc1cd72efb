// The text-mode progress line: the percentage in columns 32-36 of row 12
// and a bar of 20 cells in columns 38-57, inside the window the job drew.
#pragma once

#include <cstdint>

#include "passes/PassFrame.h"

namespace progress::text {

void OpenProgress(passes::PassName pass);
void StepProgress(uint64_t done, uint64_t total, double percent);
void FinishProgress(passes::PassName pass);
void AbandonProgress();
// The first records-done count that changes the line (0: the next one).
uint64_t QuietUntil();

// The four operations as one display, for passes::InstallTextDisplay.
const passes::ProgressDisplay& Display();

}  // namespace progress::text
