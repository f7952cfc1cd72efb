// Reading the visible text page in tests: characters as UTF-8 for readable
// failures, attributes as hex.
#pragma once

#include <cstdio>
#include <string>

#include "platform/Cp437.h"
#include "platform/Video.h"

namespace testscreen {

inline const uint8_t* Cell(int row, int column) {
    return platform::VisiblePage() + ((row - 1) * 80 + (column - 1)) * 2;
}

inline std::string Text(int row, int column = 1, int count = 80) {
    std::string bytes;
    for (int c = column; c < column + count; ++c) bytes.push_back(static_cast<char>(Cell(row, c)[0]));
    return platform::Utf8(bytes);
}

inline uint8_t Attr(int row, int column) { return Cell(row, column)[1]; }
inline uint8_t Char(int row, int column) { return Cell(row, column)[0]; }

// "9F 9F F0 ..." for count cells.
inline std::string Attrs(int row, int column, int count) {
    std::string out;
    char buf[4];
    for (int c = column; c < column + count; ++c) {
        std::snprintf(buf, sizeof buf, "%02X", Attr(row, c));
        if (!out.empty()) out += ' ';
        out += buf;
    }
    return out;
}

// The same attribute, count times, in the format of Attrs.
inline std::string Repeat(uint8_t attr, int count) {
    std::string out;
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", attr);
    for (int i = 0; i < count; ++i) {
        if (i) out += ' ';
        out += buf;
    }
    return out;
}

inline std::string Snapshot() {
    const uint8_t* p = platform::VisiblePage();
    return std::string(reinterpret_cast<const char*>(p), 4000);
}

// "" when two snapshots are equal, else where they first differ.
inline std::string Diff(const std::string& expected, const std::string& actual) {
    for (size_t i = 0; i < expected.size() && i < actual.size(); ++i)
        if (expected[i] != actual[i]) {
            int cell = static_cast<int>(i / 2);
            char buf[96];
            std::snprintf(buf, sizeof buf, "row %d column %d: %s %02X, expected %02X", cell / 80 + 1, cell % 80 + 1,
                          i % 2 ? "attribute" : "character", static_cast<uint8_t>(actual[i]),
                          static_cast<uint8_t>(expected[i]));
            return buf;
        }
    return expected.size() == actual.size() ? "" : "sizes differ";
}

}  // namespace testscreen
