#include "synth/voice.h"
#include "tests/synth/cpu_paths.h"
#include "tests/synth/sample_compare.h"
#include "tests/synth/test_rate.h"

#include "synth/numeric.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

constexpr int N = 128;
constexpr int CAPACITY = 280;

class VoiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        voice_reset(&v, 0, 0);
        p[0] = 64;  // centre
        p[1] = 64;  // no transpose
        p[2] = 1;   // osc 1 TriSaw
        p[4] = 64;  // transpose 0
        p[5] = 64;  // detune 0
        p[6] = 40;  // colour
        p[7] = 128; // full volume
        for (int k : {8, 14}) p[k + 2] = p[k + 3] = 64;
        p[20] = 1; // filter 1 Low
        p[21] = 64;
        p[23] = 3; // filter 2 High
        p[24] = 40;
        p[26] = 1;   // serial
        p[27] = 64;  // balance centre
        p[29] = 32;  // distortion off, gain 1
        p[34] = 128; // env 1: attack 0, decay 0, sustain 128, hold, release 0, amplify 128
        p[35] = 64;
        p[37] = 128;
        p[40] = 128;
        p[41] = 64;
        p[43] = 128;
    }
    void set() { voice_set(&v, p, &TEST_RATE); }
    void start(int note) {
        set();
        voice_note_start(&v, note, 100, &TEST_RATE);
    }
    // One control frame: set, tick, render into a cleared channel buffer.
    void frame() {
        set();
        voice_tick(&v, &TEST_RATE);
        std::memset(channel, 0, sizeof channel);
        voice_render(&v, N, mono, second, channel, nullptr, nullptr);
    }

    VoiceState v{};
    float p[VOICE_PARAM_COUNT] = {};
    float mono[CAPACITY] = {};
    float second[CAPACITY] = {};
    float channel[2 * CAPACITY] = {};
};

TEST_F(VoiceTest, PanAndBalanceGains) {
    struct Case {
        float pan, balance;
        float left, right, f1, f2;
    };
    const Case cases[] = {
        {64, 64, 0.70710677f, 0.70710677f, 1.0f, 1.0f},
        {0, 0, 1.0f, 0.0f, 1.0f, 0.0f},
        {128, 127, 0.0f, 1.0f, 0.015625f, 1.0f},
        {96, 32, 0.5f, 0.8660254f, 1.0f, 0.5f},
    };
    for (const Case &c : cases) {
        p[0] = c.pan;
        p[27] = c.balance;
        set();
        EXPECT_EQ(v.gainLeft, c.left) << c.pan;
        EXPECT_EQ(v.gainRight, c.right) << c.pan;
        EXPECT_EQ(v.filter1Gain, c.f1) << c.balance;
        EXPECT_EQ(v.filter2Gain, c.f2) << c.balance;
    }
}

TEST_F(VoiceTest, SetWritesTransposeAndOscillatorNotes) {
    p[1] = 52;
    p[26] = 2.4f;
    p[58] = 1.6f;
    start(60);
    EXPECT_EQ(v.transpose, -12.0f);
    EXPECT_EQ(v.osc1.note, 48.0f);
    EXPECT_EQ(v.osc3.note, 48.0f);
    EXPECT_EQ(v.routing, 2);
    EXPECT_EQ(v.keySync, 2);
}

TEST_F(VoiceTest, SilentVoiceAddsAntiDenormalToEverySample) {
    p[2] = 0;  // all oscillators off
    p[20] = 0; // filters off (they inject ANTI_DENORMAL of their own)
    p[23] = 0;
    start(60);
    frame();
    frame();
    for (int i = 0; i < 2 * N; ++i) ASSERT_EQ(channel[i], ANTI_DENORMAL) << i;
}

TEST_F(VoiceTest, AmplitudeRampsOverTheFirstFrame) {
    p[20] = 0; // filters off: the raw oscillator reaches the output stage
    p[23] = 0;
    start(60);
    // The same frame at full amplitude, for the unramped sound.
    set();
    voice_tick(&v, &TEST_RATE);
    VoiceState full = v;
    full.amp = 1.0f;
    full.ampStep = 0.0f;
    float unramped[CAPACITY], scratch[CAPACITY], unused[2 * CAPACITY] = {};
    voice_render(&full, N, unramped, scratch, unused, nullptr, nullptr);
    std::memset(channel, 0, sizeof channel);
    voice_render(&v, N, mono, second, channel, nullptr, nullptr);
    EXPECT_EQ(v.ampStep, 1.0f / 128.0f);
    EXPECT_EQ(v.amp, 1.0f);               // reached at the end of the first frame
    EXPECT_EQ(channel[0], ANTI_DENORMAL); // first sample uses the old amp 0
    EXPECT_EQ(channel[1], ANTI_DENORMAL);
    const float s = unramped[5] * (5.0f / 128.0f);
    EXPECT_EQ(channel[10], s * v.gainLeft + ANTI_DENORMAL);
    EXPECT_EQ(channel[11], s * v.gainRight + ANTI_DENORMAL);
    frame();
    EXPECT_EQ(v.ampStep, 0.0f);
    EXPECT_EQ(channel[0], mono[0] * v.gainLeft + ANTI_DENORMAL);
}

