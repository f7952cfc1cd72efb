// Moments at which a test build of bvl can be held still, so that a test
// can change the files under it exactly there; nothing in the real binary.
#pragma once

namespace bvl {

#ifdef BVL_TEST_PAUSES
// Stops the process (SIGSTOP) when BVL_PAUSE_AT names this point.
void Pause(const char* point);
#else
inline void Pause(const char*) {}
#endif

}  // namespace bvl
