#include <gtest/gtest.h>

#include <cerrno>

#include "PassTestSupport.h"
#include "platform/files/Files.h"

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

TEST_F(FilesTest, RealWriteFailureIsWriteError) {
    files::File f;
    ASSERT_EQ(files::Rewrite(f, "/dev/full", 1), 0);
    EXPECT_EQ(Run([&] {
                  for (int i = 0; i < 10; ++i) files::WriteByte(f, 1);
                  files::Close(f);
              }),
              101);
}

TEST_F(FilesTest, WipeOverwritesAndRemoves) {
    Put("secret", std::string(200000, 's'));
    files::WipeAndErase(Path("secret").c_str());
    EXPECT_FALSE(Has("secret"));
    files::WipeAndErase(Path("secret").c_str());  // quiet when missing
}

}  // namespace
