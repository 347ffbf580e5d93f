// Real-time factors of the whole synthesizer render: seconds of audio per second of CPU on one
// thread (the "rt_factor" counter). Goals: typical song >= 100, dense fixture >= 150, 64-voice
// stress >= 50. Every benchmark runs once per instruction path the processor supports (the
// argument: 0 scalar, 1 SSE, 2 AVX2); the label names it.
#include "embedded/embedded_song.h"
#include "player/playback.h"
#include "synth/cpu_path.h"
#include "synth/midi.h"
#include "synth/render.h"
#include "synth/synth_state.h"
#include "tests/synth/patch_builder.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

// Forces the benchmark's path; false (the benchmark skipped) where the processor cannot run it.
bool use_path(benchmark::State &state) {
    const CpuPath path = static_cast<CpuPath>(state.range(0));
    if (!cpu_path_force(path)) {
        state.SkipWithError("path not supported here");
        return false;
    }
    state.SetLabel(cpu_path_name(path));
    return true;
}

constexpr int SAMPLE_RATE = 44100;
constexpr int BLOCK = 1024; // samples per synth_render call, about what the audio thread asks for

// Reverb and delay on, as the embedded song has them; main compressor off.
constexpr std::uint8_t SONG_GLOBALS[GLOBALS_BLOCK_SIZE] = {114, 99,  70, 48, 100, 80, 62, 66, 0,  0,  64,
                                                           0,   121, 0,  0,  1,   2,  90, 32, 20, 64, 64};

// A held saw through an open low-pass, with chorus and sends on the channel.
TestPatch dense_patch(bool compressor) {
    TestPatch p = audible_patch();
    p.voice[VP_FILTER1 + FILTER_P_MODE] = 1; // filter 1 low-pass
    p.voice[VP_FILTER1 + FILTER_P_CUTOFF] = 90;
    p.voice[VP_FILTER1 + FILTER_P_RESONANCE] = 40;
    p.channel[CP_VOLUME] = 100;                    // volume
    p.channel[CP_REVERB_SEND] = 40;                // reverb send
    p.channel[CP_DELAY_SEND] = 30;                 // delay send
    p.channel[CP_CHORUS + MODDELAY_P_AMOUNT] = 90; // chorus amount
    p.channel[CP_CHORUS + MODDELAY_P_FEEDBACK] = 70;
    p.channel[CP_CHORUS + MODDELAY_P_LEFT_LENGTH] = 3;
    p.channel[CP_CHORUS + MODDELAY_P_RIGHT_LENGTH] = 4;
    p.channel[CP_CHORUS + MODDELAY_P_RATE] = 60;
    p.channel[CP_CHORUS + MODDELAY_P_DEPTH] = 50;
    p.channel[CP_CHORUS + MODDELAY_P_PHASE_OFFSET] = 80;
    if (compressor) {
        p.channel[CP_COMPRESSOR + COMP_P_MODE] = COMP_PARAM_RMS;
        p.channel[CP_COMPRESSOR + COMP_P_LOOKAHEAD] = 1;
        p.channel[CP_COMPRESSOR + COMP_P_THRESHOLD] = 100;
        p.channel[CP_COMPRESSOR + COMP_P_RATIO] = 64;
        p.channel[CP_COMPRESSOR + COMP_P_ATTACK] = 30;
        p.channel[CP_COMPRESSOR + COMP_P_RELEASE] = 40;
        p.channel[CP_COMPRESSOR + COMP_P_OUTPUT_GAIN] = 64;
    }
    return p;
}

// Three oscillators, both filters in series, overdrive.
TestPatch stress_patch() {
    TestPatch p = audible_patch();
    p.polyphony = 64;
    p.voice[VP_OSC2 + OSC_P_MODE] = 2; // osc 2 pulse
    p.voice[VP_OSC2 + OSC_P_VOLUME] = 100;
    p.voice[VP_OSC3 + OSC_P_MODE] = 3; // osc 3 sine
    p.voice[VP_OSC3 + OSC_P_VOLUME] = 100;
    p.voice[VP_FILTER1 + FILTER_P_MODE] = 1; // filter 1 low-pass
    p.voice[VP_FILTER1 + FILTER_P_CUTOFF] = 80;
    p.voice[VP_FILTER1 + FILTER_P_RESONANCE] = 60;
    p.voice[VP_FILTER2 + FILTER_P_MODE] = 6; // filter 2 ladder low-pass
    p.voice[VP_FILTER2 + FILTER_P_CUTOFF] = 100;
    p.voice[VP_FILTER2 + FILTER_P_RESONANCE] = 30;
    p.voice[VP_ROUTING] = 1;                  // serial
    p.voice[VP_DISTORTION + DIST_P_MODE] = 1; // overdrive
    p.voice[VP_DISTORTION + DIST_P_GAIN] = 40;
    p.voice[VP_DISTORTION + DIST_P_PARAM1] = 100;
    p.voice[VP_DISTORTION + DIST_P_PARAM2] = 64;
    p.channel[CP_VOLUME] = 60;
    return p;
}

