// The single-line input field: EditLine for text, EditPassword showing
// "*" for every character.  Both edit the caller's string in place and
// return on Enter (or when the time limit has passed).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace toolkit {

// The field's first cell is (x, y) in console coordinates; maxLength is
// clamped to 1..255; limit is in seconds and only counts when limitOn.
void EditLine(int x, int y, int colour, std::string& text, std::string_view initial, int maxLength,
              int32_t limit, bool limitOn, bool insert);
// The field starts at the console cursor.  The text is never shown and
// never copied: the caller's string is the only place it is held.
void EditPassword(std::string& text, std::string_view initial, int maxLength, int32_t limit, bool limitOn,
                  bool insert);

}  // namespace toolkit
