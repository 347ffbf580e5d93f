// Cost of the voice path: refresh, tick and render of busy voices for one second of sound, through
// the functions the frame itself calls (the sound of the voices of all channels in shared filter
// groups, then each channel's voices panned into its buffer in voice order), without the channel
// strips and the global chain. Runs once per instruction path the processor supports (the second
// argument: 0 scalar, 1 SSE, 2 AVX2). The counter per_voice_sample is the time per voice per output
// sample.
#include "synth/cpu_path.h"
#include "synth/midi.h"
#include "synth/numeric.h"
#include "synth/render.h"
#include "synth/synth_state.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr std::int32_t SAMPLE_RATE = 44100;

// One program: three oscillators (TriSaw, Pulse, Sine), filter 1 Low, filter 2 LadderLow, serial,
// a held envelope 1, and LFO 1 modulating the cutoff of filter 1 so the refresh does real work.
std::vector<std::uint8_t> busy_patch_map() {
    std::uint8_t voice[VOICE_PARAM_COUNT] = {};
    voice[VP_PAN] = 64;
    voice[VP_TRANSPOSE] = 64;
    const std::uint8_t modes[3] = {1, 2, 3};
    for (int k = 0; k < 3; ++k) {
        std::uint8_t *o = voice + VP_OSC[k];
        o[OSC_P_MODE] = modes[k];
        o[OSC_P_TRANSPOSE] = 64;
        o[OSC_P_DETUNE] = static_cast<std::uint8_t>(60 + 4 * k); // slight detune between oscillators
        o[OSC_P_COLOUR] = 40;
        o[OSC_P_VOLUME] = 80;
    }
    voice[VP_FILTER1 + FILTER_P_MODE] = 1; // filter 1 Low
    voice[VP_FILTER1 + FILTER_P_CUTOFF] = 70;
    voice[VP_FILTER1 + FILTER_P_RESONANCE] = 60;
    voice[VP_FILTER2 + FILTER_P_MODE] = 6; // filter 2 LadderLow
    voice[VP_FILTER2 + FILTER_P_CUTOFF] = 90;
    voice[VP_FILTER2 + FILTER_P_RESONANCE] = 40;
    voice[VP_ROUTING] = 1; // serial
    voice[VP_BALANCE] = 64;
    voice[VP_DISTORTION + DIST_P_GAIN] = 32; // distortion off
    voice[VP_ENV1 + ENV_P_SUSTAIN] = 127;    // envelope 1: instant attack, full sustain, held
    voice[VP_ENV1 + ENV_P_SUSTAIN_TIME] = 64;
    voice[VP_ENV1 + ENV_P_RELEASE] = 60;
    voice[VP_ENV1 + ENV_P_AMPLIFY] = 127;
    voice[VP_ENV2 + ENV_P_SUSTAIN] = 100;
    voice[VP_ENV2 + ENV_P_SUSTAIN_TIME] = 64;
    voice[VP_ENV2 + ENV_P_AMPLIFY] = 127;
    voice[VP_LFO1 + LFO_P_RATE] = 70;     // LFO 1 rate
    voice[VP_LFO1 + LFO_P_AMPLIFY] = 127; // LFO 1 amplify
    std::vector<std::uint8_t> map = {4, 0, 0, 0};
    map.insert(map.end(), voice, voice + VOICE_PARAM_COUNT);
    map.insert(map.end(), CHANNEL_PARAM_COUNT, 0);
    map.push_back(64); // polyphony
    map.push_back(1);  // one modulation entry: LFO 1 -> filter 1 cutoff
    map.insert(map.end(), {MOD_SRC_LFO1, 80, VP_FILTER1 + FILTER_P_CUTOFF});
    return map;
}

void voice_frames(benchmark::State &state) {
    const int voices = static_cast<int>(state.range(0));
    const CpuPath path = static_cast<CpuPath>(state.range(1));
    if (!cpu_path_force(path)) {
        state.SkipWithError("path not supported here");
        return;
    }
    state.SetLabel(cpu_path_name(path));
    const std::vector<std::uint8_t> map = busy_patch_map();
    auto s = std::make_unique<SynthState>();
    synth_init(s.get(), map.data(), static_cast<std::uint32_t>(map.size()), SAMPLE_RATE);
    std::vector<std::uint8_t> midi;
    for (int v = 0; v < voices; ++v) {
        midi.push_back(static_cast<std::uint8_t>(0x90 | (v % 16)));
        midi.push_back(static_cast<std::uint8_t>(36 + v));
        midi.push_back(100);
    }
    midi.push_back(0xFD);
    synth_process_midi(s.get(), midi.data());

    const std::int32_t n = s->rate.frame_length;
    const int frames = (SAMPLE_RATE + n - 1) / n; // one second, rounded up to whole frames
    NumericEnvGuard env;
    for (auto _ : state) {
        for (int f = 0; f < frames; ++f) {
            for (int v = 0; v < VOICE_COUNT; ++v) {
                if (s->voice_channel[v] == VOICE_FREE) continue;
                synth_refresh_voice(s.get(), v);
                voice_tick(&s->voices[v], &s->rate);
            }
            // No voice here reads an aux bus: on the vector paths every channel mixes in there.
            std::uint8_t mixed[CHANNEL_COUNT];
            synth_render_independent_voices(s.get(), n, mixed);
            for (int ch = 0; ch < CHANNEL_COUNT; ++ch) {
                float *const block = s->channel_blocks[ch];
                if (mixed[ch] == 0) {
                    std::memset(block, 0, sizeof(float) * 2 * n);
                    for (int v = 0; v < VOICE_COUNT; ++v)
                        if (s->voice_channel[v] == ch) voice_mix(&s->voices[v], n, s->voice_sound[v], block);
                }
                benchmark::DoNotOptimize(block[0]);
            }
        }
    }
    const double voice_samples = static_cast<double>(voices) * frames * n;
    state.counters["per_voice_sample"] = benchmark::Counter(
        voice_samples, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(voice_frames)
    ->ArgsProduct({{1, 64}, {CPU_PATH_SCALAR, CPU_PATH_SSE, CPU_PATH_AVX2}})
    ->Unit(benchmark::kMillisecond);
