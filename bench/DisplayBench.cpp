// What the text progress line costs a job: the three passes of both
// directions with the line and without any display, on one file, the
// line's page rendered for a terminal at most every 16 ms as the real
// terminal does.
//   display_bench SRC WORKDIR [ROUNDS]
// Prints the best times and their ratios.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "passes/Passes.h"
#include "platform/Platform.h"
#include "platform/Video.h"
#include "platform/terminal/Renderer.h"
#include "progress/TextProgress.h"

namespace {

// Read from the steady clock, so differences stay non-negative even when the system time is set
// back.
uint64_t Micros() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

// Renders changed cells into a string sent to /dev/null, like a terminal's frames.
class RenderingBackend final : public platform::Backend {
public:
    RenderingBackend() : sink_(::open("/dev/null", O_WRONLY)) {}
    ~RenderingBackend() override { ::close(sink_); }
    const platform::Facts& StartFacts() const override { return facts_; }
    uint64_t NowMicros() override { return Micros(); }
    void Wait(uint64_t micros) override { std::this_thread::sleep_for(std::chrono::microseconds(micros)); }
    void Pump() override {}
    // A call within 16 ms of the last frame is dropped, not postponed: after a frame at 20000, one
    // at 30000 does nothing and one at 36000 renders whatever the page holds by then.
    void Refresh() override {
        uint64_t now = Micros();
        if (now - last_ < 16000) return;
        last_ = now;
        platform::terminal::renderer::Frame f;
        f.page = platform::VisiblePage();
        out_.clear();
        platform::terminal::renderer::Render(f, out_);
        ++frames_;
        if (!out_.empty() && ::write(sink_, out_.data(), out_.size()) < 0) std::abort();
    }
    platform::LocalTime Now() override { return {}; }
    void Sound(uint16_t) override {}
    void NoSound() override {}
    void Shutdown() override {}
    [[noreturn]] void Terminate(int code) override { std::exit(code); }
    uint64_t frames() const { return frames_; }

private:
    platform::Facts facts_;
    int sink_;
    uint64_t last_ = 0, frames_ = 0;
    std::string out_;
};

// Runs three passes and returns their seconds; a failed pass ends the program with 2, so no
// partial time reaches the table. Decryption ignores src and reads the enc file an earlier
// encryption left in dir, with the same key 4711.
double Chain(bool encrypt, const std::string& src, const std::string& dir) {
    const auto text = passes::ProgressMode::Text;
    // The final file is also the first pass's target: encryption goes from src to enc, then to
    // tmp, then to enc again.
    const std::string dst = dir + (encrypt ? "/enc" : "/dec"), tmp = dir + "/tmp";
    int16_t r = 0;
    uint64_t start = Micros();
    if (encrypt) {
        passes::BitTextEncodePass(src, dst, text, r);
        if (!r) passes::LzwCompressPass(dst, tmp, text, r);
        if (!r) passes::ShiftEncodePass(tmp, dst, 4711, text, r);
    } else {
        passes::ShiftDecodePass(dir + "/enc", dst, 4711, text, r);
        if (!r) passes::LzwExpandPass(dst, tmp, text, r);
        if (!r) passes::BitTextDecodePass(tmp, dst, text, r);
    }
    if (r) {
        std::fprintf(stderr, "pass result %d\n", r);
        std::exit(2);
    }
    return static_cast<double>(Micros() - start) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: display_bench SRC WORKDIR [ROUNDS]\n");
        return 1;
    }
    const std::string src = argv[1], dir = argv[2];
    // 0 or a word that is no number becomes one round; a round runs twelve passes, three for each
    // direction with and without the line.
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    RenderingBackend backend;
    platform::Install(&backend);
    // The start value of 1e9 seconds gives way to the first run, and the smallest time stays: of
    // 2.0, 1.8 and 1.9 that is 1.8.
    double best[2][2] = {{1e9, 1e9}, {1e9, 1e9}};  // [display][decrypt]
    for (int i = 0; i < rounds; ++i)
        for (int display = 0; display < 2; ++display) {
            // Both settings are measured within the same round, so a machine that slows down over
            // time burdens both sides of the ratio.
            passes::InstallTextDisplay(display ? &progress::text::Display() : nullptr);
            // Encryption has to come first, since it makes the file that decryption reads.
            for (int decrypt = 0; decrypt < 2; ++decrypt)
                best[display][decrypt] = std::min(best[display][decrypt], Chain(!decrypt, src, dir));
        }
    std::printf("%-44s %8.3f s\n%-44s %8.3f s\n%-44s %8.3f s\n%-44s %8.3f s\n", "encryption, no display",
                best[0][0], "encryption, text progress line", best[1][0], "decryption, no display", best[0][1],
                "decryption, text progress line", best[1][1]);
    std::printf("%-44s %8.2f   (target <= 1.2)\n%-44s %8.2f   (target <= 1.2)\n", "encryption: line / none",
                best[1][0] / best[0][0], "decryption: line / none", best[1][1] / best[0][1]);
    // Zero here would mean that the line never reached the renderer and the ratios say nothing
    // about its cost.
    std::printf("frames rendered: %llu\n", static_cast<unsigned long long>(backend.frames()));
    // backend is a local object, so it is unhooked before it is destroyed.
    platform::Install(nullptr);
    return 0;
}
