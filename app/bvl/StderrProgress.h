// One progress line on stderr for the whole call, on a terminal: how much
// of all the files' bytes is done, and the file at work, rewritten in
// place at most ten times a second.
#pragma once

#include <cstdint>
#include <string>

#include "passes/PassFrame.h"

namespace bvl {

// shown: stderr is a terminal and bvl is not quiet.
void BeginCall(const std::string& title, uint64_t totalBytes, bool shown);
// A file of bytes whose work takes phases passes (each from 0 to its total).
void BeginFile(const std::string& name, uint64_t bytes, int phases);
void EndFile();
// A file worked on beside others is done, all of it: its bytes count, and
// the line names it, at most ten times a second.  One thread at a time.
void FileDone(const std::string& name, uint64_t bytes);
// Takes the line off the screen.
void EndCall();
// Before a message: the line goes, and comes back with the next step.
void ClearProgressLine();
// The display the passes drive; null when nothing is shown.
const passes::ProgressDisplay* CallProgress();

}  // namespace bvl
