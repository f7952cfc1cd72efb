// The six passes of the cipher and their frame.
#pragma once

#include "passes/BitText.h"
#include "passes/Lzw.h"
#include "passes/PassFrame.h"
#include "passes/Shift.h"
