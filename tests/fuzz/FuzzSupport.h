// What the fuzz targets share: a private scratch directory for the files
// the passes read and write.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fuzz {

inline const std::string& ScratchDir() {
    static const std::string dir = [] {
        char pattern[] = "/tmp/brevalor-fuzz-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        static std::string made = pattern;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(made, ec);
        });
        return made;
    }();
    return dir;
}

inline std::string Scratch(const char* name) { return ScratchDir() + "/" + name; }

// libFuzzer's default limit of 4 KiB per input stops short of a full LZW
// table (about 5.5 KB of codes): a target that needs more states its own,
// unless the command line gives one.
inline void DefaultMaxLength(int* argc, char*** argv, const char* option) {
    static std::vector<char*> args;
    args.assign(*argv, *argv + *argc);
    for (char* a : args)
        if (std::string(a).rfind("-max_len=", 0) == 0) return;
    args.insert(args.begin() + (args.empty() ? 0 : 1), const_cast<char*>(option));
    args.push_back(nullptr);
    *argc = static_cast<int>(args.size() - 1);
    *argv = args.data();
}

inline void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

inline std::string ReadFile(const std::string& path) {
    std::string s;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return s;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
    return s;
}

}  // namespace fuzz
