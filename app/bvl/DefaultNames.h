// The names bvl gives results when none is asked for.  Unlike the
// interactive program's proposals they look at the file's own name only
// (a dot in a folder does not count), and whatever encryption names,
// decryption turns back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bvl {

// brief.txt -> brief.tx! where decryption gives brief.txt back from it;
// any other name gets ".bvl" appended (notes -> notes.bvl,
// photo.jpeg -> photo.jpeg.bvl).
std::string EncryptedName(std::string_view path);
// NAME.bvl -> NAME, brief.tx! -> brief.txt; nothing for a name that no
// encryption gives.
std::optional<std::string> DecryptedName(std::string_view path);
// A name that encryption gives, or one of bvl's own private files: what
// a walk through a folder leaves alone when encrypting.
bool LooksEncrypted(std::string_view path);

}  // namespace bvl
