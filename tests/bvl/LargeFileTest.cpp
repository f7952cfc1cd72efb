// Files beyond 4 GiB, in bvl and in the file passes.  Sparse files keep
// the disk out of it where they can; still slow, so not in the default run
// (ctest -L slow).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "passes/Passes.h"
#include "platform/headless/Headless.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kSize = (uint64_t{9} << 29) + 12345;  // 4.5 GiB and a bit
constexpr uint64_t kMarks[] = {17, (uint64_t{1} << 32) + 3, kSize - 4};

class LargeFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/brevalor-large-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        // Zeros, with a few bytes that must come back at their places.
        int fd = ::open(P("big").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kSize)), 0);
        for (uint64_t at : kMarks) ASSERT_EQ(::pwrite(fd, "Ende", 4, static_cast<off_t>(at)), 4);
        ::close(fd);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string P(const std::string& name) const { return dir + "/" + name; }
    // The size, and whether the marks stand where they were put.
    void ExpectLikeTheSource(const std::string& name) const {
        ASSERT_EQ(fs::file_size(P(name)), kSize) << name;
        int fd = ::open(P(name).c_str(), O_RDONLY);
        for (uint64_t at : kMarks) {
            char b[4] = {};
            ASSERT_EQ(::pread(fd, b, 4, static_cast<off_t>(at)), 4);
            EXPECT_EQ(std::string(b, 4), "Ende") << name << " at " << at;
        }
        ::close(fd);
    }
    std::string dir;
};

TEST_F(LargeFiles, BvlRoundTrip) {
    const std::string pw = P("pw");
    FILE* f = std::fopen(pw.c_str(), "w");
    std::fputs("geheim\n", f);
    std::fclose(f);
    for (const char* command : {"encrypt", "decrypt"}) {
        pid_t pid = ::fork();
        if (pid == 0) {
            const std::string from = P(command[0] == 'e' ? "big" : "big.bvl"), to = P(command[0] == 'e' ? "big.bvl" : "back");
            ::execl(BVL_PATH, BVL_PATH, command, "--password-file", pw.c_str(), from.c_str(), "-o", to.c_str(), nullptr);
            ::_exit(97);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    }
    ExpectLikeTheSource("back");
}

TEST_F(LargeFiles, ShiftPassesKeepEveryByte) {
    platform::headless::HeadlessBackend machine;
    machine.Activate();
    int16_t r = -1;
    passes::ShiftEncodePass(P("big"), P("shifted"), 256, passes::ProgressMode::Text, r);  // amount 0
    ASSERT_EQ(r, 0);
    ExpectLikeTheSource("shifted");
}

}  // namespace
