// The three passes of each direction in one, from file to file through
// memory: no bit-text and no code stream on disk, bounded memory, and
// exactly the bytes the file passes give, damaged streams included.
#pragma once

#include <cstddef>
#include <cstdint>

#include "passes/PassFrame.h"
#include "platform/files/Files.h"

namespace passes {

// The bytes BitTextEncodePass, LzwCompressPass and ShiftEncodePass give
// for in, written to out (which stays open).  kPassOk, or kEmptySource for
// an input without a byte.  display (may be null) shows one pass, number 0.
int16_t FusedEncrypt(platform::files::File& in, platform::files::File& out, uint16_t keySum,
                     const ProgressDisplay* display);

// The bytes ShiftDecodePass, LzwExpandPass and BitTextDecodePass give for
// in, written to out (null: only looked at), and the result the last of
// them ends with: kPassOk, kWrongPassword (nothing written) or
// kEmptySource.  sound tells whether in is, byte for byte, what
// FusedEncrypt makes of some file with this key: every code one the
// compressor could have written at that point, no odd trailing byte, and
// a bit-text of whole bytes of "0" and "1".
int16_t FusedDecrypt(platform::files::File& in, platform::files::File* out, uint16_t keySum,
                     const ProgressDisplay* display, bool& sound);

// Test hook: nibbles per chunk of the frozen parse on the workers (0: the
// default), so that chunk boundaries land everywhere.
void SetFusedChunkNibbles(size_t nibbles);

}  // namespace passes
