#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "PassTestSupport.h"
#include "platform/Runtime.h"
#include "platform/files/Cleanup.h"
#include "platform/files/Files.h"
#include "platform/files/Names.h"
#include "platform/files/Owned.h"
#include "platform/files/Results.h"
#include "platform/files/Tree.h"
#include "platform/files/Wipe.h"

namespace {

using namespace passtest;
namespace files = platform::files;

class FilesTest : public FileFixture {};

TEST_F(FilesTest, RecordsOfOneTwoAndHundredTwentyEightBytes) {
    Bytes data = RandomBytes(3 * 1024 * 1024 + 301, 7);  // crosses block edges, odd length
    Put("data", data);
    for (uint16_t size : {1, 2, 128}) {
        files::File f;
        ASSERT_EQ(files::Reset(f, Path("data"), size), 0);
        EXPECT_EQ(files::FileSize(f), data.size() / size) << size;
        Bytes back;
        uint8_t record[128];
        while (!files::Eof(f)) {
            files::Read(f, record);
            back.insert(back.end(), record, record + size);
        }
        files::Close(f);
        EXPECT_EQ(back.size(), data.size() / size * size);
        EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin())) << size;
    }
}

TEST_F(FilesTest, WordsAreLittleEndianBothWays) {
    files::File out;
    ASSERT_EQ(files::Rewrite(out, Path("w"), 2), 0);
    for (uint32_t i = 0; i < 700000; ++i) files::WriteWord(out, static_cast<uint16_t>(i * 40503u));
    files::Close(out);
    Bytes b = Get("w");
    ASSERT_EQ(b.size(), 1400000u);
    EXPECT_EQ(b[2], static_cast<uint8_t>(40503u & 0xFF));
    EXPECT_EQ(b[3], static_cast<uint8_t>(40503u >> 8));
    files::File in;
    ASSERT_EQ(files::Reset(in, Path("w"), 2), 0);
    for (uint32_t i = 0; i < 700000; ++i) ASSERT_EQ(files::ReadWord(in), static_cast<uint16_t>(i * 40503u)) << i;
    EXPECT_TRUE(files::Eof(in));
}

TEST_F(FilesTest, RewriteTruncatesAndCountsRecords) {
    Put("t", std::string(1000, 'x'));
    files::File f;
    ASSERT_EQ(files::Rewrite(f, Path("t"), 2), 0);
    EXPECT_EQ(files::FileSize(f), 0u);
    files::WriteWord(f, 0x3130);
    EXPECT_EQ(files::FileSize(f), 1u);
    files::Close(f);
    EXPECT_EQ(GetText("t"), "01");
}

TEST_F(FilesTest, ReadingPastTheEndIsReadError) {
    Put("one", std::string("\x05\x06\x07", 3));
    files::File f;
    ASSERT_EQ(files::Reset(f, Path("one"), 2), 0);
    EXPECT_EQ(files::FileSize(f), 1u);
    EXPECT_EQ(files::ReadWord(f), 0x0605);
    EXPECT_TRUE(files::Eof(f));  // the odd byte is no record
    EXPECT_EQ(Run([&] { files::ReadWord(f); }), 100);
}

TEST_F(FilesTest, FailedOpensGiveDosNumbers) {
    files::File f;
    EXPECT_EQ(files::Reset(f, Path("missing"), 1), 2);
    EXPECT_EQ(files::Reset(f, Path("nodir/missing"), 1), 3);
    EXPECT_EQ(files::Rewrite(f, Path("nodir/new"), 1), 3);
    EXPECT_EQ(files::Reset(f, Path(""), 1), 5);  // the directory itself
    EXPECT_EQ(files::Rewrite(f, Path(""), 1), 5);
    EXPECT_FALSE(files::IsOpen(f));
}

TEST_F(FilesTest, ErrnoTable) {
    const struct {
        int err;
        int dos;
    } cases[] = {{EMFILE, 4}, {ENFILE, 4}, {EACCES, 5}, {EPERM, 5}, {EROFS, 150}, {EINVAL, 12},
                 {ENOMEM, 8}, {ENOTDIR, 3}, {ENOSPC, 101}, {EIO, 162}, {ENXIO, 151}};
    for (auto c : cases) EXPECT_EQ(files::DosError(c.err, "x"), c.dos) << c.err;
}

