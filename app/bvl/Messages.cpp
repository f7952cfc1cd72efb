#include "app/bvl/Messages.h"

#include <cerrno>
#include <cstdio>

#include "app/bvl/StderrProgress.h"
#include "platform/Cp437.h"
#include "platform/files/Files.h"
#include "toolkit/Messages.h"

namespace bvl {

std::string MessageFor(int code) { return platform::Utf8(toolkit::ExitMessage(code)); }

void Report(const std::string& text, const std::string& detail) {
    ClearProgressLine();
    std::string line = "bvl: " + text;
    if (!detail.empty()) line += " (" + detail + ")";
    line += "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

std::string ReasonFor(int e) {
    switch (e) {
        case 0:
            return "Datei endet unerwartet";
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

void Say(const std::string& line) {
    ClearProgressLine();
    std::fputs((line + "\n").c_str(), stderr);
    std::fflush(stderr);
}

void ReportRunError(int code) {
    const platform::files::Failure& f = platform::files::LastFailure();
    if (f.code == code && !f.name.empty())
        Report(MessageFor(code), f.name + ": " + ReasonFor(f.errnoValue));
    else
        Report(MessageFor(code));
}

}  // namespace bvl
