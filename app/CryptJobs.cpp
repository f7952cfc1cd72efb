#include <cstdint>
#include <string>

#include "app/Brevalor.h"
#include "app/ErrorMessage.h"
#include "app/JobNames.h"
#include "app/Jobs.h"
#include "passes/FusedChain.h"
#include "passes/Passes.h"
#include "platform/Console.h"
#include "platform/Cp437.h"
#include "platform/Runtime.h"
#include "platform/files/Cleanup.h"
#include "platform/files/Files.h"
#include "platform/files/Names.h"
#include "platform/files/Owned.h"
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
    Direction direction = Direction::Encrypt;
    // The intermediate file, ours from the refusals to the wipe, so that
    // no other run in this directory can use it meanwhile.
    files::OwnedFile tempFile;
    int tempCleanup = -1;
    files::File source;         // as the first pass opened it, and checked
    files::ResultFile result;   // private, and unnamed where it can be, until whole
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
    std::string tempFileLinked = "BvLo_Tmp.Tmp hat noch weitere Namen (Hardlinks)!";
    std::string tempFileBusy = platform::Cp437("BvLo_Tmp.Tmp gehört einem anderen Brevalor-Lauf!");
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

// ---- what is refused before the password is asked -------------------------

// The name is the intermediate file in the current directory, or leads to it.
bool NamesTempFile(const std::string& path) {
    if (files::NamePart(path) == kTempFile && files::SameFile(files::DirectoryPart(path), ".")) return true;
    return files::Exists(kTempFile) && files::SameFile(path, kTempFile);
}

// The intermediate file becomes the job's for its whole run; the text that
// says why it cannot, or nullptr.  One that cannot be created at all is
// left to the pass that creates it, which reports why in its place.
const std::string* OwnTempFile() {
    int error = 0;
    switch (files::TakeOwnership(g_job.tempFile, kTempFile, error)) {
        case files::Ownership::Owned:
        case files::Ownership::Unavailable:
            return nullptr;
        case files::Ownership::Busy:
            return &Texts().tempFileBusy;
        case files::Ownership::NotRegular:
            return &Texts().tempFileNotRegular;
        case files::Ownership::Linked:
            return &Texts().tempFileLinked;
    }
    return nullptr;
}

// A pass would write the file it reads, or replace what is not a file of
// the user's data: the text that says so, or nullptr when the job may run.
// What the passes find out when they open their files (a missing source,
// a target that cannot be created) they report themselves, in order.
const std::string* Refusal(const std::string& source, const std::string& target) {
    if (files::Exists(source) && !files::IsRegularFile(source)) return &Texts().sourceNotRegular;
    if (NamesTempFile(source) || NamesTempFile(target)) return &Texts().tempFileNamed;
    if (files::SameFile(source, target)) return &Texts().sameFile;
    const files::NameKind targetKind = files::KindOf(target);
    if (targetKind != files::NameKind::Missing && targetKind != files::NameKind::Regular)
        return &Texts().targetNotRegular;
    return OwnTempFile();
}

// ---- the chain --------------------------------------------------------------

// Pass 1 reads what it opened and, when decrypting, checked first: with
// a wrong password the passes' own test of the first code can pass (one
// key in 256 for a file that begins with a byte of 80h or more), and then
// nothing else would notice.
int OpenCheckedSource(files::File& in, std::string_view source, uint16_t record) {
    if (int error = files::Reset(g_job.source, source, 1)) return error;
    if (g_job.direction == Direction::Decrypt && files::FileSize(g_job.source) > 0) {
        bool sound = true;
        const int16_t check = passes::FusedDecrypt(g_job.source, nullptr, g_job.keySum, nullptr, sound);
        if (check == passes::kEmptySource) return check;
        if (check != passes::kPassOk || !sound) return passes::kWrongPassword;
    }
    return files::Reset(in, files::ReopenName(g_job.source), record);
}

// Pass 1's target is the private result beside the real one, created only
// once the source is open.
int CreatePrivateTarget(files::File& out, std::string_view target, uint16_t record) {
    if (int error = files::CreateResult(g_job.result, target, files::CleanupKind::Wipe, true, "BvLo")) return error;
    return files::Rewrite(out, files::ReopenName(g_job.result.file), record);
}

