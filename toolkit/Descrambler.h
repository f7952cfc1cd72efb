// Texts stored scrambled in the program, made readable just before use.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Cp437.h"
#include "platform/Runtime.h"

namespace toolkit {

// Sets the shared generator to the seed (sign-extended) and subtracts one
// draw below 10 from every character.
void Descramble(std::string& text, int16_t seed);

// The stored form of a text, made at compile time so that only the
// scrambled bytes end up in the program.  The source text is UTF-8 and is
// stored as code page 437.
template <size_t N>
struct StoredText {
    std::array<char, N> bytes{};
    size_t length = 0;
    std::string Copy() const { return std::string(bytes.data(), length); }
};

template <size_t N>
consteval StoredText<N> ScrambleUtf8(std::string_view in, int16_t seed) {
    StoredText<N> out;
    auto state = static_cast<uint32_t>(static_cast<int32_t>(seed));
    for (size_t i = 0; i < in.size();) {
        unsigned char c = platform::Cp437Byte(platform::DecodeUtf8(in, i));
        state = platform::NextRandomState(state);
        out.bytes[out.length++] = static_cast<char>(c + platform::DrawFromState(state, 10));
    }
    return out;
}

template <size_t N>
consteval StoredText<N> Scramble(const char (&utf8)[N], int16_t seed) {
    return ScrambleUtf8<N>(std::string_view(utf8, N - 1), seed);
}

// A text joined with JoinText, ending in its NUL like a literal.
template <size_t N>
consteval StoredText<N> Scramble(const std::array<char, N>& utf8, int16_t seed) {
    return ScrambleUtf8<N>(std::string_view(utf8.data(), N - 1), seed);
}

// Literals joined at compile time, so that a build setting can be part of
// a stored text.
template <size_t... N>
consteval std::array<char, (N + ...) - sizeof...(N) + 1> JoinText(const char (&... parts)[N]) {
    std::array<char, (N + ...) - sizeof...(N) + 1> out{};
    size_t at = 0;
    ((std::copy_n(parts, N - 1, out.begin() + at), at += N - 1), ...);
    return out;
}

}  // namespace toolkit
