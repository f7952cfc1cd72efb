// Where no thread can be started (a limit on processes or on memory), the
// passes do all their work on the calling thread and give the same bytes,
// and the fern is plotted by the main thread alone: the differential and
// graphics screen tests once more in a child that may not start one.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "passes/Workers.h"
#include "platform/Threads.h"

namespace {

constexpr const char* kChildMark = "BREVALOR_TEST_NO_THREADS";

TEST(Helpers, PassesRunWhereNoThreadCanStart) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to run the child as a user with a process limit";
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // One process for the whole user: the child itself, no thread more.
        const rlimit one{1, 1};
        if (setgid(65534) != 0 || setuid(65534) != 0 || setrlimit(RLIMIT_NPROC, &one) != 0) _exit(90);
        setenv(kChildMark, "1", 1);
        std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
        setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
        execl(self, self, "--gtest_filter=Helpers.NoneStarted:FusedChain.*:Chain.*:LzwPass.*:GraphicsScreen.*:*FernLanes*",
              nullptr);
        _exit(91);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Run only in that child: no helper could be started there.
TEST(Helpers, NoneStarted) {
    if (!std::getenv(kChildMark)) GTEST_SKIP() << "only in the child of PassesRunWhereNoThreadCanStart";
    EXPECT_EQ(platform::HelperThreads(), 0u);
    EXPECT_EQ(passes::WorkerCount(), 1u);
    platform::HelperThread own;
    EXPECT_FALSE(own.Start([](void*) {}, nullptr));
    EXPECT_FALSE(platform::StartDetachedHelper([](void*) {}, nullptr));
}

}  // namespace
