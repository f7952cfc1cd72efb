// A progress line on stderr for a terminal: the pass title and the
// percentage, rewritten in place.
#pragma once

#include "passes/PassFrame.h"

namespace bvl {

const passes::ProgressDisplay& StderrProgress();

}  // namespace bvl
