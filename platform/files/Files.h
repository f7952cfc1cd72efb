// DOS-style file services: typed files of fixed-size records, a text
// reader, and DOS error numbers for opens and creates that fail.
//
// Reads and writes go through a large block buffer; the per-record calls
// are inline so that a pass may step one record at a time at memory speed.
// A read or write that fails, and a read past the end, is a run-time error
// (100 read, 101 write): it ends the program and never returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::files {

// Error numbers as DOS and the run time report them.
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kNotEnoughMemory = 8;
inline constexpr int kInvalidAccessCode = 12;
inline constexpr int kDiskReadError = 100;
inline constexpr int kDiskWriteError = 101;
inline constexpr int kWriteProtected = 150;
inline constexpr int kUnknownUnit = 151;
inline constexpr int kDriveNotReady = 152;
inline constexpr int kHardwareFailure = 162;

// The one errno -> DOS error table; path helps to tell "file" from "path"
// not found.
int DosError(int errnoValue, std::string_view path = {});

struct ReadAhead;
struct WriteBehind;

// A typed file.  Not copyable; closed (without flushing) when destroyed, so
// that a program that ends in the middle of a pass leaves no descriptor.
struct File {
    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    int fd = -1;
    std::string name;  // for messages: the path, or what the opener called it
    uint16_t recordSize = 1;
    bool writing = false;
    uint8_t* buffer = nullptr;
    // Reading: buffer[pos, fill) is unread.  Writing: buffer[0, pos) waits
    // to be written, fill is the capacity.  The inline calls work up to
    // end, which is fill except while a fault is armed (then pos or 0, so
    // that every record takes the counting slow path).
    size_t pos = 0, end = 0, fill = 0;
    uint64_t fileBytes = 0;    // size when opened, then grown by writes
    uint64_t bufferStart = 0;  // file offset of buffer[0]
    bool atEnd = false;        // reading: nothing left after buffer
    bool sizeFixed = false;    // reading a regular file: its end must come at fileBytes
    bool sparse = false;       // writing: pages of zeros left as holes
    ReadAhead* ahead = nullptr;     // reading ahead, once started
    WriteBehind* behind = nullptr;  // writing behind, once started
};

bool IsOpen(const File& f);

// Opens an existing file for reading in records of 1, 2 or 128 bytes.
// Returns 0 or the DOS error number; f stays closed on error.
int Reset(File& f, std::string_view path, uint16_t recordSize);
// Creates the file, or truncates it, for writing in records of 1 or 2 bytes.
int Rewrite(File& f, std::string_view path, uint16_t recordSize);
// Opens an existing file for writing from its start without truncating it.
int ResetForWriting(File& f, std::string_view path, uint16_t recordSize);

// From now on the helper threads read the next block while the caller
// works on the current one (without helpers the caller reads it when it
// needs it).  Only right after Reset; without memory the file simply stays
// as it is.  A failed read still ends the program with 100,
// on the calling thread, when the caller gets to the data that failed.
void StartReadAhead(File& f);
// From now on the helper threads write each full block while the caller
// fills the next one (without helpers the caller writes it at the next
// hand-over).  Only on a file open for writing; without memory the file
// simply stays as it is.  A failed write still ends the program
// with 101 on the calling thread: at the next block handed over, or in
// Close, whichever comes first.
void StartWriteBehind(File& f);

// Appends a caller's block without copying it: once writing behind has
// started, the block is written while the caller goes on and must stay
// untouched until the next WriteBlock, Close or failure; before, it is
// written now.
void WriteBlock(File& f, const uint8_t* data, size_t bytes);

// A stretch of a caller's memory, for WriteSpans.
struct Span {
    const uint8_t* data = nullptr;
    size_t bytes = 0;
};
// Appends the spans' bytes one after the other, as WriteBlock appends one
// block: without copying them, in as few transfers as the system takes
// (the spans themselves may change once the call has returned, their
// bytes only as WriteBlock's may).
void WriteSpans(File& f, const Span* spans, size_t count);
// Returns once every block and span handed over is written (what waits in
// the buffer stays there): their memory is the caller's again.  A failed
// write is run-time error 101 here.
void AwaitWrites(File& f);

// From now on whole pages of zero bytes are not written but left as holes,
// which read back as zeros and take no disk space.  Only an empty regular
// file written from its start becomes sparse; it is then written at
// offsets, and Close or a flush puts its descriptor's position at its end.
void WriteSparse(File& f);

// Appends bytes zero bytes (a file of 1-byte records).  On a file
// written sparsely the whole pages among them become a hole at once,
// without a byte of them made or looked at.
void WriteZeros(File& f, uint64_t bytes);

// A name that opens again the very file f has open, whatever became of
// the name it was opened by since (renamed, replaced by another file, or
// none at all, as an unnamed result has): what was checked is what is
// read.  Opens through it are allowed also while writing is private.
std::string ReopenName(const File& f);

// Records in the file (a trailing partial record does not count).
uint64_t FileSize(const File& f);
bool Eof(File& f);

void Read(File& f, void* record);
void Write(File& f, const void* record);
// Writes count records from memory in one go.
void WriteRecords(File& f, const void* records, size_t count);
// Flushes a written file and closes it; a failure is run-time error 101.
void Close(File& f);
// Closes without writing what is still buffered (after an abnormal end).
void Discard(File& f);
// Deletes a file: 0 or the DOS error number.
int Erase(std::string_view path);

// Bulk access for passes that look at several records at once: the unread
// buffered bytes (possibly none, never past the end of the file).  Consume
// takes bytes off their front.
const uint8_t* Buffered(File& f, size_t& bytes);
inline void Consume(File& f, size_t bytes) { f.pos += bytes; }

