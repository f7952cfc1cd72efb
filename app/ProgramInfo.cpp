#include <cmath>
#include <cstdio>
#include <string>

#include "BuildSettings.h"
#include "app/Jobs.h"
#include "platform/Console.h"
#include "platform/Platform.h"
#include "toolkit/Buttons.h"
#include "toolkit/Descrambler.h"
#include "toolkit/Screen.h"

namespace app {
namespace {

using namespace toolkit;
namespace console = platform::console;
constexpr const short* kBoxSeeds = settings::kSeedsStartupBox;
constexpr const short* kInfoSeeds = settings::kSeedsProgramInfo;

// The start-up box; its texts 4 and 5 are also the information screen's
// texts 11 and 12, stored once.
constexpr auto kBox1 = Scramble("Brevalor " BREVALOR_VERSION, kBoxSeeds[0]);
constexpr auto kBox2 = Scramble("Dateiverschlüsselung mit Passwort", kBoxSeeds[1]);
constexpr auto kBox3 = Scramble("Bittext - LZW-Kompression - Verschiebung", kBoxSeeds[2]);
constexpr auto kBox4 = Scramble(" Fragen und Anregungen bitte an: ", kBoxSeeds[3]);
constexpr auto kBox5 = Scramble(JoinText(" E-Mail: ", settings::kContactAddress, " "), kBoxSeeds[4]);
// Both lines stand inside the start-up box's 43 columns and the contact box's 45.
static_assert(kBox4.length <= 43 && kBox5.length <= 43, "BREVALOR_CONTACT is too long for the start-up box");

// The information screen: title, three lines of description, the contact
// box's title, the system box's four lines and its title.
constexpr auto kInfo1 = Scramble("Info über Brevalor", kInfoSeeds[0]);
constexpr auto kInfo2 = Scramble("Brevalor verschlüsselt Dateien in drei Gängen:", kInfoSeeds[1]);
constexpr auto kInfo3 = Scramble("Bittext, LZW-Kompression und Verschiebung.", kInfoSeeds[2]);
constexpr auto kInfo4 = Scramble("Schützt vor Neugier, nicht vor Angreifern.", kInfoSeeds[3]);
constexpr auto kInfo5 = Scramble(" Kontakt ", kInfoSeeds[4]);
// The lines of the system box carry its sides; the figures are written
// over their blanks at columns 24 and 44.
constexpr auto kInfo6 = Scramble("│ DOS-Version                                 │", kInfoSeeds[5]);
constexpr auto kInfo7 = Scramble("│ Größter freier Speicherblock:               │", kInfoSeeds[6]);
constexpr auto kInfo8 = Scramble("│ EMS-Speicher:                               │", kInfoSeeds[7]);
constexpr auto kInfo9 = Scramble("│ XMS-Speicher:                               │", kInfoSeeds[8]);
constexpr auto kInfo10 = Scramble(" System ", kInfoSeeds[9]);
static_assert(kInfo6.length == 47 && kInfo7.length == 47 && kInfo8.length == 47 && kInfo9.length == 47);

template <size_t N>
std::string Readable(const StoredText<N>& stored, int16_t seed) {
    std::string text = stored.Copy();
    Descramble(text, seed);
    return text;
}

// The frame lines of the two boxes, 47 columns wide.
const std::string kBoxTop = "\xDA" + std::string(45, '\xC4') + "\xBF";
const std::string kBoxSide = "\xB3" + std::string(45, ' ') + "\xB3";
const std::string kBoxBottom = "\xC0" + std::string(45, '\xC4') + "\xD9";

constexpr uint8_t kInfoText = 0xB0, kInfoTitle = 0xBC;
constexpr char kNoMemory[] = "      0 KB";  // expanded and extended memory: none

// Kilobytes of the largest free block plus a fixed 124, right-aligned in
// seven columns.
std::string MemoryFigure(uint32_t largestFreeBlock) {
    long kilobytes = std::lround(static_cast<double>(largestFreeBlock) / 1024.0 + 124.0);
    char text[16];
    std::snprintf(text, sizeof text, "%7ld KB", kilobytes);
    return text;
}

}  // namespace

void ShowStartupBox() {
    const std::string text[5] = {Readable(kBox1, kBoxSeeds[0]), Readable(kBox2, kBoxSeeds[1]),
                                 Readable(kBox3, kBoxSeeds[2]), Readable(kBox4, kBoxSeeds[3]),
                                 Readable(kBox5, kBoxSeeds[4])};
    DefineWindow(1, 7, 18, 17, 62, " ");
    ShowPlainWindow(1);
    WriteCentered(9, 40, 0x9F, text[0]);
    WriteCentered(10, 40, 0x9F, text[1]);
    WriteCentered(12, 40, 0x9F, text[2]);
    WriteCentered(14, 40, 0x9E, text[3]);
    WriteCentered(15, 40, 0x9E, text[4]);
    // No button: keys typed meanwhile are emptied by the menu's loop.
    BiosWait(2500);
    CloseWindow(1);
}

void ShowAdvancedInfo() {}

void ShowProgramInfo() {
    const std::string text[13] = {
        "",  // numbered from 1
        Readable(kInfo1, kInfoSeeds[0]), Readable(kInfo2, kInfoSeeds[1]), Readable(kInfo3, kInfoSeeds[2]),
        Readable(kInfo4, kInfoSeeds[3]), Readable(kInfo5, kInfoSeeds[4]), Readable(kInfo6, kInfoSeeds[5]),
        Readable(kInfo7, kInfoSeeds[6]), Readable(kInfo8, kInfoSeeds[7]), Readable(kInfo9, kInfoSeeds[8]),
        Readable(kInfo10, kInfoSeeds[9]), Readable(kBox4, kBoxSeeds[3]), Readable(kBox5, kBoxSeeds[4])};
    DefineWindow(1, 4, 8, 20, 71, text[1]);
    ShowInfoWindow(1);
    WriteAt(6, 11, kInfoText, text[2]);
    WriteAt(7, 11, kInfoText, text[3]);
    WriteAt(8, 11, kInfoText, text[4]);

    WriteAt(10, 10, kInfoText, kBoxTop);
    WriteAt(11, 10, kInfoText, kBoxSide);
    WriteAt(12, 10, kInfoText, kBoxSide);
    WriteAt(13, 10, kInfoText, kBoxBottom);
    WriteAt(10, 11, kInfoTitle, text[5]);

    WriteAt(14, 10, kInfoText, kBoxTop);
    for (int line = 0; line < 4; ++line) WriteAt(15 + line, 10, kInfoText, text[6 + line]);
    WriteAt(19, 10, kInfoText, kBoxBottom);
    WriteAt(14, 11, kInfoTitle, text[10]);

    WriteAt(11, 11, kInfoText, text[11]);
    WriteAt(12, 11, kInfoText, text[12]);

    // Light red on light cyan, 188 with blinking off; it stays the console's
    // colour after the screen.
    console::TextColor(140);
    console::TextBackground(3);
    uint8_t major = 0, minor = 0;
    platform::DosVersion(major, minor);
    console::GotoXY(24, 15);
    console::Write(std::to_string(major) + "." + std::to_string(minor));
    console::GotoXY(44, 16);
    console::Write(MemoryFigure(platform::LargestFreeBlock()));
    console::GotoXY(44, 17);
    console::Write(kNoMemory);
    console::GotoXY(44, 18);
    console::Write(kNoMemory);

    DefineButton(1, 6, 58, "    Ok     ", 'O', 'O');
    DefineButton(2, 8, 58, " Erweitert ", 'w', 'W');
    int16_t choice = RunInfoButtons(2);
    CloseWindow(1);
    BiosWait(100);
    if (choice == 2) ShowAdvancedInfo();
}

}  // namespace app
