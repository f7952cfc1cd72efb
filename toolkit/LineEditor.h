// The single-line input field: EditLine for text, EditPassword showing
// "*" for every character.  Both draw "[" dots "]", edit the caller's string
// in place (it holds the current text after every key) and return on Enter,
// or when the time limit has passed.  They draw through the console, so the
// field wraps at the console window's right edge like any console output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace toolkit {

// The field's first cell is (x, y) in console coordinates; maxLength is
// clamped to 1..255; limit is in seconds and only counts when limitOn.
// initial may view text itself; a text longer than maxLength is kept whole
// (it shows over the closing bracket), one longer than 255 is cut there.
void EditLine(int x, int y, int colour, std::string& text, std::string_view initial, int maxLength,
              int32_t limit, bool limitOn, bool insert);
// The field starts at the console cursor and uses the console's attribute.
// The text is never shown and never copied: the caller's string, given room
// for 255 characters at entry so that it never moves, is the only place it
// is held, and whatever it held before is wiped.
void EditPassword(std::string& text, std::string_view initial, int maxLength, int32_t limit, bool limitOn,
                  bool insert);

}  // namespace toolkit
