#include "app/bvl/Messages.h"

#include <cstdio>
#include <map>

namespace bvl {

std::string MessageFor(int code) {
    // The program's own texts for these numbers.
    static const std::map<int, std::string> kTexts = {
        {1, "Ungültiger DOS-Funktionscode!"},
        {2, "Datei nicht gefunden!"},
        {3, "Pfad nicht gefunden!"},
        {4, "Zu viele Dateien geöffnet!"},
        {5, "Zugriff auf Datei verweigert!"},
        {6, "Ungültiges Datei-Handle!"},
        {8, "Nicht genug Speicher!"},
        {12, "Ungültiger Zugriffscode!"},
        {15, "Ungültiges Laufwerk!"},
        {100, "Lesefehler von Diskette/Platte!"},
        {101, "Schreibfehler auf Diskette/Platte!"},
        {103, "Datei nicht geöffnet!"},
        {121, "Das Passwort ist möglicherweise nicht korrekt!"},
        {150, "Diskette ist schreibgeschützt!"},
        {151, "Peripheriegerät nicht bekannt/nicht angeschlossen!"},
        {152, "Laufwerk nicht bereit!"},
        {162, "Hardware-Fehler!"},
        {203, "Heap-Überlauf!"},
        {255, "Programm ist durch Benutzer abgebrochen worden!"},
    };
    auto it = kTexts.find(code);
    return it != kTexts.end() ? it->second : "Es ist ein unbekannter Fehler aufgetreten";
}

void Report(const std::string& text, const std::string& detail) {
    std::string line = "bvl: " + text;
    if (!detail.empty()) line += " (" + detail + ")";
    line += "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace bvl
