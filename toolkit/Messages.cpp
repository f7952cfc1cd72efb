/*
 * Turns numeric result codes into German message texts, stored as code page 437 bytes. Both lookup
 * functions share one table, built on the first search and constant from then on. Each function
 * picks out its own special codes first, then searches the table, and falls back to a text of its
 * own when the code is not listed. The results are references to strings with static lifetime, so
 * callers get no ownership and need not copy them.
 */
#include "toolkit/Messages.h"

#include <map>

#include "platform/Cp437.h"

namespace toolkit {
namespace {

// Codes 1-216: the texts both dialogs share.
const std::map<int, std::string>& Table() {
    // The lambda runs once, on the first call, and the language makes concurrent first callers
    // wait for it. Nothing changes the map afterwards, which is what keeps the references handed
    // out by the lookups valid.
    static const std::map<int, std::string> table = [] {
        // Gaps in the numbering, such as 7 or 9, need no entry, because the lookups answer them
        // with their fallback.
        const std::pair<int, const char*> utf8[] = {
            {1, "Ungültiger DOS-Funktionscode!"},
            {2, "Datei nicht gefunden!"},
            {3, "Pfad nicht gefunden!"},
            {4, "Zu viele Dateien geöffnet!"},
            {5, "Zugriff auf Datei verweigert!"},
            {6, "Ungültiges Datei-Handle!"},
            {8, "Nicht genug Speicher!"},
            {10, "Ungültige Umgebung!"},
            {11, "Ungültiges Format!"},
            {12, "Ungültiger Zugriffscode!"},
            {15, "Ungültiges Laufwerk!"},
            {16, "Aktuelles Verzeichnis kann nicht gelöscht werden!"},
            {17, "Umbenennen über Laufwerke hinweg nicht erlaubt!"},
            {18, "Keine weiteren Dateien!"},
            {100, "Lesefehler von Diskette/Platte!"},
            {101, "Schreibfehler auf Diskette/Platte!"},
            {102, "Dateivariable ist keiner Datei zugeordnet!"},
            {103, "Datei nicht geöffnet!"},
            {104, "Datei nicht für Eingabe geöffnet!"},
            {105, "Datei nicht für Ausgabe geöffnet!"},
            {106, "Ungültiges numerisches Format!"},
            {121, "Das Passwort ist möglicherweise nicht korrekt!"},
            {131, "Grafiktreiber (.BGI) nicht geladen!"},
            {132, "Kein grafikfähiger Adapter vorhanden!"},
            {133, "Grafiktreiber-Datei nicht gefunden!"},
            {134, "Grafiktreiber-Programm defekt!"},
            {135, "Nicht genug Platz im Hauptspeicher(Grafiktreiber)!"},
            {136, "Nicht genug Speicher (Bar, FillPoly, Sector)!"},
            {137, "Nicht genug Speicher (FloodFill)!"},
            {138, "Schrift-Datei nicht gefunden!"},
            {139, "Nicht genug Platz im Speicher für die Schrift!"},
            {140, "Grafikmodus wird vom Treiber nicht unterstützt!"},
            {141, "Nicht näher klassifizierbarer Fehler!"},
            {142, "Ein-/Ausgabefehler beim Laden von Dateien!"},
            {143, "Schrift-Datei ungültig!"},
            {144, "Kennziffer für Zeichensatz nicht definiert!"},
            {150, "Diskette ist schreibgeschützt!"},
            {151, "Peripheriegerät nicht bekannt/nicht angeschlossen!"},
            {152, "Laufwerk nicht bereit!"},
            {154, "CRC-Fehler in Daten!"},
            {156, "Seek-Fehler auf Diskette/Platte!"},
            {157, "Unbekanntes Sektorformat!"},
            {158, "Sektor nicht gefunden!"},
            {159, "Drucker hat kein Papier!"},
            {160, "Fehler beim Schreiben auf Peripheriegerät!"},
            {161, "Fehler beim Lesen von einem Peripheriegerät!"},
            {162, "Hardware-Fehler!"},
            {200, "Division durch Null!"},
            {201, "Bereichsüberschreitung!"},
            {202, "Stack-Überlauf!"},
            {203, "Heap-Überlauf!"},
            {204, "Ungültige Zeiger-Operation!"},
            {205, "Überlauf bei Gleitkomma-Operation!"},
            {206, "Unterlauf bei Gleitkomma-Operation!"},
            {207, "Fehler bei Gleitkomma-Operation!"},
            {208, "Overlay-Manager nicht installiert!"},
            {209, "Lesefehler bei Overlay-Datei!"},
            {210, "Objekt nicht initialisiert!"},
            {211, "Aufruf einer abstrakten Methode!"},
            {212, "Fehler bei Stream-Registrierung!"},
            {213, "Collection-Index außerhalb des gültigen Bereichs!"},
            {214, "Collection-Überlauf!"},
            {215, "Arithmetik-Überlauf!"},
            {216, "Schutzfehler!"},
        };
        std::map<int, std::string> m;
        // Converting here does the work once per entry, so a lookup returns bytes ready for
        // display. If a code were listed twice, the later text would silently replace the earlier
        // one.
        for (auto [code, text] : utf8) m[code] = platform::Cp437(text);
        return m;
    }();
    return table;
}


}  // namespace

const std::string& ErrorMessage(int code) {
    // These texts skip the Cp437 conversion that the table entries get. That works because they
    // are pure ASCII, which has the same bytes in code page 437; a text with an umlaut would have
    // to be converted.
    static const std::string none, unknown = "Es ist ein unbekannter Fehler aufgetreten";
    // The table holds neither code, so without this test both would come out as the unknown-error
    // text.
    if (code == 0 || code == 130) return none;
    auto it = Table().find(code);
    return it == Table().end() ? unknown : it->second;
}

// Codes 0 and 130 get no special treatment here: neither is in the table, so both yield the
// fallback, while ErrorMessage returns an empty string for them. A listed code such as 2 gives the
// same text from both functions.
const std::string& ExitMessage(int code) {
    static const std::string userAbort = "Programm ist durch Benutzer abgebrochen worden!",
                             unknown = "Es ist ein unbekannter Fehler aufgetreten!";
    if (code == 255) return userAbort;
    auto it = Table().find(code);
    return it == Table().end() ? unknown : it->second;
}

}  // namespace toolkit
