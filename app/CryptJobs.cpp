#include <cstdint>
#include <string>

#include "app/Brevalor.h"
#include "app/ErrorMessage.h"
#include "app/JobNames.h"
#include "app/Jobs.h"
#include "passes/Passes.h"
#include "platform/Console.h"
#include "platform/Cp437.h"
#include "platform/Runtime.h"
#include "platform/files/Cleanup.h"
#include "platform/files/Files.h"
#include "platform/files/Names.h"
#include "platform/files/Results.h"
#include "platform/files/Wipe.h"
#include "toolkit/Buttons.h"
#include "toolkit/Clock.h"
#include "toolkit/Elapsed.h"
#include "toolkit/LineEditor.h"
#include "toolkit/Mouse.h"
#include "toolkit/Screen.h"
#include "toolkit/Startup.h"

namespace app {
namespace {

using namespace toolkit;
using passes::Direction;
using passes::ProgressMode;
namespace console = platform::console;
namespace files = platform::files;

constexpr char kTempFile[] = "BvLo_Tmp.Tmp";

struct JobState {
    std::string sourcePath;  // as typed (code page 437); kept between jobs
    std::string targetPath;
    std::string password;
    uint16_t keySum = 0;
    ProgressMode progressMode = ProgressMode::Text;
    int16_t passResult = 0;
};
JobState g_job;

const char* const kTitles[2][3] = {
    {"Crypt operation -1- is in progress...", "Crypt operation -2- is in progress...",
     "Crypt operation -3- is in progress..."},
    {"DeCrypt operation -1- is in progress...", "DeCrypt operation -2- is in progress...",
     "DeCrypt operation -3- is in progress..."},
};

// Texts of our own for what no result code names.
struct JobTexts {
    std::string passwordPrompt = platform::Cp437("Eingabe Paßwort: [                ]");
    std::string percentLine = "Prozent: 00.00 " + std::string(20, '\xB0');
    std::string emptySource = "Die Quelldatei ist leer!";
    std::string shortSource = "Die Quelldatei ist zu kurz!";
    std::string sameFile = "Quelle und Ziel sind dieselbe Datei!";
    std::string tempFileNamed = "BvLo_Tmp.Tmp ist die Zwischendatei des Programms!";
    std::string sourceNotRegular = platform::Cp437("Die Quelle ist keine gewöhnliche Datei!");
    std::string targetNotRegular = platform::Cp437("Das Ziel ist keine gewöhnliche Datei!");
    std::string tempFileNotRegular = platform::Cp437("BvLo_Tmp.Tmp ist keine gewöhnliche Datei!");
};

const JobTexts& Texts() {
    static const JobTexts texts;
    return texts;
}

// ---- dialogs ------------------------------------------------------------

// The two paths and the progress mode; false when the user cancels.
bool RunSettingsDialog(Direction direction) {
    DefineWindow(1, 9, 5, 20, 75, "Einstellungen");
    ShowDialogWindow(1);
    WriteCentered(11, 40, 158, "Bitte geben Sie die Pfade der Daten ein.");
    WriteAt(13, 8, 159, "Quelle:");
    WriteAt(15, 8, 159, "  Ziel:");
    EditLine(17, 13, 1, g_job.sourcePath, g_job.sourcePath, 45, 45, false, false);
    g_job.targetPath = direction == Direction::Encrypt ? EncryptTargetProposal(g_job.sourcePath)
                                                       : DecryptTargetProposal(g_job.sourcePath);
    EditLine(17, 15, 1, g_job.targetPath, g_job.targetPath, 45, 45, false, false);
    DefineButton(1, 18, 11, "    Graphisch    ", 'G', 'G');
    DefineButton(2, 18, 31, "    Textmodus    ", 'T', 'T');
    DefineButton(3, 18, 51, "     Abbruch     ", 'A', 'A');
    int16_t choice = RunButtons(3);
    if (choice != 1 && choice != 2) {
        CloseWindow(1);
        console::Delay(300);
        return false;
    }
    g_job.progressMode = choice == 1 ? ProgressMode::Graphics : ProgressMode::Text;
    CloseWindow(1);
    console::Delay(500);
    return true;
}

void RunPasswordDialog() {
    DefineWindow(1, 10, 19, 14, 61, "Unbenannt");
    ShowPlainWindow(1);
    console::TextColor(15);
    console::TextBackground(0);
    WriteAt(12, 23, 159, Texts().passwordPrompt);
    console::GotoXY(41, 12);
    g_job.password.clear();
    EditPassword(g_job.password, "", 16, 16, false, false);
    CloseWindow(1);
    console::Delay(300);
}

// ---- what is refused before any file is opened ----------------------------

// The name is the intermediate file in the current directory, or leads to it.
bool NamesTempFile(const std::string& path) {
    if (files::NamePart(path) == kTempFile && files::SameFile(files::DirectoryPart(path), ".")) return true;
    return files::Exists(kTempFile) && files::SameFile(path, kTempFile);
}

// A pass would write the file it reads, or replace what is not a file of
// the user's data: the text that says so, or nullptr when the job may run.
const std::string* Refusal(const std::string& source, const std::string& target) {
    if (files::Exists(source) && !files::IsRegularFile(source)) return &Texts().sourceNotRegular;
    if (NamesTempFile(source) || NamesTempFile(target)) return &Texts().tempFileNamed;
    if (files::SameFile(source, target)) return &Texts().sameFile;
    if (!files::IsRegularOrMissing(target)) return &Texts().targetNotRegular;
    if (!files::IsRegularOrMissing(kTempFile)) return &Texts().tempFileNotRegular;
    return nullptr;
}

// ---- the chain --------------------------------------------------------------

// Shows why the step failed; false when it succeeded.
bool ShowPassFailure(int step) {
    if (g_job.passResult == passes::kEmptySource) {
        // The passes refuse a source without a whole record; only the
        // first step's source is the user's own file.
        ShowErrorText(step == 1 ? Texts().emptySource : Texts().shortSource);
        return true;
    }
    return ShowErrorMessage(g_job.passResult);
}

// Runs the three passes into a private file beside the target, which
// replaces the target only when all of them have succeeded; the target
// stays as it was otherwise.  True on success.
bool RunChain(Direction direction, int32_t& duration) {
    const int32_t start = ClockMillis();
    const std::string source = platform::Utf8(g_job.sourcePath);
    const std::string target = platform::Utf8(g_job.targetPath);
    files::SetPrivateCreation(true);
    int tempCleanup = files::RegisterCleanup(kTempFile, files::CleanupKind::Wipe);
    files::ResultFile out;
    int error = target.empty() ? files::kFileNotFound
                               : files::CreateResult(out, target, files::CleanupKind::Remove, false, "BvLo");
    files::Discard(out.file);  // the passes open it by name
    const std::string& result = out.name;
    bool failed = false;
    if (error != 0) {
        g_job.passResult = static_cast<int16_t>(error);
        failed = ShowErrorMessage(g_job.passResult);
    }
    const bool textMode = g_job.progressMode == ProgressMode::Text;
    for (int step = 1; step <= 3 && !failed; ++step) {
        if (textMode) {
            DefineWindow(1, 10, 18, 14, 62, kTitles[direction == Direction::Decrypt][step - 1]);
            ShowDialogWindow(1);
            console::TextColor(15);
            console::TextBackground(0);
            WriteAt(12, 23, 159, Texts().percentLine);
        }
        passes::RunChainStep(direction, step, source, result, kTempFile, g_job.keySum, g_job.progressMode,
                             g_job.passResult);
        console::Delay(600);
        if (textMode) {
            CloseWindow(1);
            console::Delay(500);
        }
        failed = ShowPassFailure(step);
    }
    WipeTempFile(kTempFile);
    files::ForgetCleanup(tempCleanup);

    if (!failed) {
        // Like a file written in place, but never more open than the source.
        const int mode = files::PermissionBits(source);
        switch (files::PublishResult(out, mode < 0 ? 0600 : mode, true, false, error)) {
            case files::Publish::Done:
                break;
            case files::Publish::TargetTaken:
            case files::Publish::TargetNotRegular:
                ShowErrorText(Texts().targetNotRegular);  // it changed while the passes ran
                failed = true;
                break;
            case files::Publish::Failed:
                ShowErrorMessage(static_cast<int16_t>(error));
                failed = true;
                break;
        }
    }
    if (failed) files::AbandonResult(out);
    files::SetPrivateCreation(false);
    duration = (ClockMillis() - start) / 1000;
    return !failed;
}

// The screen as it was after the banner; then, after a chain that
// succeeded, the result with its duration.
void ShowResult(bool succeeded, int32_t duration) {
    console::SetCheckBreak(false);
    SetBlinkMode(false);
    RestoreSavedScreen();
    SetCursorShape(Toolkit().cursorHidden);
    ResetMouse();
    ShowMouse();
    // A failure has had its message; success is not announced for it.
    if (!succeeded) return;
    Beep();
    DefineWindow(1, 8, 20, 16, 60, "Erfolgreich beendet");
    DefineButton(1, 14, 30, "         Ok          ", 'O', 'O');
    ShowDialogWindow(1);
    WriteCentered(12, 40, 159, DurationText(duration));
    WriteCentered(10, 40, 158, "Brevalor abgeschlossen.");
    RunButtons(1);
    CloseWindow(1);
    console::Delay(300);
}

// The whole block, also what editing left beyond the text's end.
void ForgetPassword() {
    files::WipeString(g_job.password);
}

void RunJob(Direction direction) {
    if (!RunSettingsDialog(direction)) return;
    const std::string* refusal = Refusal(platform::Utf8(g_job.sourcePath), platform::Utf8(g_job.targetPath));
    if (refusal) {
        ShowErrorText(*refusal);
        return;
    }
    RunPasswordDialog();
    g_job.keySum = KeySum(g_job.password);
    ForgetPassword();
    int32_t duration = 0;
    bool succeeded = RunChain(direction, duration);
    g_job.keySum = 0;
    ShowResult(succeeded, duration);
}

}  // namespace

void EncryptJob() { RunJob(Direction::Encrypt); }
void DecryptJob() { RunJob(Direction::Decrypt); }

std::string DurationText(int32_t seconds) {
    return "Dauer: " + FormatNumber(seconds / 60, 2) + ":" + FormatNumber(seconds % 60, 2);
}

void WipeTempFile(const std::string& name) {
    const bool wasPrivate = files::PrivateCreation();
    files::SetPrivateCreation(true);
    files::File f;
    int opened = files::ResetForWriting(f, name, 1);
    files::SetPrivateCreation(wasPrivate);
    if (opened != 0) return;
    for (int i = 0; i < 128; ++i) files::WriteByte(f, '0');
    files::Close(f);
    if (int e = files::Rewrite(f, name, 1)) platform::RunError(e);
    files::Close(f);
    if (int e = files::Erase(name)) platform::RunError(e);
}

}  // namespace app
