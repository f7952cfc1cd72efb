/*
 * Turns exit codes and errno values into German text and sends each message either to stderr or to
 * a string chosen per thread. Report, Say and WriteCollected all end in Write, which makes that
 * choice. A worker sets its sink with CollectMessages and resets it to null; the gathered text
 * goes to WriteCollected later.
 */
#include "app/bvl/Messages.h"

#include <cerrno>
#include <cstdio>

#include "app/bvl/StderrProgress.h"
#include "platform/Cp437.h"
#include "platform/files/Files.h"
#include "toolkit/Messages.h"

namespace bvl {
namespace {

// Null means straight to stderr. Only the address is kept, so the caller's string has to outlive
// the collecting.
thread_local std::string* t_sink = nullptr;

void Write(const std::string& text) {
    if (t_sink) {
        *t_sink += text;
        return;
    }
    ClearProgressLine();
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace

std::string MessageFor(int code) { return platform::Utf8(toolkit::ExitMessage(code)); }

void Report(const std::string& text, const std::string& detail) {
    std::string line = "bvl: " + text;
    if (!detail.empty()) line += " (" + detail + ")";
    Write(line + "\n");
}

std::string ReasonFor(int e) {
    switch (e) {
        case 0:
            return "Datei endet unerwartet";
        // Not from errno but from the file layer; it has to differ from the other cases or the
        // switch would not compile.
        case platform::files::kSizeChanged:
            return "Dateigröße hat sich beim Lesen geändert";
        case ENOSPC:
            return "kein Platz mehr auf dem Datenträger";
        case EDQUOT:
            return "Speicherkontingent erschöpft";
        case EFBIG:
            return "Datei größer als erlaubt";
        case EIO:
            return "Ein-/Ausgabefehler des Geräts";
        case EPIPE:
            return "die Gegenseite der Pipe ist geschlossen";
        case EACCES:
        case EPERM:
            return "keine Berechtigung";
        case EROFS:
            return "Dateisystem ist nur lesbar";
        case ENOENT:
            return "nicht vorhanden";
        case ENOTDIR:
            return "ein Teil des Pfades ist kein Verzeichnis";
        case EISDIR:
            return "ist ein Verzeichnis";
        case ENAMETOOLONG:
            return "Name zu lang";
        case ELOOP:
            return "zu viele symbolische Verweise";
        case EMFILE:
        case ENFILE:
            return "zu viele offene Dateien";
        case ENOMEM:
            return "zu wenig Speicher";
        case EXDEV:
            return "anderes Dateisystem";
        case EBADF:
            return "ungültiger Deskriptor";
        default:
            return "Systemfehler " + std::to_string(e);
    }
}

void Say(const std::string& line) { Write(line + "\n"); }

void ReportRunError(int code) {
    const platform::files::Failure& f = platform::files::LastFailure();
    // The recorded failure may belong to another error, so its file and reason count only when the
    // codes match.
    if (f.code == code && !f.name.empty())
        Report(MessageFor(code), f.name + ": " + ReasonFor(f.errnoValue));
    else
        Report(MessageFor(code));
}

void CollectMessages(std::string* sink) { t_sink = sink; }

void WriteCollected(const std::string& collected) {
    if (collected.empty()) return;
    std::string* sink = t_sink;
    // With the sink still set, Write would append the text there instead of printing it.
    t_sink = nullptr;
    Write(collected);
    t_sink = sink;
}

}  // namespace bvl