TEST_F(VoiceTest, RenderAddsIntoTheChannelBuffer) {
    start(60);
    frame();
    float first[2 * N];
    std::memcpy(first, channel, sizeof first);
    const VoiceState copy = v;
    frame();
    float alone[2 * N];
    std::memcpy(alone, channel, sizeof alone);

    v = copy;
    set();
    voice_tick(&v, &TEST_RATE);
    std::memcpy(channel, first, sizeof first);
    voice_render(&v, N, mono, second, channel, nullptr, nullptr);
    for (int i = 0; i < 2 * N; ++i) ASSERT_EQ(channel[i], alone[i] + first[i]) << i;
}

// Renders a few frames with the given routing and balance from a fresh voice; returns the left samples.
std::vector<float> render_routing(float routing, float balance) {
    VoiceState v{};
    voice_reset(&v, 0, 0);
    float p[VOICE_PARAM_COUNT] = {};
    p[0] = 0; // all left
    p[1] = 64;
    p[2] = 2; // pulse
    p[4] = p[5] = p[6] = 64;
    p[7] = 100;
    p[20] = 1;
    p[21] = 50;
    p[22] = 90;
    p[23] = 3;
    p[24] = 70;
    p[25] = 20;
    p[26] = routing;
    p[27] = balance;
    p[29] = 32;
    p[34] = 128;
    p[35] = 64;
    p[37] = 128;
    voice_set(&v, p, &TEST_RATE);
    voice_note_start(&v, 45, 100, &TEST_RATE);
    std::vector<float> out;
    float mono[N], second[N], channel[2 * N];
    for (int f = 0; f < 4; ++f) {
        voice_set(&v, p, &TEST_RATE);
        voice_tick(&v, &TEST_RATE);
        std::memset(channel, 0, sizeof channel);
        voice_render(&v, N, mono, second, channel, nullptr, nullptr);
        for (int i = 0; i < N; ++i) out.push_back(channel[2 * i]);
    }
    return out;
}

TEST_F(VoiceTest, FilterRoutings) {
    const std::vector<float> serial = render_routing(1, 64);
    EXPECT_TRUE(same_samples(serial, render_routing(5, 64))); // any value but 0 and 2 is serial
    EXPECT_TRUE(same_samples(serial, render_routing(1, 0)));  // balance only matters in parallel
    const std::vector<float> single = render_routing(0, 64);
    EXPECT_NE(single, serial);
    EXPECT_TRUE(same_samples(single, render_routing(0, 10)));
    // Parallel with balance 0 weighs filter 2 by 0: filter 1 alone, as in the single routing.
    EXPECT_TRUE(same_samples(single, render_routing(2, 0)));
    const std::vector<float> parallel = render_routing(2, 64);
    EXPECT_NE(parallel, single);
    EXPECT_NE(parallel, serial);
}

// The parallel routing's balance gives the scalar definition's bits on every path, at the balance
// values where one gain or the other takes over.
TEST_F(VoiceTest, ParallelBalanceEveryPathGivesTheScalarBits) {
    for (float balance : {0.0f, 1.0f, 63.5f, 64.0f, 64.5f, 100.0f, 127.0f, 128.0f}) {
        std::vector<float> reference;
        {
            ForcedCpuPath scalar(CPU_PATH_SCALAR);
            reference = render_routing(2, balance);
        }
        for (CpuPath path : supported_cpu_paths()) {
            ForcedCpuPath forced(path);
            EXPECT_TRUE(same_samples(reference, render_routing(2, balance)))
                << cpu_path_name(path) << " balance " << balance;
        }
    }
}

