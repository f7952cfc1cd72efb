// Times each of the six passes on one random file with the text progress
// line and with the graphics screen, and prints how much longer the
// graphics pass takes, each the best of ROUNDS runs taken in turn:
//   graphics_bench [MIB] [DIR] [ROUNDS]      (64 MiB in /tmp, 3 rounds)
// The screen's pictures are taken on the real clock and encoded as the
// terminal would encode them (symbols, on the presenting thread) into
// /dev/null; the 500 ms start-up wait and the completion key cost nothing
// here, they are the user's time, not the pass's.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "passes/Passes.h"
#include "platform/Graphics.h"
#include "platform/Input.h"
#include "platform/Platform.h"
#include "platform/Threads.h"
#include "platform/terminal/GraphicsPresenter.h"
#include "progress/GraphicsProgress.h"
#include "progress/TextProgress.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Real time for the pictures, no waiting, every key already pressed.
class BenchBackend final : public platform::Backend {
public:
    explicit BenchBackend(int sink) : presenter_(sink) {}
    const platform::Facts& StartFacts() const override { return facts_; }
    uint64_t NowMicros() override {
        using namespace std::chrono;
        return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
    }
    void Wait(uint64_t) override {}
    void Pump() override {}
    platform::LocalTime Now() override { return {}; }
    void Sound(uint16_t) override {}
    void NoSound() override {}
    void Shutdown() override {}
    [[noreturn]] void Terminate(int code) override { std::exit(code); }
    int GraphicsDetect() override { return 0; }
    void GraphicsMode(bool on) override {
        if (!on) presenter_.Drain();
    }
    void GraphicsFrame(platform::graphics::FramePtr frame) override {
        ++frames;
        platform::terminal::graphics_output::Settings settings;
        settings.output = platform::terminal::graphics_output::Output::Symbols;
        presenter_.Submit(std::move(frame), settings, frames == 1);
    }
    int frames = 0;

private:
    platform::Facts facts_;
    platform::terminal::GraphicsPresenter presenter_;
};

}  // namespace

int main(int argc, char** argv) {
    size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    std::string dir = argc > 2 ? argv[2] : "/tmp";
    int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    char pattern[256];
    std::snprintf(pattern, sizeof pattern, "%s/brevalor-graphics-XXXXXX", dir.c_str());
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    dir = pattern;
    const std::string plain = dir + "/plain", bits = dir + "/bits", codes = dir + "/codes", enc = dir + "/enc",
                      codes2 = dir + "/codes2", bits2 = dir + "/bits2", back = dir + "/back";
    {
        std::mt19937 rng(1);
        std::vector<unsigned char> block(1 << 20);
        std::FILE* f = std::fopen(plain.c_str(), "wb");
        for (size_t m = 0; m < mib; ++m) {
            for (auto& b : block) b = static_cast<unsigned char>(rng());
            std::fwrite(block.data(), 1, block.size(), f);
        }
        std::fclose(f);
    }

    int sink = open("/dev/null", O_WRONLY);
    BenchBackend machine(sink);
    platform::Install(&machine);
    passes::InstallTextDisplay(&progress::text::Display());
    passes::InstallGraphicsDisplay(progress::graphics::GraphStart, &progress::graphics::Display());

    struct Pass {
        const char* name;
        void (*run)(const std::string& from, const std::string& to, passes::ProgressMode mode, int16_t& r);
        std::string from, to;
    };
    const Pass chain[] = {
        {"bit-text encode", [](auto& f, auto& t, auto m, auto& r) { passes::BitTextEncodePass(f, t, m, r); }, plain, bits},
        {"LZW compress", [](auto& f, auto& t, auto m, auto& r) { passes::LzwCompressPass(f, t, m, r); }, bits, codes},
        {"shift encode", [](auto& f, auto& t, auto m, auto& r) { passes::ShiftEncodePass(f, t, 4711, m, r); }, codes, enc},
        {"shift decode", [](auto& f, auto& t, auto m, auto& r) { passes::ShiftDecodePass(f, t, 4711, m, r); }, enc, codes2},
        {"LZW expand", [](auto& f, auto& t, auto m, auto& r) { passes::LzwExpandPass(f, t, m, r); }, codes2, bits2},
        {"bit-text decode", [](auto& f, auto& t, auto m, auto& r) { passes::BitTextDecodePass(f, t, m, r); }, bits2, back},
    };
    std::printf("file: %zu MiB random, %zu cores, best of %d\n", mib, platform::UsableCores(), rounds);
    std::printf("%-18s %10s %10s %8s %8s\n", "pass", "text s", "graphics s", "ratio", "pictures");
    double textTotal = 0, graphicsTotal = 0, worst = 0;
    int status = 0;
    for (const Pass& pass : chain) {
        double text = 1e9, graphics = 1e9;
        int pictures = 0;
        for (int round = 0; round < rounds; ++round) {
            // Every run creates its target afresh: truncating a large file
            // costs time of its own.
            int16_t r = 0;
            std::remove(pass.to.c_str());
            auto start = std::chrono::steady_clock::now();
            pass.run(pass.from, pass.to, passes::ProgressMode::Text, r);
            text = std::min(text, Seconds(start));
            if (r != 0) status = 2;
            machine.frames = 0;
            platform::PushKey(' ');
            std::remove(pass.to.c_str());
            start = std::chrono::steady_clock::now();
            pass.run(pass.from, pass.to, passes::ProgressMode::Graphics, r);
            graphics = std::min(graphics, Seconds(start));
            pictures = machine.frames;
            if (r != passes::kGraphicsOk) status = 2;
        }
        std::printf("%-18s %10.3f %10.3f %8.2f %8d\n", pass.name, text, graphics, graphics / text, pictures);
        textTotal += text;
        graphicsTotal += graphics;
        worst = std::max(worst, graphics / text);
    }
    std::printf("%-18s %10.3f %10.3f %8.2f   (target: every pass <= 1.3; worst %.2f)\n", "all six", textTotal,
                graphicsTotal, graphicsTotal / textTotal, worst);
    for (const std::string& p : {plain, bits, codes, enc, codes2, bits2, back}) std::remove(p.c_str());
    rmdir(dir.c_str());
    if (status) std::fprintf(stderr, "a pass failed\n");
    return status;
}
