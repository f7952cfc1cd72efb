#include "toolkit/ExitHandler.h"

#include <map>

#include "platform/Console.h"
#include "platform/Cp437.h"
#include "platform/Platform.h"
#include "platform/Runtime.h"
#include "toolkit/Buttons.h"
#include "toolkit/Screen.h"
#include "toolkit/Startup.h"

namespace toolkit {
namespace {

struct ExitModule {
    platform::ExitProc successor = nullptr;
};
ExitModule g_exit;

constexpr bool kRestoreCursorAtExit = true;

const std::map<int, std::string>& Messages() {
    static const std::map<int, std::string> table = [] {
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
            {255, "Programm ist durch Benutzer abgebrochen worden!"},
        };
        std::map<int, std::string> m;
        for (auto [code, text] : utf8) m[code] = platform::Cp437(text);
        return m;
    }();
    return table;
}

}  // namespace

const std::string& ExitMessage(int code) {
    static const std::string unknown = "Es ist ein unbekannter Fehler aufgetreten!";
    auto it = Messages().find(code);
    return it == Messages().end() ? unknown : it->second;
}

std::string HexWord(uint16_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (int shift = 12; shift >= 0; shift -= 4) text.push_back(kDigits[(value >> shift) & 15]);
    return text;
}

std::string NumberText(int16_t value, int width) {
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < width) digits.insert(0, width - digits.size(), ' ');
    return digits.substr(0, 80);
}

void InstallToolkitExitHandler() {
    g_exit.successor = platform::GetExitProc();
    platform::SetExitProc(ToolkitExitHandler);
}

void ToolkitExitHandler() {
    namespace console = platform::console;
    ToolkitState& tk = Toolkit();
    platform::SetExitProc(g_exit.successor);
    if (kRestoreCursorAtExit) SetCursorKind(1);
    const int code = platform::ExitCode();
    if (code != 0 && tk.toolkitReady) {
        console::SetCheckBreak(false);
        uint32_t address = platform::ErrorAddress();
        std::string offset = HexWord(static_cast<uint16_t>(address & 0xFFFF));
        std::string segment = HexWord(static_cast<uint16_t>(address >> 16));
        console::Window(1, 1, 80, 25);
        console::TextColor(7);
        console::TextBackground(0);
        console::ClrScr();
        platform::ClearErrorAddress();
        RestoreScreenBlock(1, 1, 80, 25, tk.startScreen);
        static const std::string title = "The Zorvandel says:";
        const bool userAbort = code == 255;
        if (userAbort)
            DefineWindow(1, 7, 13, 16, 66, title);
        else
            DefineWindow(1, 6, 7, 19, 73, title);
        ShowAlertWindow(1);
        const std::string& message = ExitMessage(code);
        if (userAbort) {
            WriteCentered(9, 40, 0x4E, message);
        } else {
            WriteCentered(9, 40, 0x4E, "Programm ist durch einen Run-Time Error abgebrochen worden!");
            WriteCentered(11, 40, 0x4E, "Programm: " + platform::ProgramPath());
            WriteCentered(12, 40, 0x4E, "Error Code: " + NumberText(static_cast<int16_t>(code), 3));
            WriteCentered(13, 40, 0x4E, "Error Nachricht: " + message);
            WriteCentered(14, 40, 0x4E, "Error Adresse: " + segment + ":" + offset);
        }
        const int buttonRow = userAbort ? 14 : 17;
        DefineButton(1, buttonRow, 33, "   Abbruch    ", 'b', 'B');
        console::GotoXY(37, static_cast<uint8_t>(buttonRow));
        RunAlertButtons(1);
        CloseWindow(1);
        console::Delay(400);
        console::TextColor(7);
        console::TextBackground(0);
        console::ClrScr();
        RestoreScreenBlock(1, 1, 80, 25, tk.startScreen);
        console::GotoXY(tk.savedCursorX, tk.savedCursorY);
    }
    console::SetTextAttr(tk.savedTextAttr);
}

}  // namespace toolkit