TEST_F(FilesTest, TextReaderStopsBeforeCarriageReturnAndEndMark) {
    Put("t", std::string("01\r\n23\x1a" "45"));
    files::TextFile t;
    ASSERT_EQ(files::ResetText(t, Path("t")), 0);
    char buf[8];
    EXPECT_EQ(files::ReadChars(t, buf, 8), 2u);
    EXPECT_EQ(files::ReadChars(t, buf, 8), 0u);  // still in front of CR
    EXPECT_EQ(files::ReadChar(t), '\r');
    EXPECT_EQ(files::ReadChar(t), '\n');
    EXPECT_FALSE(files::TextEof(t));
    EXPECT_EQ(files::ReadChars(t, buf, 8), 2u);
    EXPECT_EQ(std::string(buf, 2), "23");
    EXPECT_TRUE(files::TextEof(t));  // the end mark ends the text
    EXPECT_EQ(files::ReadChar(t), '\x1a');
    files::CloseText(t);

    Put("empty", Bytes{});
    ASSERT_EQ(files::ResetText(t, Path("empty")), 0);
    EXPECT_EQ(files::ReadChar(t), '\x1a');
}

TEST_F(FilesTest, HookFailsTheNthOperation) {
    Put("src", std::string(10, 'a'));
    files::File f;
    files::InjectFault(files::Operation::Open, 2, EACCES);
    ASSERT_EQ(files::Reset(f, Path("src"), 1), 0);
    EXPECT_EQ(files::Reset(f, Path("src"), 1), 5);
    files::InjectFault(files::Operation::Create, 1, EROFS);
    EXPECT_EQ(files::Rewrite(f, Path("dst"), 1), 150);
    EXPECT_FALSE(Has("dst"));

    files::InjectFault(files::Operation::Read, 4, EIO);
    ASSERT_EQ(files::Reset(f, Path("src"), 1), 0);
    int reads = 0;
    EXPECT_EQ(Run([&] {
                  for (;;) {
                      files::ReadByte(f);
                      ++reads;
                  }
              }),
              100);
    EXPECT_EQ(reads, 3);

    files::InjectFault(files::Operation::Write, 3, ENOSPC);
    ASSERT_EQ(files::Rewrite(f, Path("dst"), 2), 0);
    int writes = 0;
    EXPECT_EQ(Run([&] {
                  for (;;) {
                      files::WriteWord(f, 1);
                      ++writes;
                  }
              }),
              101);
    EXPECT_EQ(writes, 2);
}

constexpr size_t kBlock = size_t{1} << 20;

// Blocks written on the thread: the same bytes as by the caller, at sizes
// around the block edges, record by record and in bulk; the blocks the
// file system reserved ahead of the writes are given back at the end.
TEST_F(FilesTest, WriteBehindWritesTheSameBytes) {
    for (size_t size : {size_t{0}, size_t{1}, kBlock - 1, kBlock, kBlock + 1, 3 * kBlock + 301}) {
        Bytes data = RandomBytes(size, static_cast<uint32_t>(size));
        files::File out;
        ASSERT_EQ(files::Rewrite(out, Path("o"), 1), 0);
        files::StartWriteBehind(out);
        ASSERT_NE(out.behind, nullptr);
        const size_t half = size / 2;
        for (size_t i = 0; i < half; ++i) files::WriteByte(out, data[i]);
        files::WriteRecords(out, data.data() + half, size - half);
        EXPECT_EQ(files::FileSize(out), size);
        files::Close(out);
        EXPECT_EQ(Get("o"), data) << size;
        struct stat st {};
        ASSERT_EQ(::stat(Path("o").c_str(), &st), 0);
        EXPECT_LT(static_cast<size_t>(st.st_blocks) * 512, size + kBlock) << size;
    }
    files::File out;
    ASSERT_EQ(files::Rewrite(out, Path("w"), 2), 0);
    files::StartWriteBehind(out);
    for (uint32_t i = 0; i < 700001; ++i) files::WriteWord(out, static_cast<uint16_t>(i * 40503u));
    files::Close(out);
    Bytes b = Get("w");
    ASSERT_EQ(b.size(), 1400002u);
    for (uint32_t i = 0; i < 700001; ++i)
        ASSERT_EQ(b[2 * i] | (b[2 * i + 1] << 8), static_cast<uint16_t>(i * 40503u)) << i;
}

