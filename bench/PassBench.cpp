// The passes one by one on a random file, without a display and with the
// text progress line on the headless screen (the cost of a step).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

#include "passes/Passes.h"
#include "platform/headless/Headless.h"
#include "progress/TextProgress.h"

namespace {

// Inputs for the benchmarks, made by running the first two passes once: 4 MiB of random bytes,
// their 32 MiB of bit-text and its LZW codes. The benchmarks write to back alone, so they can run
// in any order or singly.
struct Files {
    std::string dir, plain, bits, codes, back;
    Files() {
        char pattern[] = "/tmp/brevalor-bench-XXXXXX";
        dir = mkdtemp(pattern);
        plain = dir + "/plain";
        bits = dir + "/bits";
        codes = dir + "/codes";
        back = dir + "/back";
        // The fixed seed gives the same bytes on each run, so the times of different runs compare.
        std::mt19937 rng(1);
        std::FILE* f = std::fopen(plain.c_str(), "wb");
        for (int i = 0; i < (4 << 20); ++i) std::fputc(static_cast<int>(rng() & 0xFF), f);
        std::fclose(f);
        int16_t r = 0;
        passes::BitTextEncodePass(plain, bits, passes::ProgressMode::Text, r);
        passes::LzwCompressPass(bits, codes, passes::ProgressMode::Text, r);
    }
    ~Files() {
        // rmdir takes just an empty directory, so the files go first; a back that was never
        // written is simply not found.
        for (const auto& p : {plain, bits, codes, back}) std::remove(p.c_str());
        rmdir(dir.c_str());
    }
};

Files& F() {
    static Files files;
    return files;
}

// Null is installed explicitly for argument 0, because the display of an earlier run with 1 would
// otherwise stay in place. machine is static so that it outlives the single benchmark.
void WithDisplay(benchmark::State& state) {
    static platform::headless::HeadlessBackend machine;
    machine.Activate();
    passes::InstallTextDisplay(state.range(0) ? &progress::text::Display() : nullptr);
}

void BM_BitTextEncode(benchmark::State& state) {
    WithDisplay(state);
    int16_t r = 0;
    for (auto _ : state) passes::BitTextEncodePass(F().plain, F().back, passes::ProgressMode::Text, r);
    // The rate counts plain bytes, 4 MiB a round, while the decoder's further down counts
    // characters, eight for each byte.
    state.SetBytesProcessed(state.iterations() * (4 << 20));
}
void BM_LzwCompress(benchmark::State& state) {
    WithDisplay(state);
    int16_t r = 0;
    for (auto _ : state) passes::LzwCompressPass(F().bits, F().back, passes::ProgressMode::Text, r);
    state.SetBytesProcessed(state.iterations() * (32 << 20));
}
void BM_LzwExpand(benchmark::State& state) {
    WithDisplay(state);
    int16_t r = 0;
    for (auto _ : state) passes::LzwExpandPass(F().codes, F().back, passes::ProgressMode::Text, r);
    // Counted by the expanded output of 32 MiB, not by the codes read.
    state.SetBytesProcessed(state.iterations() * (32 << 20));
}
void BM_BitTextDecode(benchmark::State& state) {
    WithDisplay(state);
    int16_t r = 0;
    for (auto _ : state) passes::BitTextDecodePass(F().bits, F().back, passes::ProgressMode::Text, r);
    state.SetBytesProcessed(state.iterations() * (32 << 20));
}
// Reports time without a byte rate: the length of codes depends on the compression and is no
// constant here.
void BM_Shift(benchmark::State& state) {
    WithDisplay(state);
    int16_t r = 0;
    for (auto _ : state) passes::ShiftEncodePass(F().codes, F().back, 77, passes::ProgressMode::Text, r);
}

// Argument: 0 without a display, 1 with the text line.
BENCHMARK(BM_BitTextEncode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzwCompress)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzwExpand)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BitTextDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Shift)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
