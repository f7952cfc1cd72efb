// The three passes of each direction in one, from file to file through
// memory: no bit-text and no code stream on disk, bounded memory, and
// exactly the bytes the file passes give, damaged streams included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "passes/PassFrame.h"
#include "platform/files/Files.h"

namespace passes {

// What the chain keeps from one file to the next: its tables, made on
// first use and reset cheaply, so that one context serves file after file
// (one file at a time).  Alone, a context works on the calling thread only:
// no reading ahead, no writing behind, no workers; so many contexts can
// work side by side on threads of their own, each on a file of its own.
// Otherwise the helper threads take part, and only one such context works
// at a time.
class FusedContext {
public:
    explicit FusedContext(bool alone = false) : alone_(alone) {}
    FusedContext(const FusedContext&) = delete;
    FusedContext& operator=(const FusedContext&) = delete;

    bool Alone() const { return alone_; }

    // Each direction's tables, defined where that direction is.
    struct Encryption;
    struct Decryption;
    struct Release {
        void operator()(Encryption* e) const;
        void operator()(Decryption* d) const;
    };
    std::unique_ptr<Encryption, Release> encryption;
    std::unique_ptr<Decryption, Release> decryption;

private:
    bool alone_;
};

// The bytes BitTextEncodePass, LzwCompressPass and ShiftEncodePass give
// for in, written to out (which stays open).  kPassOk, or kEmptySource for
// an input without a byte.  display (may be null) shows one pass, number 0.
int16_t FusedEncrypt(FusedContext& context, platform::files::File& in, platform::files::File& out, uint16_t keySum,
                     const ProgressDisplay* display);

// The bytes ShiftDecodePass, LzwExpandPass and BitTextDecodePass give for
// in, written to out (null: only looked at), and the result the last of
// them ends with: kPassOk, kWrongPassword (nothing written) or
// kEmptySource.  sound tells whether in is, byte for byte, what
// FusedEncrypt makes of some file with this key: every code one the
// compressor could have written at that point, no odd trailing byte, and
// a bit-text of whole bytes of "0" and "1".
int16_t FusedDecrypt(FusedContext& context, platform::files::File& in, platform::files::File* out, uint16_t keySum,
                     const ProgressDisplay* display, bool& sound);

// The same with one context of the program's, the helper threads taking
// part.
int16_t FusedEncrypt(platform::files::File& in, platform::files::File& out, uint16_t keySum,
                     const ProgressDisplay* display);
int16_t FusedDecrypt(platform::files::File& in, platform::files::File* out, uint16_t keySum,
                     const ProgressDisplay* display, bool& sound);

// Test hook: nibbles per chunk of the frozen parse on the workers (0: the
// default), so that chunk boundaries land everywhere.
void SetFusedChunkNibbles(size_t nibbles);
// Test hook: bytes still to come from which decryption expands a frozen
// table by its own ways (by default 64 KiB; less is taken code by code).
void SetFusedFrozenFrom(uint64_t bytes);

}  // namespace passes