TEST_F(VoiceTest, KeySyncModesAtNoteStartOnAReleasingVoice) {
    p[8] = 4; // osc 2 noise
    p[13] = 64;
    p[28] = 4; // decimator, so the distortion has state
    p[30] = 127;
    p[36] = 100; // slow release
    p[44] = 0;   // LFO 1 saw, no key sync
    p[47] = 100;
    p[50] = 128;
    for (int mode = 0; mode <= 2; ++mode) {
        SCOPED_TRACE(mode);
        voice_reset(&v, 0, 0);
        v.amp = 0.0f;
        v.env1.level = v.env2.level = 0.0f;
        p[58] = static_cast<float>(mode);
        start(60);
        for (int f = 0; f < 3; ++f) frame();
        voice_release(&v);
        frame();
        const VoiceState before = v;
        ASSERT_EQ(before.env1.state, ENV_STAGE_RELEASE);
        ASSERT_GT(before.env1.level, 0.0f);
        ASSERT_NE(before.filter1.svfLow, 0.0f);
        ASSERT_NE(before.osc2.noiseSeed, OSC_NOISE_SEEDS[1]);
        ASSERT_NE(before.distortion.decimPhase, 0u);
        ASSERT_NE(before.dcFilter.lastOutLeft, 0.0f);

        start(64);
        EXPECT_EQ(v.gate, 1);
        EXPECT_EQ(v.env1.state, ENV_STAGE_ATTACK);
        EXPECT_EQ(v.env2.state, ENV_STAGE_ATTACK);
        EXPECT_EQ(v.dcFilter.lastOutLeft, 0.0f); // cleared at every note start
        EXPECT_EQ(v.dcFilter.lastInLeft, 0.0f);
        EXPECT_EQ(v.lfo1.phase, before.lfo1.phase); // the LFO follows its own key sync
        EXPECT_EQ(v.osc1.phase, mode == 0 ? before.osc1.phase : 0u);
        const bool restart = mode == 2;
        EXPECT_EQ(v.env1.level, restart ? 0.0f : before.env1.level);
        EXPECT_EQ(v.amp, restart ? 0.0f : before.amp);
        EXPECT_EQ(v.filter1.svfLow, restart ? 0.0f : before.filter1.svfLow);
        EXPECT_EQ(v.osc2.noiseSeed, restart ? OSC_NOISE_SEEDS[1] : before.osc2.noiseSeed);
        EXPECT_EQ(v.distortion.decimPhase, restart ? 0u : before.distortion.decimPhase);
        if (restart) {
            frame();
            EXPECT_EQ(channel[0], ANTI_DENORMAL); // fades in from amp 0
        }
    }
}

TEST_F(VoiceTest, NoteStartUpdatesPitchAndRestartsSyncedLfo) {
    p[44] = 0;
    p[45] = 1; // LFO 1 key sync
    p[47] = 100;
    p[48] = 64; // start half a cycle in
    p[50] = 128;
    start(48);
    const std::int32_t low = v.osc1.increment;
    frame();
    frame();
    start(60);
    EXPECT_EQ(v.lfo1.phase, 0x80000000u);
    EXPECT_EQ(static_cast<std::uint32_t>(v.osc1.increment), 2u * static_cast<std::uint32_t>(low));
    EXPECT_EQ(v.velocity, 100.0f);
    EXPECT_EQ(v.note, 60);
}

TEST_F(VoiceTest, TickOrderAndRampTarget) {
    p[37] = 64; // amplify 0.5
    start(60);
    voice_tick(&v, &TEST_RATE);
    EXPECT_EQ(v.env1.output, 64.0f);
    EXPECT_EQ(v.ampStep, 0.5f * 0.0078125f);
    voice_release(&v);
    EXPECT_EQ(v.gate, 0);
    voice_tick(&v, &TEST_RATE);
    EXPECT_EQ(v.env1.state, ENV_STAGE_OFF); // release 0 ends at once
}

// voice_update skips the units whose parameters are bitwise unchanged. After a frame that changed
// nothing, one parameter moved by a single bit (or by much) must still give exactly the voice that a
// full voice_set gives, for every parameter, on voices whose filters and distortion use either kind of
// settings.
TEST_F(VoiceTest, UpdateAfterAnUnchangedFrameEqualsAFullSet) {
    p[28] = 1; // overdrive
    p[30] = 100;
    p[31] = 70;
    for (int k = 44; k < 58; ++k) p[k] = static_cast<float>(3 * k % 128); // both LFOs in use
    p[47] = 100;
    p[51] = 3;
    for (float variant : {0.0f, 1.0f}) {
        float base[VOICE_PARAM_COUNT];
        std::memcpy(base, p, sizeof base);
        if (variant != 0.0f) {
            base[20] = 6; // filter 1 ladder low-pass
            base[23] = 7; // filter 2 ladder high-pass
            base[28] = 3; // bit crusher
            base[1] = 70; // transposed
            base[8] = 4;  // osc 2 noise
            base[14] = 2; // osc 3 pulse
        }
        voice_reset(&v, 0, 0);
        voice_set(&v, base, &TEST_RATE);
        voice_note_start(&v, 57, 100, &TEST_RATE);
        const VoiceState settled = v;
        voice_update(&v, base, base, &TEST_RATE); // the skipped frame
        ASSERT_EQ(std::memcmp(&settled, &v, sizeof v), 0);
        for (int k = 0; k < VOICE_PARAM_COUNT; ++k) {
            for (float to :
                 {std::nextafter(base[k], 200.0f), std::nextafter(base[k], -1.0f), 0.0f, 93.0f, 128.0f}) {
                if (to == base[k] || to < 0.0f) continue;
                float next[VOICE_PARAM_COUNT];
                std::memcpy(next, base, sizeof next);
                next[k] = to;
                VoiceState expected = settled;
                voice_set(&expected, next, &TEST_RATE);
                VoiceState updated = settled;
                voice_update(&updated, next, base, &TEST_RATE);
                EXPECT_EQ(std::memcmp(&expected, &updated, sizeof updated), 0)
                    << "parameter " << k << " to " << to << ", variant " << variant;
                // And back again.
                voice_set(&expected, base, &TEST_RATE);
                voice_update(&updated, base, next, &TEST_RATE);
                EXPECT_EQ(std::memcmp(&expected, &updated, sizeof updated), 0)
                    << "parameter " << k << " back from " << to << ", variant " << variant;
            }
        }
    }
}