// ---- the slow paths behind the inline calls ---------------------------
uint8_t ReadByteRefill(File& f);
uint16_t ReadWordRefill(File& f);
void WriteFlushing(File& f, const void* record);
bool EofRefill(File& f);

inline uint8_t ReadByte(File& f) {
    if (f.pos < f.end) return f.buffer[f.pos++];
    return ReadByteRefill(f);
}
inline uint16_t ReadWord(File& f) {
    if (f.pos + 2 <= f.end) {
        uint16_t w = static_cast<uint16_t>(f.buffer[f.pos] | (f.buffer[f.pos + 1] << 8));
        f.pos += 2;
        return w;
    }
    return ReadWordRefill(f);
}
inline void WriteByte(File& f, uint8_t b) {
    if (f.pos < f.end) {
        f.buffer[f.pos++] = b;
        return;
    }
    WriteFlushing(f, &b);
}
inline void WriteWord(File& f, uint16_t w) {
    if (f.pos + 2 <= f.end) {
        f.buffer[f.pos] = static_cast<uint8_t>(w);
        f.buffer[f.pos + 1] = static_cast<uint8_t>(w >> 8);
        f.pos += 2;
        return;
    }
    const uint8_t record[2] = {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8)};
    WriteFlushing(f, record);
}
// Appends n bytes of a file of 1-byte records (inline for a constant n).
inline void WriteBytes(File& f, const void* p, size_t n) {
    if (f.pos + n <= f.end) {
        __builtin_memcpy(f.buffer + f.pos, p, n);
        f.pos += n;
        return;
    }
    WriteRecords(f, p, n);
}
// Appends n bytes of a file of 1-byte records.  Short strings are copied
// sixteen bytes at a time, so the source must have sixteen readable bytes.
inline void WriteBytesPadded(File& f, const uint8_t* p, size_t n) {
    if (n <= 16 && f.pos + 16 <= f.end) {
        __builtin_memcpy(f.buffer + f.pos, p, 16);
        f.pos += n;
        return;
    }
    WriteRecords(f, p, n);
}
inline bool EofInline(File& f) { return f.pos + f.recordSize <= f.end ? false : EofRefill(f); }

// ---- text files -------------------------------------------------------
// A text file read as characters.  CR (0Dh) and the end-of-text mark 1Ah
// stop a read in front of them; 1Ah counts as the end of the file.
struct TextFile {
    File file;
};

int ResetText(TextFile& t, std::string_view path);
// Reads up to max characters into out, stopping before CR, before 1Ah and
// at the end of the file.  Returns how many were read.
size_t ReadChars(TextFile& t, char* out, size_t max);
// The next character without taking it; 1Ah at the end of the file.
char PeekChar(TextFile& t);
// One character; 1Ah at the end of the file (and then it is not taken).
char ReadChar(TextFile& t);
// At the end of the file or in front of 1Ah.
bool TextEof(TextFile& t);
void CloseText(TextFile& t);
// Bytes in the file when it was opened.
uint64_t TextFileBytes(const TextFile& t);

// ---- what a batch front end needs -------------------------------------
// The errno value of a read error for a regular file whose end came
// elsewhere than its size at the open said: it shrank or grew while it was
// read, and what was read is no version of it.
inline constexpr int kSizeChanged = -1;
// What ended the program through a read or write error: 100 or 101, the
// errno value (0 for a read past the end, kSizeChanged) and the file's name;
// the calling thread's last one.
struct Failure {
    int code = 0;
    int errnoValue = 0;
    std::string name;
};
const Failure& LastFailure();

// The program's standard input or output as a typed file; name is what
// messages call it.
int OpenStandardInput(File& f, uint16_t recordSize, std::string_view name);
int OpenStandardOutput(File& f, std::string_view name);
bool StandardOutputIsTerminal();
bool StandardErrorIsTerminal();

// A look at a source before it is opened, without opening it: regular
// tells whether the name leads (following links) to a regular file; for
// one, bytes is its size and the result 0 when the process may read it,
// else the DOS error number that opening it for reading would give.
int LookAtSource(std::string_view path, bool& regular, uint64_t& bytes);

// What the open file itself is, whatever its name leads to now.
struct OpenFileFacts {
    uint64_t device = 0, inode = 0;
    int permissionBits = -1;  // 0777
    unsigned owner = 0, group = 0;
    int64_t accessSeconds = 0, accessNanos = 0, changeSeconds = 0, changeNanos = 0;  // changed: modified
    uint64_t bytes = 0;  // its size now
};
bool FactsOf(const File& f, OpenFileFacts& facts);
// The name leads (following links) to the very file f has open.
bool NameLeadsTo(std::string_view path, const File& f);
// An open result takes the owner and group of facts as far as it may:
// both as root, otherwise a group the process is in.
void TakeOwner(File& f, const OpenFileFacts& facts);

// Files opened for writing from now on: mode 0600 (also an existing file
// that is truncated) and never through a symbolic link.
void SetPrivateCreation(bool on);
bool PrivateCreation();

// ---- test hook: make the n-th operation fail --------------------------
enum class Operation { Open, Create, Read, Write, BlockRead, BlockWrite, Mode };
// The nth such operation from now on (1 = the next one) fails with this
// errno value.  Read and write count records (a text read counts as one)
// of files opened after the fault was armed; BlockRead and BlockWrite count
// transfers of whole blocks from and to the disk, on whatever thread makes
// them, and leave the fast paths as they are; Mode counts the setting of
// permission bits, as a file system without them fails it.
void InjectFault(Operation op, uint64_t nth, int errnoValue);
void ClearFaults();

}  // namespace platform::files