struct BenchSynth {
    std::vector<std::uint8_t> map;
    std::unique_ptr<SynthState> s{new SynthState};
    explicit BenchSynth(const std::vector<TestPatch> &patches) {
        s->seed_source = {nullptr, 1};
        map = build_patch_map(patches);
        synth_init(s.get(), map.data(), static_cast<std::uint32_t>(map.size()), SAMPLE_RATE);
        synth_set_globals(s.get(), SONG_GLOBALS);
    }
    void midi(std::vector<std::uint8_t> bytes) {
        bytes.push_back(0xFD);
        synth_process_midi(s.get(), bytes.data());
    }
};

void run(benchmark::State &state, BenchSynth &synth) {
    std::vector<float> out(2 * BLOCK);
    for (int done = 0; done < SAMPLE_RATE; done += BLOCK) // about one second to settle
        synth_render(synth.s.get(), out.data(), BLOCK, nullptr, 0);
    std::int64_t samples = 0;
    for (auto _ : state) {
        synth_render(synth.s.get(), out.data(), BLOCK, nullptr, 0);
        benchmark::DoNotOptimize(out.data());
        samples += BLOCK;
    }
    state.counters["rt_factor"] =
        benchmark::Counter(static_cast<double>(samples) / SAMPLE_RATE, benchmark::Counter::kIsRate);
}

// 16 voices on 8 channels, chorus on every channel, compressors on two, reverb and delay on.
void BM_RenderDense(benchmark::State &state) {
    if (!use_path(state)) return;
    std::vector<TestPatch> patches;
    for (int ch = 0; ch < 8; ++ch) patches.push_back(dense_patch(ch < 2));
    BenchSynth synth(patches);
    for (int ch = 0; ch < 8; ++ch) {
        const std::uint8_t c = static_cast<std::uint8_t>(ch);
        synth.midi({static_cast<std::uint8_t>(0xC0 | c), c, static_cast<std::uint8_t>(0x90 | c),
                    static_cast<std::uint8_t>(48 + 3 * ch), 100, static_cast<std::uint8_t>(55 + 3 * ch), 90});
    }
    run(state, synth);
}
BENCHMARK(BM_RenderDense)->DenseRange(CPU_PATH_SCALAR, CPU_PATH_AVX2);

// Every one of the 64 voices held.
void BM_RenderStress64(benchmark::State &state) {
    if (!use_path(state)) return;
    BenchSynth synth({stress_patch()});
    for (int v = 0; v < 64; ++v) synth.midi({0x90, static_cast<std::uint8_t>(30 + v), 100});
    int held = 0;
    for (int v = 0; v < 64; ++v) held += synth.s->voice_channel[v] == 0;
    if (held != 64) state.SkipWithError("not every voice is held");
    run(state, synth);
}
BENCHMARK(BM_RenderStress64)->DenseRange(CPU_PATH_SCALAR, CPU_PATH_AVX2);

// The typical song: the program's own embedded song (about nine instruments, reverb, delay,
// speech), played through the song player from its start to its last event, as the window plays it.
// One iteration is the whole song, so every run measures the same music.
void BM_RenderSong(benchmark::State &state) {
    if (!use_path(state)) return;
    song_set_seed_source({nullptr, 1});
    std::vector<float> out(2 * BLOCK);
    std::int64_t samples = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!song_load(embedded_song, embedded_song_size)) {
            state.SkipWithError("the embedded song does not load");
            break;
        }
        song_play(0);
        state.ResumeTiming();
        while (song_player.sequencer.state.load() == PlaybackState::Playing) {
            song_render(out.data(), BLOCK, 0);
            benchmark::DoNotOptimize(out.data());
            samples += BLOCK;
        }
    }
    state.counters["rt_factor"] =
        benchmark::Counter(static_cast<double>(samples) / SAMPLE_RATE, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderSong)->DenseRange(CPU_PATH_SCALAR, CPU_PATH_AVX2)->Unit(benchmark::kMillisecond);

} // namespace
