/*
 * Converts strings between UTF-8 and code page 437, one table entry for each code page byte.
 */
#include "platform/Cp437.h"

namespace platform {

std::string_view Cp437ToUtf8(unsigned char code) { return kCp437Table[code]; }

std::string Cp437(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    // DecodeUtf8 advances i by at least one byte, so malformed text cannot stall the loop.
    for (size_t i = 0; i < utf8.size();) out.push_back(static_cast<char>(Cp437Byte(DecodeUtf8(utf8, i))));
    return out;
}

std::string Utf8(std::string_view cp437) {
    std::string out;
    out.reserve(cp437.size() * 2);
    for (char c : cp437) out += kCp437Table[static_cast<unsigned char>(c)];
    return out;
}

}  // namespace platform