// Read ahead, a caller that takes whole blocks at once waits for each: the
// blocks are then read in slices side by side (with helpers to spare) and
// must come out as one read gives them, to the last odd byte; a file that
// loses its end under them is a read error, not a shorter file.
TEST_F(FilesTest, ReadAheadGivesTheFileWhateverWayItsBlocksAreRead) {
    auto readAll = [](files::File& f, size_t stopAt, const std::function<void()>& there) {
        Bytes back;
        bool done = false;
        for (;;) {
            size_t bytes = 0;
            const uint8_t* p = files::Buffered(f, bytes);
            if (bytes == 0) {
                if (files::Eof(f)) break;
                uint8_t one;
                files::Read(f, &one);
                back.push_back(one);
                continue;
            }
            back.insert(back.end(), p, p + bytes);
            files::Consume(f, bytes);
            if (!done && back.size() >= stopAt) {
                done = true;
                there();
            }
        }
        return back;
    };
    for (size_t size : {size_t{1}, kBlock - 1, kBlock, kBlock + 1, 6 * kBlock + 301}) {
        const Bytes data = RandomBytes(size, static_cast<uint32_t>(size) + 5);
        Put("r", data);
        files::File f;
        ASSERT_EQ(files::Reset(f, Path("r"), 1), 0);
        files::StartReadAhead(f);
        EXPECT_EQ(readAll(f, size, [] {}), data) << size;
        files::Close(f);
    }
    Put("r", RandomBytes(8 * kBlock, 3));
    files::File f;
    ASSERT_EQ(files::Reset(f, Path("r"), 1), 0);
    files::StartReadAhead(f);
    EXPECT_EQ(Run([&] { readAll(f, 2 * kBlock, [this] { ASSERT_EQ(::truncate(Path("r").c_str(), 5 * kBlock + 17), 0); }); }),
              100);
    files::Close(f);
}

// Spans of the caller's memory land between the buffered records around
// them, in order: more of them than one hand-over takes, empty ones among
// them, with and without the writing thread, plain and sparse (zero spans
// become holes).
TEST_F(FilesTest, SpansLandInOrderBetweenBufferedRecords) {
    const Bytes head = RandomBytes(3001, 8), tail = RandomBytes(kBlock + 77, 9);
    Bytes pool = RandomBytes(1500 * 300, 10);
    std::fill(pool.begin() + 300 * 300, pool.begin() + 340 * 300, 0);  // pages of zeros
    std::vector<files::Span> spans;
    Bytes expected = head;
    for (size_t k = 0; k < 1500; ++k) {
        const size_t bytes = k % 7 == 3 ? 0 : 1 + k % 300;
        spans.push_back({pool.data() + 300 * k, bytes});
        expected.insert(expected.end(), pool.begin() + static_cast<ptrdiff_t>(300 * k),
                        pool.begin() + static_cast<ptrdiff_t>(300 * k + bytes));
    }
    expected.insert(expected.end(), tail.begin(), tail.end());
    for (bool behind : {false, true})
        for (bool sparse : {false, true}) {
            files::File out;
            ASSERT_EQ(files::Rewrite(out, Path("v"), 1), 0);
            if (behind) files::StartWriteBehind(out);
            if (sparse) files::WriteSparse(out);
            files::WriteRecords(out, head.data(), head.size());
            files::WriteSpans(out, spans.data(), spans.size());
            files::AwaitWrites(out);
            files::WriteRecords(out, tail.data(), tail.size());
            EXPECT_EQ(files::FileSize(out), expected.size());
            files::Close(out);
            EXPECT_TRUE(Get("v") == expected) << behind << sparse;
        }
}

// Pages of zeros become holes: the same bytes read back, trailing zeros
// included, with and without the writing thread, through blocks handed
// over whole and through the buffer.
TEST_F(FilesTest, SparseWritesReadBackTheSameBytes) {
    Bytes data = RandomBytes(5000, 1);
    data.resize(data.size() + 3 * kBlock, 0);  // holes, unaligned to the pages
    Bytes tail = RandomBytes(7000, 2);
    data.insert(data.end(), tail.begin(), tail.end());
    data.resize(data.size() + 10000, 0);  // ends in a hole
    for (bool behind : {false, true}) {
        files::File out;
        ASSERT_EQ(files::Rewrite(out, Path("s"), 1), 0);
        if (behind) files::StartWriteBehind(out);
        files::WriteSparse(out);
        const size_t half = data.size() / 2;
        files::WriteRecords(out, data.data(), half);
        files::WriteBlock(out, data.data() + half, data.size() - half);
        files::Close(out);
        EXPECT_EQ(Get("s"), data) << behind;
        struct stat st {};
        ASSERT_EQ(::stat(Path("s").c_str(), &st), 0);
        EXPECT_LT(static_cast<size_t>(st.st_blocks) * 512, data.size()) << "no holes at all";
    }
}

