// Text files read as characters.
#include <cstring>

#include "platform/files/Internal.h"

namespace platform::files {

using namespace internal;

int ResetText(TextFile& t, std::string_view path) { return Reset(t.file, path, 1); }

// Stops before a carriage return or 0x1A and leaves it unread, so further calls return 0 until
// ReadChar takes the carriage return. A line feed is ordinary data: from "ab\r\ncd" the first call
// gives "ab", and after ReadChar the next gives "\ncd".
size_t ReadChars(TextFile& t, char* out, size_t max) {
    File& f = t.file;
    if (f.fd < 0 || f.writing) ReadError(f);
    if (FaultDue(Operation::Read)) ReadError(f);
    size_t n = 0;
    while (n < max) {
        if (f.pos == f.fill) {
            Refill(f, 1);
            if (f.pos == f.fill) break;
        }
        char c = static_cast<char>(f.buffer[f.pos]);
        if (c == '\r' || c == '\x1a') break;
        out[n++] = c;
        ++f.pos;
    }
    SetLimit(f);
    return n;
}

char PeekChar(TextFile& t) {
    File& f = t.file;
    if (f.fd < 0 || f.writing) ReadError(f);
    if (f.pos == f.fill) Refill(f, 1);
    SetLimit(f);
    return f.pos == f.fill ? '\x1a' : static_cast<char>(f.buffer[f.pos]);
}

char ReadChar(TextFile& t) {
    if (FaultDue(Operation::Read)) ReadError(t.file);
    char c = PeekChar(t);
    // 0x1A is never consumed, whether it is a byte of the file or stands for its end, so TextEof
    // stays true from then on.
    if (c != '\x1a') {
        ++t.file.pos;
        SetLimit(t.file);
    }
    return c;
}

bool TextEof(TextFile& t) { return PeekChar(t) == '\x1a'; }
void CloseText(TextFile& t) { Close(t.file); }
uint64_t TextFileBytes(const TextFile& t) { return t.file.fileBytes; }

}  // namespace platform::files