// A group renders its noise oscillators side by side before the voices' other oscillators: the
// channel and the voice states must still be what voice_render gives voice by voice, with noise in
// any oscillator, after or before others, in ring mode, and in more voices than one batch holds.
TEST_F(VoiceTest, GroupNoiseMatchesVoiceByVoice) {
    constexpr int MAX = 6;
    struct Case {
        const char *what;
        int count;
        float modes[MAX][3]; // oscillator modes per voice; 12 is noise with ring
    } cases[] = {
        {"two voices, first oscillator", 2, {{4, 0, 0}, {4, 1, 0}}},
        {"one voice, all three", 1, {{4, 4, 4}}},
        {"after and before others, ring", 3, {{1, 4, 3}, {2, 12, 4}, {0, 0, 12}}},
        {"more than a batch", 4, {{4, 4, 4}, {4, 4, 4}, {4, 12, 4}, {1, 4, 2}}},
        {"noise in one voice only", 3, {{1, 0, 0}, {4, 4, 0}, {2, 0, 0}}},
    };
    for (CpuPath path : supported_cpu_paths()) {
        ForcedCpuPath forced(path);
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << cpu_path_name(path) << ": " << c.what);
            VoiceState grouped[MAX] = {}, single[MAX] = {}; // zeroed, as the synthesizer's voices are
            VoiceState *group[MAX];
            for (int l = 0; l < c.count; ++l) {
                float q[VOICE_PARAM_COUNT];
                std::memcpy(q, p, sizeof q);
                for (int k = 0; k < 3; ++k) {
                    const float mode = c.modes[l][k];
                    q[2 + 6 * k] = mode == 12 ? 4 : mode;
                    q[3 + 6 * k] = mode == 12 ? 1 : 0;
                    q[4 + 6 * k] = 40.0f + 9.0f * static_cast<float>(l + k); // noise filter frequency
                    q[6 + 6 * k] = 30.0f * static_cast<float>(k);            // colour
                    q[7 + 6 * k] = 100.0f;
                }
                VoiceState &v = grouped[l];
                voice_reset(&v, 0, 0);
                voice_set(&v, q, &TEST_RATE);
                voice_note_start(&v, 50 + l, 100, &TEST_RATE);
                voice_tick(&v, &TEST_RATE);
                single[l] = v;
                group[l] = &grouped[l];
            }
            static float buffers[MAX][N], seconds[MAX][N];
            float *bp[MAX], *sp[MAX];
            for (int l = 0; l < MAX; ++l) {
                bp[l] = buffers[l];
                sp[l] = seconds[l];
            }
            std::vector<float> channel_grouped(2 * N), channel_single(2 * N);
            for (int frame = 0; frame < 3; ++frame) {
                std::fill(channel_grouped.begin(), channel_grouped.end(), 0.0f);
                std::fill(channel_single.begin(), channel_single.end(), 0.0f);
                voice_render_group(group, c.count, N, bp, sp, channel_grouped.data(), nullptr, nullptr);
                for (int l = 0; l < c.count; ++l)
                    voice_render(&single[l], N, mono, second, channel_single.data(), nullptr, nullptr);
                ASSERT_TRUE(same_samples(channel_single, channel_grouped)) << "frame " << frame;
            }
            double energy = 0;
            for (float f : channel_single) energy += static_cast<double>(f) * f;
            EXPECT_GT(energy, 0.01);
            for (int l = 0; l < c.count; ++l)
                EXPECT_EQ(std::memcmp(&grouped[l], &single[l], sizeof(VoiceState)), 0) << "voice " << l;
        }
    }
}

} // namespace