// Standard output can be a file the shell has already written to, one open
// for appending, or a longer file opened without truncating: every byte goes
// where a plain write puts it, the zero pages too.  A new empty file still
// gets its holes.
TEST_F(FilesTest, SparseWritesToStandardOutputKeepWhatTheFileHeld) {
    Bytes data = RandomBytes(3000, 4);
    data.resize(data.size() + 2 * kBlock, 0);
    Bytes tail = RandomBytes(5000, 5);
    data.insert(data.end(), tail.begin(), tail.end());
    const Bytes header = {'H', 'E', 'A', 'D', 'E', 'R', '\n'};
    const Bytes longer = RandomBytes(data.size() + 9000, 6);
    struct Case {
        const char* name;
        Bytes before;  // in the file when it is opened
        int flags;
        Bytes written;  // by the shell, through the same descriptor
        bool holes;
    } cases[] = {
        {"after the shell's own output", {}, O_WRONLY | O_TRUNC, header, false},
        {"appending", header, O_WRONLY | O_APPEND, {}, false},
        {"over a longer file, not truncated", longer, O_WRONLY, {}, false},
        {"a new empty file", {}, O_WRONLY | O_TRUNC, {}, true},
    };
    for (const Case& c : cases) {
        Put("o", c.before);
        int fd = ::open(Path("o").c_str(), c.flags);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, c.written.data(), c.written.size()), static_cast<ssize_t>(c.written.size()));
        const int saved = ::dup(STDOUT_FILENO);
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
        files::File out;
        int opened = files::OpenStandardOutput(out, "-");
        if (opened == 0) {
            files::WriteSparse(out);
            files::WriteBlock(out, data.data(), data.size());
            files::Close(out);
        }
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        ASSERT_EQ(opened, 0) << c.name;
        Bytes expected = c.before.empty() ? c.written : c.before;
        if (c.flags & O_APPEND) {
            expected.insert(expected.end(), data.begin(), data.end());
        } else {
            size_t at = c.written.size();
            expected.resize(std::max(expected.size(), at + data.size()));
            std::copy(data.begin(), data.end(), expected.begin() + static_cast<ptrdiff_t>(at));
        }
        EXPECT_TRUE(Get("o") == expected) << c.name;
        if (c.holes) {
            struct stat st {};
            ASSERT_EQ(::stat(Path("o").c_str(), &st), 0);
            EXPECT_LT(static_cast<size_t>(st.st_blocks) * 512, data.size()) << "no holes at all";
        }
    }
}

// A block the thread fails to write is run-time error 101 on the caller's
// thread, exactly when the caller hands over the next block, or in Close
// when none follows; nothing is written after it.
TEST_F(FilesTest, WriteBehindFailureEndsTheProgramAtTheNextHandOver) {
    const size_t size = 2 * kBlock + kBlock / 2;
    const Bytes data = RandomBytes(size, 3);
    const struct {
        const char* name;
        size_t bytes;
        uint64_t nth;
        size_t writtenBeforeError;  // size: the error comes from Close
        size_t onDisk;
    } cases[] = {
        {"first block", size, 1, 2 * kBlock, 0},
        {"middle block", size, 2, size, kBlock},
        {"last block, in Close", size, 3, size, 2 * kBlock},
        {"the only block, full, in Close", kBlock, 1, kBlock, 0},
        {"the only block, partial, in Close", 1000, 1, 1000, 0},
    };
    for (const auto& c : cases) {
        files::InjectFault(files::Operation::BlockWrite, c.nth, ENOSPC);
        size_t written = 0;
        bool closed = false;
        EXPECT_EQ(Run([&] {
                      files::File out;
                      if (files::Rewrite(out, Path("o"), 1) != 0) return;
                      files::StartWriteBehind(out);
                      for (; written < c.bytes; ++written) files::WriteByte(out, data[written]);
                      files::Close(out);
                      closed = true;
                  }),
                  files::kDiskWriteError)
            << c.name;
        files::ClearFaults();
        EXPECT_EQ(written, c.writtenBeforeError) << c.name;
        EXPECT_FALSE(closed) << c.name;
        EXPECT_EQ(Get("o").size(), c.onDisk) << c.name;
    }
    files::File out;
    ASSERT_EQ(files::Rewrite(out, Path("o"), 1), 0);
    files::StartWriteBehind(out);
    files::WriteRecords(out, data.data(), data.size());
    files::Close(out);
    EXPECT_EQ(Get("o"), data);
}

TEST_F(FilesTest, RealWriteFailureIsWriteError) {
    // A file-size limit makes the kernel refuse the write, as a full disk does.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    files::File f;
    ASSERT_EQ(files::Rewrite(f, Path("limited"), 1), 0);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    int code = Run([&] {
        for (int i = 0; i < 3 << 20; ++i) files::WriteByte(f, 1);
        files::Close(f);
    });
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(code, 101);
}

TEST_F(FilesTest, OnlyRegularFilesOpenAndNoneBlocks) {
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(Path("dir").c_str(), 0700), 0);
    for (const char* name : {"fifo", "dir"}) {
        SCOPED_TRACE(name);
        files::File f;
        EXPECT_EQ(files::Reset(f, Path(name), 1), files::kAccessDenied);
        EXPECT_NE(files::Rewrite(f, Path(name), 1), 0);  // a FIFO without reader: "no such unit"
    }
    files::File f;
    EXPECT_EQ(files::Reset(f, "/dev/zero", 1), files::kAccessDenied);
    EXPECT_EQ(files::Rewrite(f, "/dev/null", 1), files::kAccessDenied);
}

