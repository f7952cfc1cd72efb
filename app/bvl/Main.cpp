// bvl: encrypts, decrypts, tests and re-keys files exactly as the
// interactive program does, for scripts and for use without the screen.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/JobNames.h"
#include "app/bvl/DefaultNames.h"
#include "app/bvl/FileJob.h"
#include "app/bvl/Messages.h"
#include "app/bvl/Options.h"
#include "app/bvl/Password.h"
#include "app/bvl/SideBySide.h"
#include "app/bvl/Signals.h"
#include "app/bvl/StderrProgress.h"
#include "platform/Platform.h"
#include "platform/Runtime.h"
#include "platform/files/Files.h"
#include "platform/files/Names.h"
#include "platform/files/Tree.h"

namespace bvl {
namespace {

namespace files = platform::files;

// A run-time error (a read or write error, a file that changed its size)
// while a file is at work ends that file's work, not the call: the work
// gives up what it made, the error is reported with the file's messages,
// and the other files go on.
struct FileWorkEnded {
    int code;
};
[[noreturn]] void EndFileWork(int code) { throw FileWorkEnded{code}; }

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

// What the call has met so far, for its exit code.
struct Tally {
    bool failed = false, damaged = false;
    void Add(Outcome o) {
        failed |= o == Outcome::Failed;
        damaged |= o == Outcome::Damaged;
    }
    int Code() const { return failed ? kExitFailure : damaged ? kExitWrongPassword : kExitOk; }
};

// One password from the source, checked as the interactive program would
// take it; twice from a terminal where a typing error would lock a file.
bool TakeKeySum(const Job& job, PasswordSource& source, const char* prompt, const char* again, uint16_t& keySum) {
    Secret first, second;
    std::string error;
    bool ok = source.Next(prompt, first, error);
    if (ok && again && source.FromTerminal()) {
        ok = source.Next(again, second, error);
        if (ok && first.view() != second.view()) {
            Report("Die beiden Eingaben des Passworts stimmen nicht überein.");
            return false;
        }
    }
    if (!ok) {
        Report("Das Passwort konnte nicht gelesen werden", error);
        return false;
    }
    // A blank line is mostly an unset variable in a script.
    if (!source.FromTerminal() && first.length == 0 && !job.emptyPassword) {
        Report("Das Passwort ist leer; mit --empty-password gilt ein leeres Passwort.");
        return false;
    }
    if (std::string problem = TypeableProblem(first); !problem.empty()) {
        Report(problem);
        return false;
    }
    keySum = app::KeySum(first.view());
    return true;  // both secrets wipe themselves here
}

bool TakeKeys(const Job& job, Keys& keys) {
    PasswordSource source(job);
    if (job.command == Command::Rekey)
        return TakeKeySum(job, source, "Altes Passwort: ", nullptr, keys.key) &&
               TakeKeySum(job, source, "Neues Passwort: ", "Neues Passwort wiederholen: ", keys.newKey);
    return TakeKeySum(job, source, "Passwort: ", job.Encrypting() ? "Passwort wiederholen: " : nullptr, keys.key);
}

// Whether a file met in a folder is one for this command.
bool Wanted(const Job& job, const std::string& path) {
    return job.Encrypting() ? !LooksEncrypted(path) : DecryptedName(path).has_value();
}

// Every file the call works on, with its target; what cannot be is
// reported (and counted) here.
std::vector<FileTask> Collect(const Job& job, Tally& tally) {
    std::vector<FileTask> tasks;
    auto add = [&](const std::string& source, bool named) {
        FileTask t;
        t.source = source;
        if (job.Writes()) {
            if (job.toStandardOutput || source == "-") {
                t.target = job.hasOutput ? job.output : "-";
            } else if (job.hasOutput) {
                t.target = job.output;
            } else if (job.Encrypting()) {
                if (named && LooksEncrypted(source)) {
                    Report("Der Name ist schon der einer verschlüsselten Datei; mit -o oder -c wird sie doch "
                           "verschlüsselt.",
                           source);
                    return tally.Add(Outcome::Failed);
                }
                t.target = EncryptedName(source);
            } else if (auto back = DecryptedName(source)) {
                t.target = *back;
            } else {
                Report("Aus dem Namen geht kein Name für das Ergebnis hervor (erwartet: NAME.bvl oder wie "
                       "brief.tx!); mit -o oder -c angeben.",
                       source);
                return tally.Add(Outcome::Failed);
            }
        }
        tasks.push_back(std::move(t));
    };
    for (const std::string& name : job.files) {
        if (name == "-" || !job.recursive || !files::IsDirectory(name)) {
            add(name, true);
            continue;
        }
        uint64_t leftAlone = 0;
        files::WalkTree(name, job.oneFileSystem, [&](const std::string& path, files::TreeEntry entry, int e) {
            switch (entry) {
                case files::TreeEntry::Regular:
                    if (Wanted(job, path))
                        add(path, false);
                    else
                        ++leftAlone;
                    break;
                case files::TreeEntry::Unreadable:
                    Report("Der Ordner kann nicht gelesen werden", path + ": " + ReasonFor(e));
                    tally.Add(Outcome::Failed);
                    break;
                case files::TreeEntry::Link:
                case files::TreeEntry::Other:
                    ++leftAlone;
                    break;
                case files::TreeEntry::OtherDevice:
                    if (job.verbosity >= 2) Say(path + ": auf einem anderen Dateisystem, nicht betreten");
                    break;
            }
        });
        if (leftAlone && job.verbosity >= 1) {
            const char* what = job.Encrypting() ? "schon verschlüsselt benannt, Verweis oder keine gewöhnliche Datei"
                                                : "nicht als verschlüsselte Datei benannt, Verweis oder keine "
                                                  "gewöhnliche Datei";
            Say("bvl: " + name + ": " + std::to_string(leftAlone) + (leftAlone == 1 ? " Datei" : " Dateien") +
                " nicht angerührt (" + what + ")");
        }
    }
    return tasks;
}

const char* Title(Command c) {
    switch (c) {
        case Command::Encrypt:
            return "Verschlüsselung";
        case Command::Decrypt:
            return "Entschlüsselung";
        case Command::Test:
            return "Prüfung";
        case Command::Rekey:
            return "Neues Passwort";
    }
    return "";
}

// One file's work with its run-time errors its own; the file's outcome.
Outcome RunGuarded(const Job& job, const FileTask& task, const Keys& keys, Worker& worker) {
    platform::SetRunErrorHandler(EndFileWork);
    Outcome o;
    try {
        o = RunTask(job, task, keys, worker);
    } catch (const FileWorkEnded& e) {
        ReportRunError(e.code);
        o = Outcome::Failed;
    }
    platform::SetRunErrorHandler(nullptr);
    return o;
}

// Tasks worked on side by side: each thread with a context of its own,
// made once and kept for the call.
struct Batch {
    const Job& job;
    const Keys& keys;
    std::vector<FileTask>& tasks;
    size_t from;
    std::unique_ptr<Outcome[]> outcomes;
};

void WorkOnTask(void* context, size_t i) {
    Batch& b = *static_cast<Batch*>(context);
    thread_local std::unique_ptr<passes::FusedContext> own;
    if (!own) own = std::make_unique<passes::FusedContext>(true);
    Worker worker{*own, nullptr};
    b.outcomes[i] = RunGuarded(b.job, b.tasks[b.from + i], b.keys, worker);
}

void TaskWritten(void* context, size_t i) {
    const Batch& b = *static_cast<const Batch*>(context);
    const FileTask& t = b.tasks[b.from + i];
    FileDone(t.source, t.bytes);
}

// Admission side by side: every file is looked at before the password.
struct Looks {
    const Job& job;
    std::vector<FileTask>& tasks;
    std::unique_ptr<bool[]> admissible;
};

void LookAt(void* context, size_t i) {
    Looks& l = *static_cast<Looks*>(context);
    l.admissible[i] = Admissible(l.job, l.tasks[i]);
}

int Run(const Job& job) {
    Tally tally;
    std::vector<FileTask> tasks = Collect(job, tally);
    if (job.Encrypting() && job.toStandardOutput && tasks.size() > 1) {
        Report("Mehrere verschlüsselte Dateien hintereinander ließen sich nicht mehr entschlüsseln; -c gilt hier "
               "nur für eine.");
        return kExitUsage;
    }
    // Everything that can be refused is refused before a password is
    // asked for or anything is written.
    Looks looks{job, tasks, std::make_unique<bool[]>(tasks.size())};
    SideBySide(tasks.size(), 32, LookAt, nullptr, &looks);
    std::vector<FileTask> admitted;
    uint64_t total = 0;
    for (size_t i = 0; i < tasks.size(); ++i) {
        if (!looks.admissible[i]) {
            tally.Add(Outcome::Failed);
            continue;
        }
        total += tasks[i].bytes;
        admitted.push_back(std::move(tasks[i]));
    }
    if (admitted.empty()) return tasks.empty() && !tally.failed ? kExitOk : tally.Code();
    Keys keys;
    if (!TakeKeys(job, keys)) return kExitFailure;

    BeginCall(Title(job.command), total, job.verbosity > 0 && files::StandardErrorIsTerminal());
    ExpectTasks(admitted.size());
    // Small files side by side, each alone on a thread; a large one, or
    // one that is no file, alone with the helpers' help.
    passes::FusedContext here;
    for (size_t i = 0; i < admitted.size();) {
        size_t end = i;
        while (end < admitted.size() && WorksAlone(job, admitted[end])) ++end;
        if (end > i) {
            Batch batch{job, keys, admitted, i, std::make_unique<Outcome[]>(end - i)};
            SideBySide(end - i, 4, WorkOnTask, TaskWritten, &batch);
            for (size_t k = 0; k < end - i; ++k) tally.Add(batch.outcomes[k]);
            i = end;
            continue;
        }
        Worker worker{here, CallProgress()};
        const Outcome o = RunGuarded(job, admitted[i++], keys, worker);
        tally.Add(o);
        // Nothing more can go to a closed pipe.
        const files::Failure& f = files::LastFailure();
        if (o == Outcome::Failed && f.code == files::kDiskWriteError && job.toStandardOutput) break;
    }
    EndCall();
    return tally.Code();
}

}  // namespace
}  // namespace bvl

int main(int argc, char** argv) {
    platform::KeepFreedMemory();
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
