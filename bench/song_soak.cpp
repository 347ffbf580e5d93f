// Soak: plays the embedded song through the real sound output and SDL's `dummy` driver (paced in
// real time, no sound card needed) for ten minutes while every other core is kept busy, and reports
// how the audio thread kept up. Goal: no late cycle and no underrun. `make soak` runs it.
//
// Every cycle the audio thread renders the N frames the device played since the last one and writes
// them behind the play cursor, to be heard one ring (16384 frames, 371.5 ms) later. A 21 ms wake
// produces about 926 frames. The ring absorbs a later cycle as long as the device has not come
// round to data not yet rewritten:
//   late cycle: N exceeds 926 frames by more than the ring's slack, i.e. N > 16384 - 926 frames, so
//     less than one wake period was left before the device overtook the writer;
//   underrun: 371.5 ms or more passed between two cycles: the device has played the whole ring
//     since the last write and repeated stale sound (the cursor wrapped, so N alone cannot show it).
//
// Usage: song_soak [SECONDS]   (default 600). Exit status 0 when both counts are 0.
#include "audio/audio_output.h"
#include "embedded/embedded_song.h"
#include "player/playback.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double RATE = 44100.0;
constexpr std::int64_t WAKE_FRAMES = AUDIO_WAKE_MS * 44100 / 1000; // 926
constexpr std::int64_t LATE_FRAMES = AUDIO_RING_FRAMES - WAKE_FRAMES;
constexpr double RING_SECONDS = AUDIO_RING_FRAMES / RATE;

// Written by the audio thread only; read by the main thread for progress and at the end.
struct Stats {
    std::atomic<std::int64_t> cycles{0}, frames{0}, late{0}, underruns{0};
    std::atomic<std::int64_t> max_frames{0};
    std::atomic<double> max_gap{0}, max_render{0};
    Clock::time_point last{};
} stats;

RenderCallback song_callback = nullptr;

int measuring_callback(void *user, float *buffer, std::int32_t frames) {
    const Clock::time_point start = Clock::now();
    if (stats.last != Clock::time_point{}) {
        const double gap = std::chrono::duration<double>(start - stats.last).count();
        if (gap > stats.max_gap.load()) stats.max_gap.store(gap);
        if (gap >= RING_SECONDS) stats.underruns.fetch_add(1);
    }
    stats.last = start;
    if (frames > LATE_FRAMES) stats.late.fetch_add(1);
    if (frames > stats.max_frames.load()) stats.max_frames.store(frames);
    stats.cycles.fetch_add(1);
    stats.frames.fetch_add(frames);
    const int result = song_callback(user, buffer, frames);
    const double render = std::chrono::duration<double>(Clock::now() - start).count();
    if (render > stats.max_render.load()) stats.max_render.store(render);
    return result;
}

bool open_output(RenderCallback callback, void *user) {
    song_callback = callback;
    return audio_open(measuring_callback, user, nullptr);
}

const SongOutput SOAK_OUTPUT{open_output, audio_close};

std::atomic<bool> stop_busy{false};

// Keeps one core busy with arithmetic until told to stop.
void busy() {
    volatile std::uint64_t x = 1;
    while (!stop_busy.load(std::memory_order_relaxed))
        for (int i = 0; i < 100000; ++i) x = x * 6364136223846793005u + 1442695040888963407u;
}

} // namespace

int main(int argc, char **argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 600.0;
    if (!(seconds > 0)) {
        std::fprintf(stderr, "usage: song_soak [SECONDS]\n");
        return 2;
    }
    setenv("SDL_AUDIODRIVER", "dummy", 1);

    const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    std::vector<std::thread> load;
    for (unsigned i = 0; i + 1 < cores; ++i) load.emplace_back(busy);

    if (!song_open(embedded_song, embedded_song_size, &SOAK_OUTPUT) || song_callback == nullptr) {
        std::fprintf(stderr, "song_soak: the embedded song or the dummy sound output could not be opened\n");
        stop_busy = true;
        for (std::thread &t : load) t.join();
        return 1;
    }
    song_play(8000);
    const Clock::time_point start = Clock::now();
    double elapsed = 0;
    int reported = 0;
    while ((elapsed = std::chrono::duration<double>(Clock::now() - start).count()) < seconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (song_player.sequencer.state.load() == PlaybackState::Finished) song_play(0); // play it again
        if (static_cast<int>(elapsed / 60) > reported) {
            reported = static_cast<int>(elapsed / 60);
            std::printf("%4d s: %lld cycles, %lld late, %lld underruns\n", reported * 60,
                        static_cast<long long>(stats.cycles.load()),
                        static_cast<long long>(stats.late.load()),
                        static_cast<long long>(stats.underruns.load()));
            std::fflush(stdout);
        }
    }
    song_close();
    stop_busy = true;
    for (std::thread &t : load) t.join();

    const long long cycles = stats.cycles.load();
    std::printf("soak: %.0f s of the embedded song on SDL's dummy driver, %u busy core(s) beside it\n",
                elapsed, cores - 1);
    std::printf("cycles: %lld, %.1f frames each on average (21 ms: %lld), largest %lld\n", cycles,
                cycles ? static_cast<double>(stats.frames.load()) / cycles : 0.0,
                static_cast<long long>(WAKE_FRAMES), static_cast<long long>(stats.max_frames.load()));
    std::printf("longest gap between cycles: %.1f ms (underrun at %.1f ms); longest render: %.2f ms\n",
                stats.max_gap.load() * 1000, RING_SECONDS * 1000, stats.max_render.load() * 1000);
    std::printf("late cycles (more than %lld frames): %lld\nunderruns: %lld\n",
                static_cast<long long>(LATE_FRAMES), static_cast<long long>(stats.late.load()),
                static_cast<long long>(stats.underruns.load()));
    return stats.late.load() == 0 && stats.underruns.load() == 0 && cycles > 0 ? 0 : 1;
}
