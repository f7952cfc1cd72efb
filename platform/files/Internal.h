// What the file modules share among themselves: the fault hook, the raw
// block transfers, the buffer's limits and the ends by read or write
// error.  Nothing outside platform/files includes this.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files/Files.h"

namespace platform::files::internal {

inline constexpr size_t kBlockBytes = size_t{1} << 20;
inline constexpr size_t kPage = 4096;
// A read-ahead block has room in front for fewer than one record left
// unread from the block before.
inline constexpr size_t kHeadroom = 128;

// True when the armed fault of this kind is due now (and disarms it).
bool FaultDue(Operation op);
bool Armed(Operation op);

// The name under /proc that opens the file a descriptor holds.
std::string DescriptorName(int fd);

// Overwrites a whole regular file with "0" characters, forces that to
// the disk and truncates it.  Async-signal-safe.
void WipeOpenFile(int fd);

// fchmod through the fault hook: 0, or -1 with errno.
int SetMode(int fd, int mode);
// The failure of SetMode on a file with these attributes says that its
// file system holds no modes (FAT and the like), not that we may not.
bool ModesNotHeld(int errnoValue, const struct stat& st);

ssize_t BlockRead(int fd, uint8_t* to, size_t bytes);
// Writes from the front of the block, offset being where it goes in the
// file; with sparse, at that offset, and whole pages of zeros are left
// out (a hole).  Returns what it took care of, or -1.
ssize_t BlockWrite(int fd, const uint8_t* from, size_t bytes, uint64_t offset = 0, bool sparse = false);
// The same for spans of memory, one transfer of as many of them as the
// system takes; sparse ones one span at a time, as BlockWrite writes them.
ssize_t BlockWriteSpans(int fd, const struct iovec* spans, size_t count, uint64_t offset, bool sparse);

// The fast-path limit: the data end, or nothing while faults are counted.
void SetLimit(File& f);
// Stops its reading and writing, closes the file and frees its buffers.
void Release(File& f);
// Makes an open descriptor the file's; closes it when there is no memory.
int Adopt(File& f, int fd, std::string_view name, uint16_t recordSize, bool writing, uint64_t fileBytes);
bool DirectoryOf(std::string_view path, std::string& dir);

// The failure is kept for a front end's message, then the program ends.
[[noreturn]] void ReadError(const File& f, int errnoValue = errno);
[[noreturn]] void WriteError(const File& f, int errnoValue = errno);

// At the end of a file being read: a regular file that shrank or grew
// since its open is a read error (kSizeChanged).
void CheckEndAtSize(const File& f);
// Moves the unread rest to the front and reads on until at least want
// bytes are unread or the file ends.
void Refill(File& f, size_t want);
void FlushBuffer(File& f);
// Flushes a file open for writing without closing it.
void Flush(File& f);
// A file that ends in a hole gets its length.
void SetSparseLength(File& f);

// Reading ahead and writing behind.
void StopReadAhead(File& f);
void TakeReadAhead(File& f);
void StopWriteBehind(File& f);
// The write's failure becomes the caller's write error, once it has run.
void AwaitWriteBehind(File& f);
// Hands the full buffer over for writing and takes the other one.
void HandOver(File& f);
// Frees the blocks reserved past the end, once the writes have run.
void GiveBackReserved(File& f);

}  // namespace platform::files::internal
