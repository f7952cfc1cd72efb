#include "app/bvl/FileJob.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>

#include "app/bvl/Messages.h"
#include "app/bvl/Pause.h"
#include "app/bvl/Signals.h"
#include "app/bvl/StderrProgress.h"
#include "passes/FusedChain.h"
#include "passes/Passes.h"
#include "platform/files/Cleanup.h"
#include "platform/files/Files.h"
#include "platform/files/Names.h"
#include "platform/files/Results.h"

namespace bvl {
namespace {

namespace files = platform::files;

const char kBadStream[] = "Falsches Passwort oder beschädigte Datei";
// Above this a file is worth the helper threads' help.
constexpr uint64_t kMostAloneBytes = uint64_t{256} << 10;
const char kStandardInput[] = "Standardeingabe";
const char kStandardOutput[] = "Standardausgabe";

Outcome Fail(const std::string& text, const std::string& name) {
    Report(text, name);
    return Outcome::Failed;
}

Outcome Bad(const std::string& name) {
    Report(kBadStream, name);
    return Outcome::Damaged;
}

std::string Percent(uint64_t part, uint64_t whole) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %%", whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0);
    return text;
}

// "brief.txt: 4096 -> 7180 Bytes (175.3 %) -> brief.tx!", as gzip -v tells.
void Tell(const Job& job, const std::string& name, uint64_t in, uint64_t out, const std::string& target) {
    if (job.verbosity < 2) return;
    Say(name + ": " + std::to_string(in) + " -> " + std::to_string(out) + " Bytes (" + Percent(out, in) + ") -> " +
        (target == "-" ? std::string(kStandardOutput) : target));
}

// The one fused pass from in to out.
Outcome RunFused(const Job& job, const Keys& keys, Worker& worker, files::File& in, files::File& out) {
    if (job.Encrypting()) {
        int16_t result = passes::FusedEncrypt(worker.fused, in, out, keys.key, worker.display);
        if (result == passes::kEmptySource) return Fail("Die Eingabe ist leer; es gibt nichts zu verschlüsseln.", in.name);
        if (result) return Fail(MessageFor(result), in.name);
        return Outcome::Done;
    }
    bool sound = true;
    int16_t result = passes::FusedDecrypt(worker.fused, in, &out, keys.key, worker.display, sound);
    if (result == passes::kWrongPassword || !sound) return Bad(in.name);
    if (result) return Fail(MessageFor(result), in.name);
    return Outcome::Done;
}

// The interactive program's three file passes, through the private result
// and a second private file beside the target.  The passes read the very
// file that in holds open (what was checked is what is decrypted); the
// intermediate file goes on every way out.
Outcome RunThreePass(const Job& job, const Keys& keys, Worker& worker, files::File& in, files::ResultFile& r) {
    const auto mode = passes::ProgressMode::Text;
    files::SetPrivateCreation(true);
    if (!job.Encrypting()) {
        // What the file passes would not notice is refused before them.
        bool sound = true;
        int16_t r0 = passes::FusedDecrypt(worker.fused, in, nullptr, keys.key, nullptr, sound);
        if (r0 == passes::kWrongPassword || !sound) return Bad(in.name);
    }
    Pause("three-pass");
    files::Discard(r.file);  // the passes open it by name
    const std::string source = files::ReopenName(in);
    const std::string intermediate = r.name + ".tmp";
    const int handle = files::RegisterCleanup(intermediate, files::CleanupKind::Wipe);
    if (handle < 0) return Fail("Die temporäre Datei kann nicht angelegt werden.", intermediate);
    struct CleanedUp {
        int handle;
        ~CleanedUp() { files::CleanUpNow(handle); }  // wiped
    } cleanedUp{handle};
    if (int e = files::CreateExclusive(intermediate)) return Fail(MessageFor(e), intermediate);
    const auto direction = job.Encrypting() ? passes::Direction::Encrypt : passes::Direction::Decrypt;
    for (int step = 1; step <= 3; ++step) {
        int16_t result = 0;
        passes::RunChainStep(direction, step, source, r.name, intermediate, keys.key, mode, result);
        if (result == 0) continue;
        if (result == passes::kWrongPassword) return Bad(in.name);
        // The source is named where its content can be at fault (step 1
        // and a decryption's step 2), the intermediate file otherwise.
        const bool sourceAtFault = step == 1 || (step == 2 && !job.Encrypting());
        return Fail(MessageFor(result), sourceAtFault ? in.name : intermediate);
    }
    // The passes opened the file anew: a size other than at the open means
    // it changed under them.
    files::OpenFileFacts now;
    if (files::FactsOf(in, now) && now.bytes != files::FileSize(in))
        return Fail(MessageFor(files::kDiskReadError), in.name + ": " + ReasonFor(files::kSizeChanged));
    // Open again, so that the result can take the source's owner.
    if (files::ResetForWriting(r.file, r.name, 1) != 0) files::Discard(r.file);
    return Outcome::Done;
}

// The call's tasks not yet at their last step or end.
std::atomic<size_t> g_unsettled{0};

// A task counts once: at the step that puts its result in place, or at
// its end.  The last one to count at such a step settles the call.
class TaskCount {
public:
    TaskCount() = default;
    TaskCount(const TaskCount&) = delete;
    TaskCount& operator=(const TaskCount&) = delete;
    ~TaskCount() { Down(false); }
    void Down(bool placing) {
        if (down_) return;
        down_ = true;
        if (g_unsettled.fetch_sub(1, std::memory_order_acq_rel) == 1 && placing) NoSignalEndsTheCall();
    }

private:
    bool down_ = false;
};

// Putting a result in place, with its mode, owner, times and whatever
// follows, is one step that a signal does not split: its clean-up waits
// for the end of it.  Not begun when such a clean-up has begun (the call
// is ending): the result is then given up.
class PlacingStep {
public:
    explicit PlacingStep(TaskCount& count) : begun_(files::BeginWholeStep()) {
        if (begun_) count.Down(true);
    }
    ~PlacingStep() {
        if (begun_) files::EndWholeStep();
    }
    PlacingStep(const PlacingStep&) = delete;
    PlacingStep& operator=(const PlacingStep&) = delete;
    bool Begun() const { return begun_; }

private:
    bool begun_;
};

// A private result, created in a step of its own, so that a signal's
// clean-up cannot come between its name's registration and the file.
// Given up when it goes out of scope unless it was put in place.
int CreateWhole(files::ResultFile& r, const std::string& target, files::CleanupKind kind, bool unnamed) {
    if (!files::BeginWholeStep()) return files::kAccessDenied;
    const int c = files::CreateResult(r, target, kind, unnamed);
    files::EndWholeStep();
    return c;
}
struct GivenUp {
    files::ResultFile& r;
    ~GivenUp() { files::AbandonResult(r); }  // nothing once the result is in place
};

// Puts a complete result in place over target.
Outcome Publish(files::ResultFile& r, const std::string& target, int mode, bool replace, bool synchronous) {
    int error = 0;
    switch (files::PublishResult(r, mode < 0 ? 0600 : mode, replace, synchronous, error)) {
        case files::Publish::Done:
            return Outcome::Done;
        case files::Publish::TargetTaken:
            files::AbandonResult(r);
            return Fail("Das Ziel ist inzwischen entstanden und wird nicht ersetzt.", target);
        case files::Publish::TargetNotRegular:
            files::AbandonResult(r);
            return Fail("Das Ziel ist inzwischen keine gewöhnliche Datei mehr und wird nicht ersetzt.", target);
        case files::Publish::Failed:
            files::AbandonResult(r);
            return Fail(MessageFor(error), target);
    }
    return Outcome::Failed;
}

Outcome Encipher(const Job& job, const FileTask& task, const Keys& keys, Worker& worker, TaskCount& count,
                 files::File& in) {
    const bool fromPipe = task.source == "-";
    files::OpenFileFacts facts;
    const bool known = !fromPipe && files::FactsOf(in, facts);
    if (task.target == "-") {
        files::File out;
        if (int o = files::OpenStandardOutput(out, kStandardOutput)) return Fail(MessageFor(o), kStandardOutput);
        Outcome o = RunFused(job, keys, worker, in, out);
        if (o != Outcome::Done) return o;
        const uint64_t written = files::FileSize(out);
        files::Close(out);
        Tell(job, in.name, task.bytes ? task.bytes : written, written, "-");
        return Outcome::Done;
    }
    // The result is private until it is whole: plaintext is wiped if the
    // run ends before.
    files::ResultFile r;
    const auto kind = job.Encrypting() && !job.threePass ? files::CleanupKind::Remove : files::CleanupKind::Wipe;
    if (int c = CreateWhole(r, task.target, kind, !job.threePass)) return Fail(MessageFor(c), task.target);
    GivenUp givenUp{r};
    Outcome o = job.threePass ? RunThreePass(job, keys, worker, in, r) : RunFused(job, keys, worker, in, r.file);
    if (o != Outcome::Done) {
        files::AbandonResult(r);
        return o;
    }
    const uint64_t written = files::FileSize(r.file);
    if (known) files::TakeOwner(r.file, facts);
    const int mode = known ? facts.permissionBits : files::DefaultPermissionBits();
    if (known) files::GiveTimes(r, facts);
    PlacingStep step(count);
    if (!step.Begun()) return Outcome::Failed;
    o = Publish(r, task.target, mode, job.force, job.synchronous || job.removeSource);
    if (o != Outcome::Done) return o;
    Tell(job, in.name, known ? facts.bytes : written, written, task.target);
    if (!job.removeSource) return Outcome::Done;
    // The result is whole on the disk; the source goes only if its name
    // still leads to what was read.
    if (!files::NameLeadsTo(task.source, in))
        return Fail("Die Quelle ist inzwischen eine andere Datei und wird nicht gelöscht.", task.source);
    if (int e = files::Erase(task.source)) return Fail(MessageFor(e), task.source);
    return Outcome::Done;
}

// Checks the file with the old key, then writes its bytes shifted by the
// difference of the two keys' shift amounts into a new file beside it,
// which replaces it: only the code stream, never plaintext, is written.
Outcome Rekey(const Job& job, const FileTask& task, const Keys& keys, Worker& worker, TaskCount& count,
              files::File& in) {
    files::OpenFileFacts facts;
    if (!files::FactsOf(in, facts)) return Fail(MessageFor(files::kAccessDenied), task.source);
    bool sound = true;
    int16_t result = passes::FusedDecrypt(worker.fused, in, nullptr, keys.key, worker.display, sound);
    if (result == passes::kWrongPassword || !sound) return Bad(in.name);
    if (result) return Fail(MessageFor(result), in.name);
    const auto by = static_cast<uint8_t>(passes::ShiftAmount(keys.newKey) - passes::ShiftAmount(keys.key));
    if (by == 0) {
        if (job.verbosity >= 2) Say(in.name + ": unverändert, das neue Passwort öffnet sie schon");
        return Outcome::Done;
    }
    files::File again;
    if (int e = files::Reset(again, files::ReopenName(in), 1)) return Fail(MessageFor(e), in.name);
    again.name = in.name;
    files::ResultFile r;
    if (int c = CreateWhole(r, task.source, files::CleanupKind::Remove, true)) return Fail(MessageFor(c), task.source);
    GivenUp givenUp{r};
    const passes::ProgressDisplay* display = worker.display;
    if (display) display->OpenProgress({passes::Direction::Encrypt, 0});
    if (!worker.fused.Alone()) files::StartReadAhead(again);
    uint64_t done = 0;
    const uint64_t total = files::FileSize(again);
    for (;;) {
        size_t avail = 0;
        const uint8_t* p = files::Buffered(again, avail);
        if (avail == 0) break;
        uint8_t chunk[65536];
        const size_t n = std::min(avail, sizeof chunk);
        for (size_t i = 0; i < n; ++i) chunk[i] = static_cast<uint8_t>(p[i] + by);
        files::WriteRecords(r.file, chunk, n);
        files::Consume(again, n);
        done += n;
        if (display) display->StepProgress(done, total, 0);
    }
    files::Close(again);
    files::TakeOwner(r.file, facts);
    // Replaced only while the name still leads to the file that was read.
    if (!files::NameLeadsTo(task.source, in)) {
        files::AbandonResult(r);
        return Fail("Die Datei ist inzwischen eine andere und wird nicht ersetzt.", task.source);
    }
    files::GiveTimes(r, facts);
    PlacingStep step(count);
    if (!step.Begun()) return Outcome::Failed;
    Outcome o = Publish(r, task.source, facts.permissionBits, true, job.synchronous);
    if (o != Outcome::Done) return o;
    if (job.verbosity >= 2) Say(in.name + ": neu verschlüsselt");
    return Outcome::Done;
}

}  // namespace

