// bvl: encrypts and decrypts files exactly as the interactive program
// does, for scripts and for use without the screen.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "BuildSettings.h"
#include "app/JobNames.h"
#include "app/bvl/Cleanup.h"
#include "app/bvl/Messages.h"
#include "app/bvl/Password.h"
#include "app/bvl/StderrProgress.h"
#include "passes/Passes.h"
#include "platform/Platform.h"
#include "platform/Runtime.h"
#include "platform/files/Files.h"

namespace bvl {
namespace {

namespace files = platform::files;

constexpr int kExitOk = 0, kExitUsage = 1, kExitWrongPassword = 2, kExitFailure = 3;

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

struct Job {
    bool encrypt = true;
    bool force = false;
    std::string source, target;
    std::string passwordFile;
    int passwordFd = -1;
};

const char kUsage[] =
    "Aufruf: bvl encrypt|decrypt [-f] [--password-file DATEI | --password-fd N] QUELLE [ZIEL]\n"
    "\n"
    "  encrypt       verschlüsselt QUELLE nach ZIEL\n"
    "  decrypt       entschlüsselt QUELLE nach ZIEL\n"
    "  ZIEL          ohne Angabe der Name, den Brevalor vorschlägt\n"
    "  -f            ein vorhandenes ZIEL ersetzen\n"
    "  --password-file DATEI   das Passwort aus der ersten Zeile von DATEI\n"
    "  --password-fd N         das Passwort aus der ersten Zeile des Deskriptors N\n"
    "\n"
    "Ohne diese Angaben wird das Passwort am Terminal ohne Echo abgefragt.\n"
    "Exit-Codes: 0 Erfolg, 1 Aufruf, 2 Passwort falsch, 3 anderer Fehler.\n";

int Usage(const std::string& problem) {
    if (!problem.empty()) Report(problem);
    std::fputs(kUsage, stderr);
    return kExitUsage;
}

bool ParseNumber(const std::string& s, int& out) {
    if (s.empty() || s.size() > 6 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    out = std::stoi(s);
    return true;
}

// 0 when the command line is whole; else the exit code to end with.
int Parse(int argc, char** argv, Job& job) {
    if (argc < 2) return Usage({});
    std::string command = argv[1];
    if (command == "-h" || command == "--help") {
        std::fputs(kUsage, stdout);
        return -1;
    }
    if (command == "--version") {
        std::printf("bvl (Brevalor) %s\n", settings::kVersion);
        return -1;
    }
    if (command != "encrypt" && command != "decrypt") return Usage("Unbekannter Befehl: " + command);
    job.encrypt = command == "encrypt";
    std::vector<std::string> names;
    bool options = true;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (options && a == "--") {
            options = false;
        } else if (options && (a == "-f" || a == "--force")) {
            job.force = true;
        } else if (options && a == "--password-file") {
            if (++i >= argc) return Usage("--password-file braucht eine Datei");
            job.passwordFile = argv[i];
        } else if (options && a == "--password-fd") {
            if (++i >= argc || !ParseNumber(argv[i], job.passwordFd))
                return Usage("--password-fd braucht eine Zahl");
        } else if (options && a.size() > 1 && a[0] == '-') {
            return Usage("Unbekannte Option: " + a);
        } else {
            names.push_back(a);
        }
    }
    if (!job.passwordFile.empty() && job.passwordFd >= 0)
        return Usage("--password-file und --password-fd schließen einander aus");
    if (names.empty() || names.size() > 2) return Usage("QUELLE und höchstens ein ZIEL angeben");
    job.source = names[0];
    job.target = names.size() == 2 ? names[1]
                 : job.encrypt    ? app::EncryptTargetProposal(job.source)
                                  : app::DecryptTargetProposal(job.source);
    return 0;
}

// The key sum of the password, asked for as the job says.  0 when it
// worked; else the exit code.
int TakeKeySum(const Job& job, uint16_t& keySum) {
    Secret first, second;
    std::string error;
    bool ok;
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
    if (std::string problem = TypeableProblem(first); !problem.empty()) {
        Report(problem);
        return kExitFailure;
    }
    keySum = app::KeySum(first.view());
    return 0;  // both secrets wipe themselves here
}

std::string DirectoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Creates the two private files beside the target.
bool CreateTemporaries(const std::string& target, std::string& output, std::string& intermediate) {
    std::random_device random;
    std::string dir = DirectoryOf(target);
    sigset_t block, old;
    sigemptyset(&block);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&block, sig);
    for (int attempt = 0; attempt < 50; ++attempt) {
        char stem[32];
        std::snprintf(stem, sizeof stem, "/.bvl-%08x%08x", random(), random());
        output = dir + stem + ".part";
        intermediate = dir + stem + ".tmp";
        sigprocmask(SIG_BLOCK, &block, &old);
        int e = files::CreateExclusive(output);
        if (e == 0) RegisterTemporary(Temporary::Output, output);
        int f = e == 0 ? files::CreateExclusive(intermediate) : e;
        if (f == 0) RegisterTemporary(Temporary::Intermediate, intermediate);
        sigprocmask(SIG_SETMASK, &old, nullptr);
        if (e == 0 && f == 0) return true;
        WipeTemporaries();
        if (!files::Exists(output) && !files::Exists(intermediate)) {
            Report("Die temporäre Datei kann nicht angelegt werden: " + MessageFor(e ? e : f), dir);
            return false;
        }
    }
    Report("Die temporäre Datei kann nicht angelegt werden.", dir);
    return false;
}

int Fail(int16_t result, const std::string& detail) {
    WipeTemporaries();
    Report(MessageFor(result), detail);
    return result == passes::kWrongPassword ? kExitWrongPassword : kExitFailure;
}

int Run(const Job& job) {
    // Everything that can be refused is refused before anything is written.
    if (!files::Exists(job.source)) return Fail(files::kFileNotFound, job.source);
    if (!files::IsRegularFile(job.source)) {
        Report("Die Quelle ist keine gewöhnliche Datei.", job.source);
        return kExitFailure;
    }
    {
        files::File probe;
        if (int e = files::Reset(probe, job.source, 1)) return Fail(static_cast<int16_t>(e), job.source);
        if (files::FileSize(probe) == 0) {
            Report(job.encrypt ? "Die Quelle ist leer; eine leere Datei wird nicht verschlüsselt."
                               : "Die Quelle ist leer und damit keine verschlüsselte Datei.",
                   job.source);
            return kExitFailure;
        }
    }
    if (files::Exists(job.target)) {
        if (files::SameFile(job.source, job.target)) {
            Report("Quelle und Ziel sind dieselbe Datei.", job.target);
            return kExitFailure;
        }
        if (files::IsDirectory(job.target)) {
            Report("Das Ziel ist ein Verzeichnis.", job.target);
            return kExitFailure;
        }
        if (!job.force) {
            Report("Das Ziel existiert bereits; mit -f wird es ersetzt.", job.target);
            return kExitFailure;
        }
    }
    uint16_t keySum = 0;
    if (int e = TakeKeySum(job, keySum)) return e;

    InstallCleanupHandlers();
    files::SetPrivateCreation(true);
    std::string output, intermediate;
    if (!CreateTemporaries(job.target, output, intermediate)) return kExitFailure;
    passes::InstallTextDisplay(::isatty(2) ? &StderrProgress() : nullptr);

    const auto mode = passes::ProgressMode::Text;
    int16_t r = 0;
    if (job.encrypt) {
        passes::BitTextEncodePass(job.source, output, mode, r);
        if (r) return Fail(r, job.source);
        passes::LzwCompressPass(output, intermediate, mode, r);
        if (r) return Fail(r, intermediate);
        passes::ShiftEncodePass(intermediate, output, keySum, mode, r);
        if (r) return Fail(r, intermediate);
    } else {
        passes::ShiftDecodePass(job.source, output, keySum, mode, r);
        if (r) return Fail(r, job.source);
        passes::LzwExpandPass(output, intermediate, mode, r);
        if (r) return Fail(r, job.source);
        passes::BitTextDecodePass(intermediate, output, mode, r);
        if (r) return Fail(r, intermediate);
    }
    files::WipeAndErase(intermediate.c_str());
    ForgetTemporary(Temporary::Intermediate);
    if (int e = files::SyncToDisk(output)) return Fail(static_cast<int16_t>(e), output);
    if (int e = files::Rename(output, job.target, job.force)) return Fail(static_cast<int16_t>(e), job.target);
    ForgetTemporary(Temporary::Output);
    return kExitOk;
}

}  // namespace
}  // namespace bvl

int main(int argc, char** argv) {
    bvl::BatchBackend backend;
    platform::Install(&backend);
    platform::SetCommandLine(argc, argv);
    bvl::Job job;
    int parsed = bvl::Parse(argc, argv, job);
    if (parsed != 0) return parsed < 0 ? 0 : parsed;
    int code = bvl::Run(job);
    platform::Install(nullptr);
    return code;
}
