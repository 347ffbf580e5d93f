// The sound output's own cost: audio_thread and the device's callback streaming a silent song (the
// render callback writes zeros) for a few seconds through SDL's dummy driver, which paces the device
// in real time. Counter cpu_share_percent: process CPU time / wall time, in percent of one core.
// Goal: <= 0.2 %.
#include "audio/audio_output.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace {

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

int silence(void *, float *buffer, std::int32_t frames) {
    for (std::int32_t i = 0; i < 2 * frames; ++i) buffer[i] = 0.0f;
    return 0;
}

void BM_OutputPathOnASilentSong(benchmark::State &state) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 0);
    for (auto _ : state) {
        if (!audio_open(silence, nullptr, nullptr)) {
            state.SkipWithError("no sound device");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // past the start-up
        const double cpu = process_cpu_seconds();
        const auto wall = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const double cpu_used = process_cpu_seconds() - cpu;
        const double wall_used =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
        audio_close();
        state.counters["cpu_share_percent"] = 100.0 * cpu_used / wall_used;
        state.SetIterationTime(wall_used);
    }
}
BENCHMARK(BM_OutputPathOnASilentSong)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
