// What both crypt jobs and the batch command derive from the user's input:
// the key sum of a password and the proposed target names.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace app {

// A password of at most 16 characters gives its key sum: the sum of its
// character codes, the default key value when it is empty, 0 for the
// reserved one-character password.
uint16_t KeySum(std::string_view password);

// The longest password the password field takes.
inline constexpr size_t kMaxPasswordLength = 16;

// Extensions a decryption proposal restores, scanned in this order.
inline constexpr std::array<std::string_view, 24> kKnownExtensions = {
    "386", "arj", "asm", "bat", "bmp", "com", "cpp", "dll", "doc", "exe", "htm", "inc",
    "jpg", "ltr", "lzh", "pas", "prj", "sys", "txt", "wav", "wks", "xls", "zip", "zoo",
};

// Encryption: the last character becomes "!" when there is a "." anywhere,
// otherwise ".bvl" is appended.
std::string EncryptTargetProposal(std::string_view source);
// Decryption: a known extension restored from its first two letters, or
// ".org" for a name without "." (or ending in its first one).
std::string DecryptTargetProposal(std::string_view source);

}  // namespace app
