/*
 * Each pass resets the dictionary from Dictionary(), streams source to target through it and
 * leaves its outcome in result.
 */
#include "passes/Lzw.h"

#include "passes/LzwDictionary.h"
#include "platform/files/Files.h"

namespace passes {
namespace files = platform::files;

void LzwCompressPass(std::string_view source, std::string_view target, ProgressMode mode, int16_t& result) {
    result = kPassOk;
    LzwDictionary& d = Dictionary();
    d.InitDictionary();
    if (d.CompressStream(source, target, mode, result)) d.CloseDictionary();
}

void LzwExpandPass(std::string_view source, std::string_view target, ProgressMode mode, int16_t& result) {
    result = kPassOk;
    // A failed check ends the pass before the dictionary is reset or target is used.
    if (int16_t check = CheckCodeStream(source)) {
        result = check;
        return;
    }
    LzwDictionary& d = Dictionary();
    d.InitDictionary();
    if (d.ExpandStream(source, target, mode, result)) d.CloseDictionary();
}

// Judges the stream by its first character alone: "0" or "1" passes, while "A" gives
// kWrongPassword; an open error is returned as its own number.
int16_t CheckCodeStream(std::string_view path) {
    files::TextFile in;
    if (int error = files::ResetText(in, path)) return static_cast<int16_t>(error);
    char c = files::ReadChar(in);
    files::CloseText(in);
    return c == '0' || c == '1' ? kPassOk : kWrongPassword;
}

}  // namespace passes
