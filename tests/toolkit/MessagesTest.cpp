/*
 * Feeds error codes from one table to ErrorMessage and ExitMessage, converts each result to UTF-8
 * and compares it with the German text expected for that form. A second test walks the codes 0 to
 * 255 and measures the raw, unconverted strings. Neither test uses a fixture, since both functions
 * are called with nothing but a code.
 */
#include "toolkit/Messages.h"

#include <gtest/gtest.h>

#include "platform/Cp437.h"

namespace {

// afterPass is matched against ErrorMessage, runTime against ExitMessage.
struct MessageCase {
    int code;
    const char* afterPass;  // UTF-8; "" = no dialog
    const char* runTime;
};

// The two forms differ only at 0, 130, 255 and in the fallback's "!".
const MessageCase kCases[] = {
    {0, "", "Es ist ein unbekannter Fehler aufgetreten!"},
    {130, "", "Es ist ein unbekannter Fehler aufgetreten!"},
    {255, "Es ist ein unbekannter Fehler aufgetreten", "Programm ist durch Benutzer abgebrochen worden!"},
    {7, "Es ist ein unbekannter Fehler aufgetreten", "Es ist ein unbekannter Fehler aufgetreten!"},
    {-1, "Es ist ein unbekannter Fehler aufgetreten", "Es ist ein unbekannter Fehler aufgetreten!"},
    {153, "Es ist ein unbekannter Fehler aufgetreten", "Es ist ein unbekannter Fehler aufgetreten!"},
    {2, "Datei nicht gefunden!", "Datei nicht gefunden!"},
    {4, "Zu viele Dateien geöffnet!", "Zu viele Dateien geöffnet!"},
    {101, "Schreibfehler auf Diskette/Platte!", "Schreibfehler auf Diskette/Platte!"},
    {121, "Das Passwort ist möglicherweise nicht korrekt!", "Das Passwort ist möglicherweise nicht korrekt!"},
    {133, "Grafiktreiber-Datei nicht gefunden!", "Grafiktreiber-Datei nicht gefunden!"},
    {151, "Peripheriegerät nicht bekannt/nicht angeschlossen!", "Peripheriegerät nicht bekannt/nicht angeschlossen!"},
    {213, "Collection-Index außerhalb des gültigen Bereichs!", "Collection-Index außerhalb des gültigen Bereichs!"},
    {216, "Schutzfehler!", "Schutzfehler!"},
};

TEST(Messages, BothFormsOfEveryKindOfCode) {
    for (const MessageCase& c : kCases) {
        SCOPED_TRACE("code " + std::to_string(c.code));
        EXPECT_EQ(platform::Utf8(toolkit::ErrorMessage(c.code)), c.afterPass);
        EXPECT_EQ(platform::Utf8(toolkit::ExitMessage(c.code)), c.runTime);
    }
}

TEST(Messages, LongestTextsFitTheFiftyColumnsOfTheDialog) {
    size_t longest = 0;
    // The length is taken before any UTF-8 conversion, so a character counts once. The text for
    // code 151 has 50 characters; its ä takes two bytes in UTF-8, which would give 51.
    for (int code = 0; code < 256; ++code) longest = std::max(longest, toolkit::ErrorMessage(code).size());
    EXPECT_EQ(longest, 50u);
}

}  // namespace