bool Admissible(const Job& job, FileTask& task) {
    task.bytes = 0;
    if (task.source != "-") {
        const std::string& s = task.source;
        // Most are regular files: one look for them, and one whether they
        // may be read.
        bool regular = false;
        const int readable = files::LookAtSource(s, regular, task.bytes);
        if (!regular) {
            if (!files::Exists(s)) return Fail(MessageFor(files::DosError(ENOENT, s)), s), false;
            if (files::IsDirectory(s)) return Fail("Die Quelle ist ein Verzeichnis; mit -r wird es durchlaufen.", s), false;
            return Fail("Die Quelle ist keine gewöhnliche Datei.", s), false;
        }
        if (job.command == Command::Rekey && files::KindOf(s) != files::NameKind::Regular)
            return Fail("Ein symbolischer Verweis wird nicht ersetzt; rekey braucht die Datei selbst.", s), false;
        if (readable) return Fail(MessageFor(readable), s), false;
        if (task.bytes == 0)
            return Fail(job.Encrypting() ? "Die Quelle ist leer; eine leere Datei wird nicht verschlüsselt."
                                         : "Die Quelle ist leer und damit keine verschlüsselte Datei.",
                        s),
                   false;
    }
    if (!job.Writes()) return true;
    if (task.target == "-") {
        if (job.Encrypting() && files::StandardOutputIsTerminal() && !job.force)
            return Fail("Verschlüsseltes wird nicht auf ein Terminal geschrieben; mit -f doch.", kStandardOutput), false;
        return true;
    }
    switch (files::KindOf(task.target)) {
        case files::NameKind::Missing:
            return true;
        case files::NameKind::Directory:
            return Fail("Das Ziel ist ein Verzeichnis.", task.target), false;
        case files::NameKind::Other:
            return Fail("Das Ziel ist keine gewöhnliche Datei; nur eine solche wird ersetzt.", task.target), false;
        case files::NameKind::Regular:
            break;
    }
    if (task.source != "-" && files::SameFile(task.source, task.target))
        return Fail("Quelle und Ziel sind dieselbe Datei.", task.target), false;
    if (!job.force) return Fail("Das Ziel existiert bereits; mit -f wird es ersetzt.", task.target), false;
    return true;
}

