// The sound output's own cost: audio_thread and the device's callback streaming a silent song (the
// render callback writes zeros) for 20 s through SDL's dummy driver, which paces the device in real
// time. Counters, in percent of one core over the wall time of the measurement:
//   cpu_share_percent     the whole process (process CPU time / wall time); goal <= 0.2 %
//   audio_thread_percent  our audio_thread alone: the ring algorithm and the conversion
//   device_thread_percent SDL's thread for the device: its pacing and the copy from the ring
//   *_wakes_per_s         how often each of the two threads woke (voluntary context switches)
// BM_BareWakeEvery21ms is the floor under audio_thread_percent: a thread that only waits 21 ms at a
// time, as audio_thread must, and does nothing else. On a loaded machine (every wake then displaces
// another process) a wake alone costs tens of microseconds.
// Per-thread times come from the scheduler's run-time accounting (/proc/self/task/*/schedstat, in
// nanoseconds), so a share of 0.05 % over 20 s (10 ms) is still resolved.
#include "audio/audio_output.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <mutex>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int MEASURE_SECONDS = 20;

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

int silence(void *, float *buffer, std::int32_t frames) {
    for (std::int32_t i = 0; i < 2 * frames; ++i) buffer[i] = 0.0f;
    return 0;
}

struct ThreadUse {
    double cpu_seconds;
    long wakes;
};

// What one thread of this process has used so far, or zeros when it cannot be read.
ThreadUse thread_use(long tid) {
    ThreadUse use{0.0, 0};
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%ld/schedstat", tid);
    if (FILE *f = std::fopen(path, "r")) {
        unsigned long long run_ns = 0;
        if (std::fscanf(f, "%llu", &run_ns) == 1) use.cpu_seconds = static_cast<double>(run_ns) * 1e-9;
        std::fclose(f);
    }
    std::snprintf(path, sizeof path, "/proc/self/task/%ld/status", tid);
    if (FILE *f = std::fopen(path, "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &use.wakes) == 1) break;
        std::fclose(f);
    }
    return use;
}

// The thread whose name starts with `prefix`, other than `except`; 0 when there is none.
long find_thread(const char *prefix, long except) {
    long found = 0;
    DIR *dir = opendir("/proc/self/task");
    if (!dir) return 0;
    while (dirent *e = readdir(dir)) {
        const long tid = std::strtol(e->d_name, nullptr, 10);
        if (tid <= 0 || tid == except) continue;
        char path[64], name[64] = "";
        std::snprintf(path, sizeof path, "/proc/self/task/%ld/comm", tid);
        if (FILE *f = std::fopen(path, "r")) {
            if (!std::fgets(name, sizeof name, f)) name[0] = 0;
            std::fclose(f);
        }
        if (std::strncmp(name, prefix, std::strlen(prefix)) == 0) {
            found = tid;
            break;
        }
    }
    closedir(dir);
    return found;
}

void BM_OutputPathOnASilentSong(benchmark::State &state) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 0);
    for (auto _ : state) {
        if (!audio_open(silence, nullptr, nullptr)) {
            state.SkipWithError("no sound device");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // past the start-up
        const long device_tid = find_thread("SDLAudio", 0);
        const long audio_tid = find_thread("qm-audio", 0);
        const ThreadUse device0 = thread_use(device_tid), audio0 = thread_use(audio_tid);
        const double cpu = process_cpu_seconds();
        const auto wall = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(MEASURE_SECONDS));
        const double cpu_used = process_cpu_seconds() - cpu;
        const ThreadUse device1 = thread_use(device_tid), audio1 = thread_use(audio_tid);
        const double wall_used =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
        audio_close();
        state.counters["cpu_share_percent"] = 100.0 * cpu_used / wall_used;
        if (audio_tid != 0) {
            state.counters["audio_thread_percent"] =
                100.0 * (audio1.cpu_seconds - audio0.cpu_seconds) / wall_used;
            state.counters["audio_wakes_per_s"] =
                static_cast<double>(audio1.wakes - audio0.wakes) / wall_used;
        }
        if (device_tid != 0) {
            state.counters["device_thread_percent"] =
                100.0 * (device1.cpu_seconds - device0.cpu_seconds) / wall_used;
            state.counters["device_wakes_per_s"] =
                static_cast<double>(device1.wakes - device0.wakes) / wall_used;
        }
        state.SetIterationTime(wall_used);
    }
}
BENCHMARK(BM_OutputPathOnASilentSong)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_BareWakeEvery21ms(benchmark::State &state) {
    for (auto _ : state) {
        std::mutex mutex;
        std::condition_variable signal;
        bool stop = false;
        std::atomic<long> tid{0};
        std::thread waker([&] {
            tid.store(static_cast<long>(::syscall(SYS_gettid)));
            std::unique_lock<std::mutex> hold(mutex);
            while (!stop)
                signal.wait_for(hold, std::chrono::milliseconds(AUDIO_WAKE_MS), [&] { return stop; });
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const ThreadUse before = thread_use(tid.load());
        const auto wall = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(MEASURE_SECONDS));
        const ThreadUse after = thread_use(tid.load());
        const double wall_used =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
        {
            std::lock_guard<std::mutex> hold(mutex);
            stop = true;
        }
        signal.notify_one();
        waker.join();
        state.counters["thread_percent"] = 100.0 * (after.cpu_seconds - before.cpu_seconds) / wall_used;
        state.counters["wakes_per_s"] = static_cast<double>(after.wakes - before.wakes) / wall_used;
        state.SetIterationTime(wall_used);
    }
}
BENCHMARK(BM_BareWakeEvery21ms)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
