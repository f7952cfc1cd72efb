// Real files in a private temporary directory, on the headless machine.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/headless/Headless.h"

namespace passtest {

using Bytes = std::vector<uint8_t>;

class FileFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    void Put(const std::string& name, const Bytes& bytes) const;
    void Put(const std::string& name, const std::string& text) const;
    Bytes Get(const std::string& name) const;
    std::string GetText(const std::string& name) const;
    bool Has(const std::string& name) const;
    // Runs fn on the machine; the program's exit code (0 when fn returns).
    int Run(const std::function<void()>& fn) { return machine.Run(fn); }

    platform::headless::HeadlessBackend machine;

private:
    std::string dir_;
};

Bytes RandomBytes(size_t n, uint32_t seed);
std::string BitTextOf(const Bytes& bytes);
// Codes as the little-endian stream the LZW stage writes.
Bytes CodeBytes(const std::vector<int>& codes);
std::vector<int> Codes(const Bytes& stream);

}  // namespace passtest
