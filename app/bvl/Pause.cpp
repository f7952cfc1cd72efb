/*
 * In test builds, stops the process at the point named in the environment, until SIGCONT.
 */
#include "app/bvl/Pause.h"

#include <signal.h>

#include <cstdlib>
#include <cstring>

namespace bvl {

#ifdef BVL_TEST_PAUSES
void Pause(const char* point) {
    const char* at = std::getenv("BVL_PAUSE_AT");
    if (at && std::strcmp(at, point) == 0) ::raise(SIGSTOP);
}
#endif

}  // namespace bvl