const passes::FileOpener kFirstPassOpener = {OpenCheckedSource, CreatePrivateTarget};

// Shows why the step failed; false when it succeeded.
bool ShowPassFailure(int step) {
    if (g_job.passResult == passes::kEmptySource) {
        // The passes refuse a source without a whole record; only the
        // first step's source is the user's own file.
        const bool empty = step == 1 && files::FileSize(g_job.source) == 0;
        ShowErrorText(empty ? Texts().emptySource : Texts().shortSource);
        return true;
    }
    return ShowErrorMessage(g_job.passResult);
}

// WipeTempFile for the intermediate file the job owns: through the file
// itself, then its name while it is still the job's.
void WipeOwnTempFile() {
    if (files::Owns(g_job.tempFile)) {
        OverwriteTempFile(files::ReopenName(g_job.tempFile));
        files::Release(g_job.tempFile, true);
    } else {
        WipeTempFile(kTempFile);
    }
    files::ForgetCleanup(g_job.tempCleanup);
    g_job.tempCleanup = -1;
}

// Runs the three passes into a private file beside the target, which
// replaces the target only when all of them have succeeded; the target
// stays as it was otherwise.  True on success.
bool RunChain(Direction direction, int32_t& duration) {
    const int32_t start = ClockMillis();
    const std::string source = platform::Utf8(g_job.sourcePath);
    const std::string target = platform::Utf8(g_job.targetPath);
    const std::string tempFile = files::Owns(g_job.tempFile) ? files::ReopenName(g_job.tempFile) : kTempFile;
    g_job.direction = direction;
    files::SetPrivateCreation(true);
    bool failed = false;
    const bool textMode = g_job.progressMode == ProgressMode::Text;
    for (int step = 1; step <= 3 && !failed; ++step) {
        if (textMode) {
            DefineWindow(1, 10, 18, 14, 62, kTitles[direction == Direction::Decrypt][step - 1]);
            ShowDialogWindow(1);
            console::TextColor(15);
            console::TextBackground(0);
            WriteAt(12, 23, 159, Texts().percentLine);
        }
        // Step 1 opens the source and then creates the private result; the
        // later steps work on that result through its descriptor.
        const std::string result = step == 1 ? target : files::ReopenName(g_job.result.file);
        passes::InstallFileOpener(step == 1 ? &kFirstPassOpener : nullptr);
        passes::RunChainStep(direction, step, source, result, tempFile, g_job.keySum, g_job.progressMode,
                             g_job.passResult);
        passes::InstallFileOpener(nullptr);
        console::Delay(600);
        if (textMode) {
            CloseWindow(1);
            console::Delay(500);
        }
        failed = ShowPassFailure(step);
    }
    WipeOwnTempFile();

    if (!failed) {
        // Like a file written in place, but never more open than the source.
        const int mode = files::PermissionBits(g_job.source);
        int error = 0;
        switch (files::PublishResult(g_job.result, mode < 0 ? 0600 : mode, true, false, error)) {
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
    if (failed) files::AbandonResult(g_job.result);
    files::Discard(g_job.source);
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
    g_job.tempCleanup = files::RegisterCleanup(kTempFile, files::CleanupKind::Wipe);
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

bool OverwriteTempFile(const std::string& name) {
    const bool wasPrivate = files::PrivateCreation();
    files::SetPrivateCreation(true);
    files::File f;
    if (files::ResetForWriting(f, name, 1) != 0) {
        files::SetPrivateCreation(wasPrivate);
        return false;
    }
    for (int i = 0; i < 128; ++i) files::WriteByte(f, '0');
    files::Close(f);
    if (int e = files::Rewrite(f, name, 1)) platform::RunError(e);
    files::Close(f);
    files::SetPrivateCreation(wasPrivate);
    return true;
}

void WipeTempFile(const std::string& name) {
    if (!OverwriteTempFile(name)) return;
    if (int e = files::Erase(name)) platform::RunError(e);
}

}  // namespace app