bool WorksAlone(const Job& job, const FileTask& task) {
    return !job.threePass && task.source != "-" && task.target != "-" && task.bytes <= kMostAloneBytes;
}

void ExpectTasks(size_t count) { g_unsettled.store(count, std::memory_order_release); }

Outcome RunTask(const Job& job, const FileTask& task, const Keys& keys, Worker& worker) {
    TaskCount count;
    files::File in;
    const bool fromPipe = task.source == "-";
    const std::string inName = fromPipe ? kStandardInput : task.source;
    int e = fromPipe ? files::OpenStandardInput(in, 1, inName) : files::Reset(in, task.source, 1);
    if (e) return Fail(MessageFor(e), inName);
    Pause("opened");
    if (!fromPipe && files::FileSize(in) == 0)
        return Fail(job.Encrypting() ? "Die Quelle ist leer; eine leere Datei wird nicht verschlüsselt."
                                     : "Die Quelle ist leer und damit keine verschlüsselte Datei.",
                    inName);
    const int phases = job.threePass ? 3 : job.command == Command::Rekey ? 2 : 1;
    // Beside others a task has no progress of its own.
    const bool shown = worker.display != nullptr;
    if (shown) BeginFile(inName, files::FileSize(in), phases);
    struct Ended {
        bool shown;
        ~Ended() {
            if (shown) EndFile();
        }
    } ended{shown};
    switch (job.command) {
        case Command::Encrypt:
        case Command::Decrypt:
            return Encipher(job, task, keys, worker, count, in);
        case Command::Test: {
            bool sound = true;
            int16_t result = passes::FusedDecrypt(worker.fused, in, nullptr, keys.key, worker.display, sound);
            if (result == passes::kWrongPassword || !sound) return Bad(inName);
            if (result) return Fail(MessageFor(result), inName);
            if (job.verbosity >= 2) Say(inName + ": in Ordnung");
            return Outcome::Done;
        }
        case Command::Rekey:
            return Rekey(job, task, keys, worker, count, in);
    }
    return Outcome::Failed;
}

}  // namespace bvl
