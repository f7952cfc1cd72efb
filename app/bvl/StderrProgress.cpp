#include "app/bvl/StderrProgress.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/Platform.h"

namespace bvl {
namespace {

__extension__ using Wide = unsigned __int128;

// A line rewritten more often than this is only flicker and system calls.
constexpr uint64_t kMinimumGapMicros = 100000;

struct LineState {
    std::string title;
    uint64_t nextChange = 0;
    uint64_t lastShown = 0;
};

LineState& S() {
    static LineState state;
    return state;
}

// The passes' own titles; the one fused pass says what it does.
std::string Title(passes::PassName pass) {
    if (pass.number == 0)
        return pass.direction == passes::Direction::Encrypt ? "Verschlüsselung läuft..." : "Entschlüsselung läuft...";
    std::string t = pass.direction == passes::Direction::Encrypt ? "Crypt" : "DeCrypt";
    return t + " operation -" + std::to_string(pass.number) + "- is in progress...";
}

void Put(const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = ::write(2, s.data() + done, s.size() - done);
        if (n <= 0) return;  // a progress line is not worth failing for
        done += static_cast<size_t>(n);
    }
}

void Open(passes::PassName pass) {
    S() = LineState{Title(pass), 0, platform::NowMicros()};
    Put("\r" + S().title + "   0.00 %");
}

void Step(uint64_t done, uint64_t total, double) {
    LineState& s = S();
    if (done < s.nextChange || total == 0) return;
    if (done > total) done = total;
    auto h = static_cast<unsigned>(Wide{done} * 10000 / total);
    // The next hundredth; one look at the clock for each.
    s.nextChange = h >= 10000 ? UINT64_MAX : static_cast<uint64_t>((Wide{total} * (h + 1) + 9999) / 10000);
    const uint64_t now = platform::NowMicros();
    if (now - s.lastShown < kMinimumGapMicros) return;
    char text[32];
    std::snprintf(text, sizeof text, " %3u.%02u %%", h / 100, h % 100);
    Put("\r" + s.title + text);
    s.lastShown = now;
}

void Finish(passes::PassName) { Put("\r" + S().title + " 100.00 %\n"); }

void Abandon() { Put("\n"); }

uint64_t Quiet() { return S().nextChange; }

}  // namespace

const passes::ProgressDisplay& StderrProgress() {
    static const passes::ProgressDisplay display{Open, Step, Finish, Abandon, Quiet};
    return display;
}

}  // namespace bvl
