// Code page 437, the character set of the text page.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::array<std::string_view, 256> kCp437Table = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
    " ", "!", "\"", "#", "$", "%", "&", "'", "(", ")", "*", "+", ",", "-", ".", "/",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ":", ";", "<", "=", ">", "?",
    "@", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O",
    "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "[", "\\", "]", "^", "_",
    "`", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o",
    "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "{", "|", "}", "~", "⌂",
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00A0",
};

inline constexpr uint32_t kNoCharacter = 0xFFFD;  // the replacement character

// One UTF-8 sequence from s at i; i moves past it.  Text from outside (a
// file name, the environment) may be any bytes: a stray, cut or overlong
// sequence and a surrogate give kNoCharacter, and a byte that cannot
// continue the sequence starts the next one.
constexpr uint32_t DecodeUtf8(std::string_view s, size_t& i) {
    auto b = static_cast<unsigned char>(s[i++]);
    if (b < 0x80) return b;
    int extra = b >= 0xF0 && b <= 0xF4 ? 3 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xC2 && b <= 0xDF ? 1 : -1;
    if (extra < 0) return kNoCharacter;
    uint32_t cp = b & (0x3F >> extra);
    for (int k = 0; k < extra; ++k) {
        if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return kNoCharacter;
        cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    }
    constexpr uint32_t kShortest[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < kShortest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kNoCharacter;
    return cp;
}

// The code page 437 byte for a Unicode character, '?' where it has none.
constexpr unsigned char Cp437Byte(uint32_t cp) {
    if (cp < 0x80) return static_cast<unsigned char>(cp);
    if (cp == 0x03B2) return 225;  // Greek beta shares the sharp s
    for (int c = 128; c < 256; ++c) {
        size_t i = 0;
        if (DecodeUtf8(kCp437Table[c], i) == cp) return static_cast<unsigned char>(c);
    }
    return '?';
}

// The Unicode character that code page 437 shows for a byte, as UTF-8.
// Codes 0-31 and 127 give their display glyphs (0 shows as a blank).
std::string_view Cp437ToUtf8(unsigned char code);

// Converts UTF-8 text to code page 437 bytes; characters the code page
// lacks, and bytes that are no UTF-8, become '?'.  The one conversion for
// literals (converted once where they are defined) and for text from
// outside: paths, the environment.
std::string Cp437(std::string_view utf8);

// The reverse, for messages outside the text page and for test output.
std::string Utf8(std::string_view cp437);

}  // namespace platform
