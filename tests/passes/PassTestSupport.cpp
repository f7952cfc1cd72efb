/*
 * Gives the pass tests a temporary directory of their own and helpers that turn test data into
 * files and back. SetUp makes the directory before a test and TearDown removes it with its
 * contents. RandomBytes and BitTextOf build inputs, while CodeBytes and Codes convert between code
 * lists and the two-byte stream.
 */
#include "PassTestSupport.h"

#include <fstream>
#include <iterator>
#include <random>

#include <filesystem>

#include "platform/files/Files.h"

namespace passtest {

void FileFixture::SetUp() {
    machine.Activate();
    platform::files::ClearFaults();
    // A writable array, because mkdtemp puts the real name in place of the six X's.
    char pattern[] = "/tmp/brevalor-passes-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
}

void FileFixture::TearDown() {
    platform::files::ClearFaults();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void FileFixture::Put(const std::string& name, const Bytes& bytes) const {
    std::ofstream out(Path(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void FileFixture::Put(const std::string& name, const std::string& text) const {
    Put(name, Bytes(text.begin(), text.end()));
}

Bytes FileFixture::Get(const std::string& name) const {
    // A missing file reads as empty, so Has is needed to tell the two apart.
    std::ifstream in(Path(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string FileFixture::GetText(const std::string& name) const {
    Bytes b = Get(name);
    return std::string(b.begin(), b.end());
}

bool FileFixture::Has(const std::string& name) const { return std::filesystem::exists(Path(name)); }

Bytes RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    // Keeps the low eight bits; the same seed gives the same bytes on every platform.
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

// Highest bit first: 0x41 becomes "01000001".
std::string BitTextOf(const Bytes& bytes) {
    std::string s;
    for (uint8_t b : bytes)
        for (int k = 7; k >= 0; --k) s.push_back((b >> k) & 1 ? '1' : '0');
    return s;
}

Bytes CodeBytes(const std::vector<int>& codes) {
    Bytes b;
    for (int c : codes) {
        b.push_back(static_cast<uint8_t>(c & 0xFF));
        b.push_back(static_cast<uint8_t>((c >> 8) & 0xFF));
    }
    return b;
}

std::vector<int> Codes(const Bytes& stream) {
    std::vector<int> codes;
    // Values come back as 0 to 65535, and an odd last byte is dropped.
    for (size_t i = 0; i + 1 < stream.size(); i += 2) codes.push_back(stream[i] | (stream[i + 1] << 8));
    return codes;
}

}  // namespace passtest
