// bvl: encrypts and decrypts files exactly as the interactive program
// does, for scripts and for use without the screen.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/JobNames.h"
#include "app/bvl/Messages.h"
#include "app/bvl/Options.h"
#include "app/bvl/Password.h"
#include "app/bvl/Signals.h"
#include "app/bvl/StderrProgress.h"
#include "passes/FusedChain.h"
#include "passes/Passes.h"
#include "platform/Platform.h"
#include "platform/Runtime.h"
#include "platform/Threads.h"
#include "platform/files/Cleanup.h"
#include "platform/files/Files.h"
#include "platform/files/Names.h"
#include "platform/files/Results.h"

namespace bvl {
namespace {

namespace files = platform::files;

const char kBadStream[] = "Falsches Passwort oder beschädigte Datei";

// A process without a screen: real time, and every abnormal end is exit 3.
class BatchBackend final : public platform::Backend {
public:
    const platform::Facts& StartFacts() const override { return facts_; }
    uint64_t NowMicros() override {
        using namespace std::chrono;
        return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
    }
    void Wait(uint64_t micros) override { std::this_thread::sleep_for(std::chrono::microseconds(micros)); }
    void Pump() override {}
    platform::LocalTime Now() override { return {}; }
    void Sound(uint16_t) override {}
    void NoSound() override {}
    void Shutdown() override {}
    [[noreturn]] void Terminate(int code) override { std::exit(code == 0 ? kExitOk : kExitFailure); }

private:
    platform::Facts facts_;
};

int Refuse(const std::string& text, const std::string& detail) {
    Report(text, detail);
    return kExitFailure;
}

// The key sum of the password, asked for as the job says.  0 when it
// worked; else the exit code.
int TakeKeySum(const Job& job, uint16_t& keySum) {
    Secret first, second;
    std::string error;
    bool ok;
    const bool fromTerminal = job.passwordFd < 0 && job.passwordFile.empty();
    if (job.passwordFd >= 0)
        ok = ReadPasswordFromFd(job.passwordFd, first, error);
    else if (!job.passwordFile.empty())
        ok = ReadPasswordFromFile(job.passwordFile, first, error);
    else {
        ok = ReadPasswordFromTerminal("Passwort: ", first, error);
        if (ok && job.encrypt) {
            ok = ReadPasswordFromTerminal("Passwort wiederholen: ", second, error);
            if (ok && first.view() != second.view()) {
                Report("Die beiden Eingaben des Passworts stimmen nicht überein.");
                return kExitFailure;
            }
        }
    }
    if (!ok) {
        Report("Das Passwort konnte nicht gelesen werden", error);
        return kExitFailure;
    }
    // A blank first line is mostly an unset variable in a script.
    if (!fromTerminal && first.length == 0 && !job.emptyPassword) {
        Report("Das Passwort ist leer; mit --empty-password gilt ein leeres Passwort.");
        return kExitFailure;
    }
    if (std::string problem = TypeableProblem(first); !problem.empty()) {
        Report(problem);
        return kExitFailure;
    }
    keySum = app::KeySum(first.view());
    return 0;  // both secrets wipe themselves here
}

// Everything that can be refused is refused before a password is asked
// for or anything is written.  0 or the exit code.
int CheckNames(const Job& job) {
    const bool fromPipe = job.source == "-", toPipe = job.target == "-";
    if (!fromPipe) {
        if (!files::Exists(job.source)) return Refuse(MessageFor(files::DosError(ENOENT, job.source)), job.source);
        if (files::IsDirectory(job.source)) return Refuse("Die Quelle ist ein Verzeichnis.", job.source);
        if (!files::IsRegularFile(job.source)) return Refuse("Die Quelle ist keine gewöhnliche Datei.", job.source);
        files::File probe;
        if (int e = files::Reset(probe, job.source, 1)) return Refuse(MessageFor(e), job.source);
        if (files::FileSize(probe) == 0)
            return Refuse(job.encrypt ? "Die Quelle ist leer; eine leere Datei wird nicht verschlüsselt."
                                      : "Die Quelle ist leer und damit keine verschlüsselte Datei.",
                          job.source);
    }
    if (toPipe) {
        if (job.encrypt && files::StandardOutputIsTerminal() && !job.force)
            return Refuse("Verschlüsseltes wird nicht auf ein Terminal geschrieben; mit -f doch.", "-");
        return 0;
    }
    switch (files::KindOf(job.target)) {
        case files::NameKind::Missing:
            return 0;
        case files::NameKind::Directory:
            return Refuse("Das Ziel ist ein Verzeichnis.", job.target);
        case files::NameKind::Other:
            return Refuse("Das Ziel ist keine gewöhnliche Datei; nur eine solche wird ersetzt.", job.target);
        case files::NameKind::Regular:
            break;
    }
    if (!fromPipe && files::SameFile(job.source, job.target))
        return Refuse("Quelle und Ziel sind dieselbe Datei.", job.target);
    if (!job.force) return Refuse("Das Ziel existiert bereits; mit -f wird es ersetzt.", job.target);
    return 0;
}

// The interactive program's three file passes, through two private files
// beside the target; in, the source opened, is only checked.  0 or the
// exit code; the result is complete in r.
int RunThreePass(const Job& job, uint16_t keySum, files::File& in, files::ResultFile& r) {
    const auto mode = passes::ProgressMode::Text;
    files::SetPrivateCreation(true);
    if (!job.encrypt) {
        // What the file passes would not notice is refused before them.
        bool sound = true;
        int16_t r0 = passes::FusedDecrypt(in, nullptr, keySum, nullptr, sound);
        if (r0 == passes::kWrongPassword || !sound) return Report(kBadStream, job.source), kExitWrongPassword;
    }
    files::Discard(r.file);  // the passes open it by name
    const std::string intermediate = r.name + ".tmp";
    const int handle = files::RegisterCleanup(intermediate, files::CleanupKind::Wipe);
    if (handle < 0) return Refuse("Die temporäre Datei kann nicht angelegt werden.", intermediate);
    if (int e = files::CreateExclusive(intermediate)) return Refuse(MessageFor(e), intermediate);
    int16_t result = 0;
    auto failed = [&](const std::string& name) {
        if (result == 0) return false;
        Report(MessageFor(result), name);
        return true;
    };
    const auto direction = job.encrypt ? passes::Direction::Encrypt : passes::Direction::Decrypt;
    for (int step = 1; step <= 3; ++step) {
        passes::RunChainStep(direction, step, job.source, r.name, intermediate, keySum, mode, result);
        // The source is named where its content can be at fault (step 1
        // and a decryption's step 2), the intermediate file otherwise.
        const bool sourceAtFault = step == 1 || (step == 2 && !job.encrypt);
        if (failed(sourceAtFault ? job.source : intermediate)) return kExitFailure;
    }
    files::CleanUpNow(handle);  // wiped
    return 0;
}

// The one fused pass from in to out.  0 or the exit code.
int RunFused(const Job& job, uint16_t keySum, files::File& in, files::File& out) {
    const passes::ProgressDisplay* display = files::StandardErrorIsTerminal() ? &StderrProgress() : nullptr;
    if (job.encrypt) {
        int16_t result = passes::FusedEncrypt(in, out, keySum, display);
        if (result == passes::kEmptySource) return Refuse("Die Eingabe ist leer; es gibt nichts zu verschlüsseln.", in.name);
        if (result) return Refuse(MessageFor(result), in.name);
        return 0;
    }
    bool sound = true;
    int16_t result = passes::FusedDecrypt(in, &out, keySum, display, sound);
    if (result == passes::kWrongPassword || !sound) {
        Report(kBadStream, in.name);
        return kExitWrongPassword;
    }
    if (result) return Refuse(MessageFor(result), in.name);
    return 0;
}

int Run(const Job& job) {
    if (int e = CheckNames(job)) return e;
    uint16_t keySum = 0;
    if (int e = TakeKeySum(job, keySum)) return e;

    files::File in;
    const std::string inName = job.source == "-" ? "Standardeingabe" : job.source;
    int e = job.source == "-" ? files::OpenStandardInput(in, 1, inName) : files::Reset(in, job.source, 1);
    if (e) return Refuse(MessageFor(e), inName);

    if (job.target == "-") {
        files::File out;
        if (int o = files::OpenStandardOutput(out, "Standardausgabe")) return Refuse(MessageFor(o), "Standardausgabe");
        if (int code = RunFused(job, keySum, in, out)) return code;
        files::Close(out);
        return kExitOk;
    }

    // The result is private until it is whole: plaintext is wiped if the
    // run ends before.
    files::ResultFile r;
    const auto kind = job.encrypt && !job.threePass ? files::CleanupKind::Remove : files::CleanupKind::Wipe;
    if (int c = files::CreateResult(r, job.target, kind, !job.threePass)) return Refuse(MessageFor(c), job.target);
    int code = job.threePass ? RunThreePass(job, keySum, in, r) : RunFused(job, keySum, in, r.file);
    if (code) {
        files::AbandonResult(r);
        return code;
    }
    const int mode = job.source == "-" ? files::DefaultPermissionBits() : files::PermissionBits(job.source);
    // From here on no signal can split the hand-over or report a failure
    // for a result that is in place.
    platform::BlockAsyncSignalsForGood();
    int error = 0;
    switch (files::PublishResult(r, mode < 0 ? 0600 : mode, job.force, job.synchronous, error)) {
        case files::Publish::Done:
            return kExitOk;
        case files::Publish::TargetTaken:
            files::AbandonResult(r);
            return Refuse("Das Ziel ist inzwischen entstanden und wird nicht ersetzt.", job.target);
        case files::Publish::TargetNotRegular:
            files::AbandonResult(r);
            return Refuse("Das Ziel ist inzwischen keine gewöhnliche Datei mehr und wird nicht ersetzt.", job.target);
        case files::Publish::Failed:
            files::AbandonResult(r);
            return Refuse(MessageFor(error), job.target);
    }
    return kExitFailure;
}

}  // namespace
}  // namespace bvl

int main(int argc, char** argv) {
    bvl::BatchBackend backend;
    platform::Install(&backend);
    platform::SetCommandLine(argc, argv);
    // Before the first prompt: Ctrl+C there must give the echo back.
    bvl::InstallSignalHandlers();
    bvl::Job job;
    int parsed = bvl::Parse(argc, argv, job);
    if (parsed != 0) return parsed < 0 ? 0 : parsed;
    int code = bvl::Run(job);
    platform::Install(nullptr);
    return code;
}
