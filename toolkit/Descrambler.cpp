/*
 * Undoes the compile-time scrambling by replaying the same draws from the same seed.
 */
#include "toolkit/Descrambler.h"

namespace toolkit {

void Descramble(std::string& text, int16_t seed) {
    platform::SetRandomState(static_cast<uint32_t>(static_cast<int32_t>(seed)));
    for (char& c : text) c = static_cast<char>(static_cast<uint8_t>(c) - platform::Random(10));
}

}  // namespace toolkit
