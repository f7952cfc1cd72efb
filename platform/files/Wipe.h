// Overwriting secrets: in memory, and files that held plaintext.
#pragma once

#include <cstddef>
#include <string>

namespace platform::files {

// Overwrites memory that held a secret, in a way the compiler keeps.
void WipeMemory(void* p, size_t bytes);
// Overwrites a string's whole block, also what lies beyond its end, and
// leaves its first keep characters; shrinking never moves the block.
void WipeString(std::string& s, size_t keep = 0);
// Overwrites the whole file with "0" characters, forces that to the disk,
// truncates and deletes it.  Quiet when the file is missing.  Uses only
// async-signal-safe calls, so that a signal handler may call it with a
// name kept in a fixed buffer.
void WipeAndErase(const char* path);

}  // namespace platform::files
