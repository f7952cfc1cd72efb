/*
 * Turns the steps of single passes into one percentage over the bytes of a whole call and rewrites
 * it in place on file descriptor 2. BeginCall sets the total and BeginFile the current file's
 * share; the passes then drive Open and Step through the table CallProgress hands out, and EndFile
 * adds the file's bytes to those already done. All functions share one state object without a
 * lock, so calls from several threads must not overlap.
 */
#include "app/bvl/StderrProgress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/Platform.h"

namespace bvl {
namespace {

// A byte count times 10000 passes 64 bits from about 1.8e15 on, and Step multiplies two counts
// with each other, so the products are formed in 128 bits.
__extension__ using Wide = unsigned __int128;

// A line rewritten more often than this is only flicker and system calls.
constexpr uint64_t kMinimumGapMicros = 100000;
constexpr size_t kNameRoom = 32;

struct LineState {
    bool shown = false;
    bool onScreen = false;
    std::string title, name;
    uint64_t callTotal = 0, callDone = 0;  // bytes; callDone: the files before
    uint64_t fileBytes = 0;
    int phases = 1, phase = 0, nextPhase = 0;
    uint64_t nextChange = 0;
    uint64_t lastShown = 0;
};

LineState& S() {
    static LineState state;
    return state;
}

void Put(const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = ::write(2, s.data() + done, s.size() - done);
        if (n <= 0) return;  // a progress line is not worth failing for
        done += static_cast<size_t>(n);
    }
}

std::string Size(uint64_t bytes) {
    char text[32];
    if (bytes < 10 * 1024)
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    else if (bytes < 10ull * 1024 * 1024)
        std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024);
    else if (bytes < 10ull * 1024 * 1024 * 1024)
        std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024 * 1024));
    else
        std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / (1024.0 * 1024 * 1024));
    return text;
}

void Show(uint64_t callDone) {
    LineState& s = S();
    const uint64_t total = std::max<uint64_t>(s.callTotal, 1);
    // An empty call divides by 1 instead of 0, and a count above the total stops at 100.00 %; h =
    // 1234 prints as 12.34 %.
    const auto h = static_cast<unsigned>(Wide{std::min(callDone, total)} * 10000 / total);
    char percent[32];
    std::snprintf(percent, sizeof percent, " %3u.%02u %%", h / 100, h % 100);
    std::string name = s.name.size() > kNameRoom ? "..." + s.name.substr(s.name.size() - kNameRoom + 3) : s.name;
    Put("\r" + s.title + percent + "  " + Size(callDone) + " von " + Size(s.callTotal) + "  " + name + "\x1b[K");
    s.onScreen = true;
    s.lastShown = platform::NowMicros();
}

void Open(passes::PassName pass) {
    LineState& s = S();
    // A pass with number 0 takes the next phase in turn, pass 3 gets phase 2; the cap below keeps
    // the share within the file's bytes.
    s.phase = pass.number == 0 ? s.nextPhase++ : pass.number - 1;
    s.phase = std::min(s.phase, s.phases - 1);
    s.nextChange = 0;
}

void Step(uint64_t done, uint64_t total, double) {
    LineState& s = S();
    if (done < s.nextChange || total == 0) return;
    if (done > total) done = total;
    // With total 1000000 and done 250, h is 2 and the next change is due at 300; steps below that
    // return before the clock is read.
    auto h = static_cast<unsigned>(Wide{done} * 10000 / total);
    // The next hundredth of this pass; one look at the clock for each.
    s.nextChange = h >= 10000 ? UINT64_MAX : static_cast<uint64_t>((Wide{total} * (h + 1) + 9999) / 10000);
    if (platform::NowMicros() - s.lastShown < kMinimumGapMicros) return;
    // Each phase owns an equal part of the file: halfway through phase 1 of 3, a file of 3000
    // bytes counts 1500.
    const Wide part = Wide{s.fileBytes} * (Wide{static_cast<uint64_t>(s.phase)} * total + done) /
                      (Wide{static_cast<uint64_t>(s.phases)} * total);
    Show(s.callDone + static_cast<uint64_t>(part));
}

void Finish(passes::PassName) {}

void Abandon() {}

uint64_t Quiet() { return S().nextChange; }

const passes::ProgressDisplay kDisplay{Open, Step, Finish, Abandon, Quiet};

}  // namespace

void BeginCall(const std::string& title, uint64_t totalBytes, bool shown) {
    S() = LineState{};
    S().title = title;
    S().callTotal = totalBytes;
    S().shown = shown;
}

void BeginFile(const std::string& name, uint64_t bytes, int phases) {
    LineState& s = S();
    s.name = name;
    s.fileBytes = bytes;
    s.phases = std::max(phases, 1);
    s.phase = s.nextPhase = 0;
    s.nextChange = 0;
}

void EndFile() {
    LineState& s = S();
    s.callDone += s.fileBytes;
    // Zeroed so that a second EndFile adds nothing.
    s.fileBytes = 0;
}

void FileDone(const std::string& name, uint64_t bytes) {
    LineState& s = S();
    // Counted before the gap check, so a file whose name is not drawn still moves the percentage.
    s.callDone += bytes;
    if (!s.shown || platform::NowMicros() - s.lastShown < kMinimumGapMicros) return;
    s.name = name;
    Show(s.callDone);
}

void EndCall() { ClearProgressLine(); }

void ClearProgressLine() {
    LineState& s = S();
    if (!s.onScreen) return;
    Put("\r\x1b[K");
    s.onScreen = false;
}

const passes::ProgressDisplay* CallProgress() { return S().shown ? &kDisplay : nullptr; }

}  // namespace bvl