TEST_F(FilesTest, PrivateWritingNeverFollowsALinkAndTakesAwayOthersRights) {
    Put("victim", std::string("keep"));
    ASSERT_EQ(::symlink(Path("victim").c_str(), Path("link").c_str()), 0);
    Put("leftover", std::string("old"));
    ASSERT_EQ(::chmod(Path("leftover").c_str(), 0644), 0);
    files::SetPrivateCreation(true);
    files::File f;
    EXPECT_NE(files::Rewrite(f, Path("link"), 1), 0);
    EXPECT_EQ(files::Rewrite(f, Path("leftover"), 1), 0);
    files::Close(f);
    files::SetPrivateCreation(false);
    EXPECT_EQ(GetText("victim"), "keep");
    struct stat st {};
    ASSERT_EQ(::stat(Path("leftover").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FilesTest, PrivateFileBesideTheTarget) {
    std::string a, b;
    int ha = -1, hb = -1;
    ASSERT_EQ(files::CreatePrivateBeside(Path("brief.txt"), "stem", a, ha), 0);
    ASSERT_EQ(files::CreatePrivateBeside(Path("brief.txt"), "stem", b, hb), 0);
    EXPECT_EQ(files::PendingCleanups(), 2);
    EXPECT_NE(a, b);
    EXPECT_EQ(files::DirectoryPart(a), files::DirectoryPart(Path("brief.txt")));
    EXPECT_EQ(files::NamePart(a).substr(0, 6), ".stem-");
    struct stat st {};
    ASSERT_EQ(::stat(a.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(files::CreatePrivateBeside(Path("missing/brief.txt"), "stem", a, ha), files::kPathNotFound);
    EXPECT_EQ(ha, -1);
    EXPECT_EQ(files::PendingCleanups(), 2);
    files::RunCleanup();
    EXPECT_FALSE(files::Exists(b));
    EXPECT_EQ(files::DirectoryPart("brief.txt"), ".");
    EXPECT_EQ(files::DirectoryPart("/brief.txt"), "/");
}

TEST_F(FilesTest, WipeOverwritesAndRemoves) {
    Put("secret", std::string(200000, 's'));
    files::WipeAndErase(Path("secret").c_str());
    EXPECT_FALSE(Has("secret"));
    files::WipeAndErase(Path("secret").c_str());  // quiet when missing
}

TEST_F(FilesTest, EveryEndOfTheProgramCleansUpRegisteredFiles) {
    Put("result", std::string("partial"));
    Put("plain", std::string(3000, 'p'));
    Put("kept", std::string("mine"));
    Put("forgotten", std::string("renamed into place"));
    EXPECT_EQ(Run([&] {
                  files::RegisterCleanup(Path("result"), files::CleanupKind::Remove);
                  files::RegisterCleanup(Path("plain"), files::CleanupKind::Wipe);
                  files::ForgetCleanup(files::RegisterCleanup(Path("forgotten"), files::CleanupKind::Remove));
                  platform::RunError(101);
              }),
              101);
    EXPECT_FALSE(Has("result"));
    EXPECT_FALSE(Has("plain"));
    EXPECT_TRUE(Has("kept"));
    EXPECT_TRUE(Has("forgotten"));
    EXPECT_EQ(files::PendingCleanups(), 0);
}

TEST_F(FilesTest, CleanupRemovesALinkNeverItsTarget) {
    Put("target", std::string("the user's file"));
    ASSERT_EQ(::symlink(Path("target").c_str(), Path("link").c_str()), 0);
    files::RegisterCleanup(Path("link"), files::CleanupKind::Wipe);
    files::RunCleanup();
    EXPECT_FALSE(Has("link"));
    EXPECT_EQ(GetText("target"), "the user's file");
}

}  // namespace

namespace {

// A result gets its name only complete and in one step: never over a name
// taken meanwhile unless asked, never over anything but a regular file;
// unnamed or under a private name, both ways alike.
TEST_F(FilesTest, ResultsReplaceOnlyRegularFilesAndNeverARaceLost) {
    for (bool unnamed : {true, false}) {
        std::error_code ec;
        std::filesystem::remove(Path("t"), ec);
        files::ResultFile r;
        ASSERT_EQ(files::CreateResult(r, Path("t"), files::CleanupKind::Wipe, unnamed), 0);
        EXPECT_EQ(r.name.empty(), unnamed);
        files::WriteRecords(r.file, "new", 3);
        Put("t", "taken meanwhile");
        int error = 0;
        EXPECT_EQ(files::PublishResult(r, 0640, false, false, error), files::Publish::TargetTaken);
        EXPECT_EQ(GetText("t"), "taken meanwhile");
        std::filesystem::remove(Path("t"));
        ASSERT_EQ(::mkfifo(Path("t").c_str(), 0644), 0);
        EXPECT_EQ(files::PublishResult(r, 0640, true, false, error), files::Publish::TargetNotRegular);
        EXPECT_EQ(std::filesystem::symlink_status(Path("t")).type(), std::filesystem::file_type::fifo);
        std::filesystem::remove(Path("t"));
        Put("t", "old");
        EXPECT_EQ(files::PublishResult(r, 0640, true, true, error), files::Publish::Done);
        EXPECT_EQ(GetText("t"), "new");
        struct stat st {};
        ASSERT_EQ(::stat(Path("t").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        EXPECT_EQ(files::PendingCleanups(), 0);
        // Nothing but the target is left in the directory.
        int others = 0;
        for (const auto& e : std::filesystem::directory_iterator(Path("")))
            others += e.path().filename() != "t";
        EXPECT_EQ(others, 0) << unnamed;
    }
}

// What was opened is what is read again, whatever became of its name, and
// an unnamed private result can be written and read through it.
TEST_F(FilesTest, AReopenedFileIsTheOneThatWasOpened) {
    Put("checked", std::string("checked bytes"));
    files::File held;
    ASSERT_EQ(files::Reset(held, Path("checked"), 1), 0);
    Put("other", std::string("swapped in"));
    ASSERT_EQ(::rename(Path("other").c_str(), Path("checked").c_str()), 0);
    files::File again;
    ASSERT_EQ(files::Reset(again, files::ReopenName(held), 1), 0);
    std::string back;
    while (!files::Eof(again)) back += static_cast<char>(files::ReadByte(again));
    EXPECT_EQ(back, "checked bytes");

    files::ResultFile r;
    ASSERT_EQ(files::CreateResult(r, Path("t"), files::CleanupKind::Wipe, true), 0);
    files::SetPrivateCreation(true);
    files::File out;
    ASSERT_EQ(files::Rewrite(out, files::ReopenName(r.file), 1), 0);
    files::WriteRecords(out, "through it", 10);
    files::Close(out);
    files::SetPrivateCreation(false);
    ASSERT_EQ(files::Reset(again, files::ReopenName(r.file), 1), 0);
    EXPECT_EQ(files::FileSize(again), 10u);
    files::Close(again);
    int error = 0;
    ASSERT_EQ(files::PublishResult(r, 0600, false, false, error), files::Publish::Done);
    EXPECT_EQ(GetText("t"), "through it");
}

}  // namespace

namespace {

std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

unsigned ModeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// What the publish hook does, and what it saw.
std::function<void()> g_atPlacing;
int g_placings = 0;
void OnPlacing() {
    ++g_placings;
    if (g_atPlacing) g_atPlacing();
}

struct MovedFolderCase {
    const char* name;
    bool unnamed, replace;
    int at;      // at which link or rename the folder moves
    bool link;   // a link to another folder takes its place
};

// The target's folder renamed, or replaced by a link to another folder, at
// the moment a result is put in place: the result lands whole under its
// name in the folder that was checked, wherever it now is, nothing else is
// left in it, and the other folder gets nothing.  Up to that moment every
// name the result has is 0600.
TEST_F(FilesTest, AResultLandsInTheFolderItWasCreatedInHoweverThatMoves) {
    const MovedFolderCase cases[] = {
        {"unnamed, new, before the link", true, false, 1, false},
        {"unnamed, replacing, before the private link", true, true, 1, false},
        {"unnamed, replacing, between link and rename", true, true, 2, false},
        {"unnamed, replacing, between link and rename, a link put in", true, true, 2, true},
        {"unnamed, new, a link put in", true, false, 1, true},
        {"named, replacing, before the rename", false, true, 1, false},
        {"named, new, a link put in", false, false, 1, true},
    };
    files::SetPublishHook(OnPlacing);
    for (const MovedFolderCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(Path("ordner"));
        std::filesystem::remove_all(Path("verschoben"));
        std::filesystem::remove_all(Path("anderswo"));
        ASSERT_EQ(::mkdir(Path("ordner").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(Path("anderswo").c_str(), 0700), 0);
        if (c.replace) Put("ordner/t", std::string("old"));
        files::ResultFile r;
        ASSERT_EQ(files::CreateResult(r, Path("ordner/t"), files::CleanupKind::Wipe, c.unnamed), 0);
        files::WriteRecords(r.file, "new", 3);
        g_placings = 0;
        std::vector<unsigned> privateModes;
        g_atPlacing = [&] {
            if (g_placings == c.at) {
                ASSERT_EQ(::rename(Path("ordner").c_str(), Path("verschoben").c_str()), 0);
                if (c.link) {
                    ASSERT_EQ(::symlink(Path("anderswo").c_str(), Path("ordner").c_str()), 0);
                }
            }
            const std::string dir = Path(g_placings >= c.at ? "verschoben" : "ordner");
            for (const std::string& name : Entries(dir))
                if (name[0] == '.') privateModes.push_back(ModeOf(dir + "/" + name));
        };
        int error = 0;
        EXPECT_EQ(files::PublishResult(r, 0640, c.replace, true, error), files::Publish::Done);
        EXPECT_EQ(error, 0);
        EXPECT_EQ(GetText("verschoben/t"), "new");
        EXPECT_EQ(ModeOf(Path("verschoben/t")), 0640u);
        EXPECT_EQ(Entries(Path("verschoben")), std::vector<std::string>{"t"});
        EXPECT_EQ(Entries(Path("anderswo")), std::vector<std::string>{});
        for (unsigned mode : privateModes) EXPECT_EQ(mode, 0600u);
        if (c.unnamed && c.replace) {
            EXPECT_EQ(privateModes.size(), 1u);  // the link before the rename
        }
        EXPECT_EQ(files::PendingCleanups(), 0);
    }
    files::SetPublishHook(nullptr);
    g_atPlacing = nullptr;
}

// A file system that holds no modes (FAT: ENOSYS through FUSE, EPERM from
// the kernel's own) keeps private files and results as they are.
TEST_F(FilesTest, AFileSystemWithoutModesKeepsPrivateFilesAndResults) {
    for (int e : {ENOSYS, EPERM, EOPNOTSUPP}) {
        SCOPED_TRACE(e);
        Put("alt", std::string("old"));
        ASSERT_EQ(::chmod(Path("alt").c_str(), 0644), 0);
        files::SetPrivateCreation(true);
        files::InjectFault(files::Operation::Mode, 1, e);
        files::File f;
        EXPECT_EQ(files::Rewrite(f, Path("alt"), 1), 0);
        files::Close(f);
        files::SetPrivateCreation(false);
        for (bool unnamed : {true, false}) {
            files::ResultFile r;
            ASSERT_EQ(files::CreateResult(r, Path("t"), files::CleanupKind::Wipe, unnamed), 0);
            files::WriteRecords(r.file, "new", 3);
            files::InjectFault(files::Operation::Mode, 1, e);
            int error = 0;
            EXPECT_EQ(files::PublishResult(r, 0640, true, false, error), files::Publish::Done) << unnamed;
            EXPECT_EQ(GetText("t"), "new");
            EXPECT_EQ(ModeOf(Path("t")), 0600u);  // the mode it was written with
            EXPECT_EQ(files::PendingCleanups(), 0);
        }
        EXPECT_EQ(Entries(Path("")), (std::vector<std::string>{"alt", "t"}));
        files::ClearFaults();
    }
}

// Names the system cannot take are refused when the result is created,
// before any work, as names that are not found, with the reason kept.
TEST_F(FilesTest, NamesTooLongAreRefusedWhenTheResultIsCreated) {
    // A folder whose path leaves no room for a private name in it.
    const size_t depth = PATH_MAX - 26;  // the target still fits, ".bvl-" and 32 digits not
    std::string deep = Path("");
    while (deep.size() < depth) {
        deep += "/" + std::string(std::min<size_t>(200, depth - deep.size() - 1), 'd');
        ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
    }
    const struct {
        const char* name;
        std::string target;
        std::string folder;
    } cases[] = {
        {"a name over NAME_MAX", Path(std::string(NAME_MAX + 1, 'n')), Path("")},
        {"a folder near PATH_MAX", deep + "/t", deep},
    };
    for (const auto& c : cases) {
        for (bool unnamed : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (unnamed ? ", unnamed" : ", named"));
            const std::vector<std::string> before = Entries(c.folder);
            files::ResultFile r;
            EXPECT_EQ(files::CreateResult(r, c.target, files::CleanupKind::Wipe, unnamed), files::kPathNotFound);
            EXPECT_EQ(r.reason, ENAMETOOLONG);
            EXPECT_FALSE(files::IsOpen(r.file));
            EXPECT_EQ(Entries(c.folder), before);
            EXPECT_EQ(files::PendingCleanups(), 0);
        }
    }
}

// One run at a time owns the file; another run's try touches nothing; a
// run killed without its clean-up leaves a file the next one takes over
// and wipes; what is not a regular file of one name is never taken.
TEST_F(FilesTest, AnOwnedFileBelongsToOneRunAndALeftoverIsTakenOver) {
    const std::string path = Path("BvLo_Tmp.Tmp");
    Put("BvLo_Tmp.Tmp", std::string("left by a run that was killed"));
    const int watcher = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(watcher, 0);
    int error = 0;
    files::OwnedFile a, b;
    ASSERT_EQ(files::TakeOwnership(a, path, error), files::Ownership::Owned);
    struct stat st {};
    ASSERT_EQ(::fstat(watcher, &st), 0);
    EXPECT_EQ(st.st_size, 0);  // wiped
    ::close(watcher);
    Put("BvLo_Tmp.Tmp", std::string("the owner's"));
    EXPECT_EQ(files::TakeOwnership(b, path, error), files::Ownership::Busy);
    EXPECT_EQ(GetText("BvLo_Tmp.Tmp"), "the owner's");
    files::Release(a, true);
    EXPECT_FALSE(Has("BvLo_Tmp.Tmp"));

    // A run that owns it and is killed.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        files::OwnedFile c;
        int e = 0;
        if (files::TakeOwnership(c, path, e) == files::Ownership::Owned && ::write(c.fd, "secret", 6) == 6)
            ::kill(::getpid(), SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(GetText("BvLo_Tmp.Tmp"), "secret");
    ASSERT_EQ(files::TakeOwnership(b, path, error), files::Ownership::Owned);
    EXPECT_EQ(GetText("BvLo_Tmp.Tmp"), "");
    EXPECT_EQ(ModeOf(path), 0600u);
    files::Release(b, true);

    const struct {
        const char* name;
        std::function<void()> make;
        files::Ownership answer;
    } refused[] = {
        {"a hard link", [&] { Put("other", std::string("keep")); ::link(Path("other").c_str(), path.c_str()); },
         files::Ownership::Linked},
        {"a symbolic link", [&] { Put("other", std::string("keep")); ::symlink(Path("other").c_str(), path.c_str()); },
         files::Ownership::NotRegular},
        {"a directory", [&] { ::mkdir(path.c_str(), 0700); }, files::Ownership::NotRegular},
        {"a FIFO", [&] { ::mkfifo(path.c_str(), 0600); }, files::Ownership::NotRegular},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        c.make();
        const std::vector<std::string> before = Entries(Path(""));
        files::OwnedFile f;
        EXPECT_EQ(files::TakeOwnership(f, path, error), c.answer);
        EXPECT_FALSE(files::Owns(f));
        EXPECT_EQ(Entries(Path("")), before);
        if (Has("other")) {
            EXPECT_EQ(GetText("other"), "keep");
        }
        std::filesystem::remove_all(path);
        std::filesystem::remove(Path("other"));
    }
    files::OwnedFile f;
    EXPECT_EQ(files::TakeOwnership(f, Path("missing/BvLo_Tmp.Tmp"), error), files::Ownership::Unavailable);
    EXPECT_EQ(error, files::kPathNotFound);
}

// Names in byte order whatever the folder's own order, also where they
// share their first eight bytes or are no longer than eight, and bytes
// above 127 after ASCII; each kind as it is, folders entered in place.
TEST_F(FilesTest, TheTreeIsWalkedInNameOrderWithEachKind) {
    const std::vector<std::string> plain = {"b", "abcdefgh2", "abcdefgh10", "abcdefgh", "abcdefg", "Zed",
                                            "z\xc3\xa4h", "zz", "abcdefgh1", "a"};
    for (const std::string& n : plain) Put(n, std::string("x"));
    ASSERT_EQ(::mkdir(Path("m").c_str(), 0700), 0);
    Put("m/inner", std::string("x"));
    ASSERT_EQ(::symlink("b", Path("link").c_str()), 0);
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    std::vector<std::pair<std::string, std::string>> expected;
    std::vector<std::string> all = plain;
    all.insert(all.end(), {"m", "link", "fifo"});
    std::sort(all.begin(), all.end());
    for (const std::string& n : all) {
        if (n == "m")
            expected.emplace_back("m/inner", "regular");
        else
            expected.emplace_back(n, n == "link" ? "link" : n == "fifo" ? "other" : "regular");
    }
    std::vector<std::pair<std::string, std::string>> seen;
    const std::string root = Path("");
    files::WalkTree(Path(""), false, [&](const std::string& path, files::TreeEntry entry, int) {
        const char* kind = entry == files::TreeEntry::Regular ? "regular"
                           : entry == files::TreeEntry::Link  ? "link"
                           : entry == files::TreeEntry::Other ? "other"
                                                              : "unexpected";
        seen.emplace_back(path.substr(root.size()), kind);
    });
    EXPECT_EQ(seen, expected);
}

}  // namespace
