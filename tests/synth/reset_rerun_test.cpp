// Reset and rerun: each unit renders from a fresh state, is driven hard, reset, and must then render
// exactly the samples of the fresh run into a poisoned output. A history field that _reset forgets
// shows here, at the unit, rather than only in a whole-render hash.
#include "synth/dc.h"
#include "synth/dist.h"
#include "synth/filter.h"
#include "synth/lfo.h"
#include "synth/moddelay.h"
#include "synth/osc.h"
#include "synth/reverb.h"
#include "tests/synth/sample_compare.h"
#include "tests/synth/test_rate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr int N = 128;
constexpr int FRAMES = 6;
constexpr float POISON = std::numeric_limits<float>::quiet_NaN();

// A test signal: two partials and a step, scaled by gain.
float signal(int i, float gain) {
    return gain * (0.5f * std::sin(0.05f * static_cast<float>(i)) +
                   0.3f * std::sin(0.31f * static_cast<float>(i)) + (i % 300 < 150 ? 0.2f : -0.2f));
}

// Renders FRAMES frames of the signal at `gain` through `step` (input, output poisoned first) and
// returns every output sample.
template <class Step>
std::vector<float> run(Step step, float gain, int channels = 1) {
    std::vector<float> out;
    std::vector<float> in(static_cast<std::size_t>(channels) * N), block(in.size());
    for (int f = 0; f < FRAMES; ++f) {
        for (std::size_t i = 0; i < in.size(); ++i)
            in[i] = signal(f * N * channels + static_cast<int>(i), gain);
        for (float &x : block) x = POISON;
        step(in.data(), block.data());
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

// fresh: a unit just set and reset. Drives a copy hard, resets it with `reset` and requires the rerun
// to match the fresh run bit for bit.
template <class Unit, class Step, class Reset>
void expect_rerun(const Unit &fresh, Step step, Reset reset, const char *what, int channels = 1) {
    auto a = std::make_unique<Unit>(fresh);
    const std::vector<float> first =
        run([&](const float *in, float *out) { step(a.get(), in, out); }, 1.0f, channels);
    auto b = std::make_unique<Unit>(fresh);
    for (int k = 0; k < 4; ++k)
        run([&](const float *in, float *out) { step(b.get(), in, out); }, 40.0f, channels);
    reset(b.get());
    const std::vector<float> second =
        run([&](const float *in, float *out) { step(b.get(), in, out); }, 1.0f, channels);
    EXPECT_TRUE(same_samples(first, second)) << what;
}

TEST(ResetRerun, FilterEveryMode) {
    for (int mode = 0; mode < 8; ++mode) {
        FilterState f{};
        const float p[FILTER_PARAM_COUNT] = {static_cast<float>(mode), 90.0f, 110.0f};
        filter_set(&f, p, &TEST_RATE);
        filter_reset(&f);
        expect_rerun(
            f, [](FilterState *u, const float *in, float *out) { filter_render(u, in, out, N); },
            filter_reset, ("filter mode " + std::to_string(mode)).c_str());
    }
}

TEST(ResetRerun, OscillatorEveryModeAndRing) {
    for (int mode = 0; mode < 8; ++mode) {
        for (int ring = 0; ring < 2; ++ring) {
            OscillatorState o{};
            osc_reset(&o, 1);
            o.note = 57.0f;
            const float p[OSC_PARAM_COUNT] = {
                static_cast<float>(mode), static_cast<float>(ring), 64, 70, 50, 100};
            osc_set(&o, p, &TEST_RATE);
            // The buffer is the oscillator's input (FM, ring) and output; the aux buses, stereo, carry
            // the input on both sides.
            expect_rerun(
                o,
                [](OscillatorState *u, const float *in, float *out) {
                    float aux[2 * N];
                    for (int i = 0; i < N; ++i) out[i] = aux[2 * i] = aux[2 * i + 1] = in[i];
                    osc_render(u, out, N, aux, aux);
                },
                [](OscillatorState *u) { osc_reset(u, 1); },
                ("oscillator mode " + std::to_string(mode) + " ring " + std::to_string(ring)).c_str());
        }
    }
}

TEST(ResetRerun, DistortionEveryModeMonoAndStereo) {
    for (int mode = 0; mode < 16; ++mode) {
        DistortionState d{};
        dist_reset(&d);
        const float p[DIST_PARAM_COUNT] = {static_cast<float>(mode), 40.0f, 60.0f, 90.0f};
        dist_set(&d, p, &TEST_RATE);
        const std::string what = "distortion mode " + std::to_string(mode);
        expect_rerun(
            d, [](DistortionState *u, const float *in, float *out) { dist_render_mono(u, in, out, N); },
            dist_reset, (what + " mono").c_str());
        expect_rerun(
            d, [](DistortionState *u, const float *in, float *out) { dist_render_stereo(u, in, out, N); },
            dist_reset, (what + " stereo").c_str(), 2);
    }
}

TEST(ResetRerun, DcFilterMonoAndStereo) {
    DcFilterState dc{};
    dc_set(&dc, TEST_RATE.dc_coefficient);
    dc_reset(&dc);
    expect_rerun(
        dc, [](DcFilterState *u, const float *in, float *out) { dc_filter_mono(u, in, out, N); }, dc_reset,
        "mono");
    expect_rerun(
        dc, [](DcFilterState *u, const float *in, float *out) { dc_filter_stereo(u, in, out, N); }, dc_reset,
        "stereo", 2);
}

TEST(ResetRerun, LfoEveryWave) {
    for (int wave = 0; wave < 8; ++wave) {
        LfoState l{};
        lfo_reset(&l, 99);
        const float p[LFO_PARAM_COUNT] = {static_cast<float>(wave), 0, 0, 100, 30, 2, 100};
        lfo_set(&l, p);
        // One tick per output sample: the LFO has no audio input.
        expect_rerun(
            l,
            [](LfoState *u, const float *, float *out) {
                for (int i = 0; i < N; ++i) {
                    lfo_tick(u);
                    out[i] = u->output;
                }
            },
            [](LfoState *u) { lfo_reset(u, 99); }, ("LFO wave " + std::to_string(wave)).c_str());
    }
}

// A modulated delay with its lines inside, so that copies of the unit carry their own lines.
struct ChorusUnit {
    ModDelay d;
    float left[2048];
    float right[2048];
};

void attach(ChorusUnit *u) {
    moddelay_attach(&u->d, u->left, u->right, 2047);
}

TEST(ResetRerun, ModulatedDelay) {
    auto fresh = std::make_unique<ChorusUnit>();
    attach(fresh.get());
    moddelay_init(&fresh->d);
    const float m[MODDELAY_PARAM_COUNT] = {100, 90, 20, 30, 70, 60, 80};
    moddelay_set(&fresh->d, m, &TEST_RATE);
    expect_rerun(
        *fresh,
        [](ChorusUnit *u, const float *in, float *out) {
            attach(u);
            for (int i = 0; i < 2 * N; ++i) out[i] = in[i];
            moddelay_process(&u->d, out, N);
        },
        [](ChorusUnit *u) {
            attach(u);
            moddelay_init(&u->d);
        },
        "chorus", 2);
}

TEST(ResetRerun, ReverbClear) {
    auto fresh = std::make_unique<Reverb>();
    reverb_clear(fresh.get());
    reverb_set(fresh.get(), 114, 99, 70, 100, &TEST_RATE);
    // The reverb adds into its output: the output starts from zero, its input is the mono send.
    expect_rerun(
        *fresh,
        [](Reverb *u, const float *in, float *out) {
            for (int i = 0; i < 2 * N; ++i) out[i] = 0.0f;
            reverb_process(u, in, out, N);
        },
        reverb_clear, "reverb", 2);
}

} // namespace
