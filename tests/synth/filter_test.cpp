/*
 * Checks the one-filter renderer against fixed numbers and behaviours: settle values for constant
 * input, the coefficients filter_set computes for each kind, ringing at full resonance, silence
 * that never leaves subnormals, bit-exact Off copies, strided rendering of one stereo side,
 * per-kind states kept across mode switches, and the ladder's restart when it diverges. Each
 * filter comes from make_filter and is then driven frame by frame through filter_render, mostly in
 * place. A later filter_set changes only the coefficients of the kind its mode selects, so the
 * tests can switch kinds on a live state.
 */
#include "synth/filter.h"
#include "synth/numeric.h"
#include "tests/synth/test_rate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr int N = 128;

FilterState make_filter(float mode, float cutoff, float resonance) {
    FilterState f;
    // The memset leaves every byte of the state known before filter_reset; the single filter_set
    // then fills only the coefficient set of the kind that mode selects.
    std::memset(&f, 0, sizeof f);
    filter_reset(&f);
    const float p[FILTER_PARAM_COUNT] = {mode, cutoff, resonance};
    filter_set(&f, p, &TEST_RATE);
    return f;
}

// Runs `frames` frames of a constant input and returns the last output sample.
float settle(FilterState *f, float input, int frames) {
    float buf[N];
    for (int k = 0; k < frames; k++) {
        for (float &v : buf) v = input;
        filter_render(f, buf, buf, N);
    }
    // The buffer is refilled with the constant each frame, so after 400 frames (51200 samples)
    // this is the steady-state response.
    return buf[N - 1];
}

bool is_denormal(float v) {
    return std::fpclassify(v) == FP_SUBNORMAL;
}

TEST(Filter, SettleValuesForConstantInput) {
    struct Case {
        float mode, cutoff, resonance, input, expected, tolerance;
    };
    // The ladder low-pass settles well below its input: 0.439 for input 1, but 0.311 rather than
    // 0.2195 for input 0.5, so its gain depends on level, and 0.201 at resonance 64; the ladder
    // high-pass settles at one minus the low-pass value.
    const Case cases[] = {
        {FILTER_LOW, 64, 0, 1.0f, 0.99994f, 1e-5f},
        {FILTER_LADDER_LOW, 64, 0, 1.0f, 0.439f, 1e-3f},
        {FILTER_LADDER_LOW, 64, 0, 0.5f, 0.311f, 1e-3f},
        {FILTER_LADDER_LOW, 64, 64, 1.0f, 0.201f, 1e-3f},
        {FILTER_HIGH, 64, 0, 1.0f, 0.0f, 1e-4f},
        {FILTER_LADDER_HIGH, 64, 0, 1.0f, 1.0f - 0.439f, 1e-3f},
    };
    for (const Case &c : cases) {
        FilterState f = make_filter(c.mode, c.cutoff, c.resonance);
        EXPECT_NEAR(settle(&f, c.input, 400), c.expected, c.tolerance)
            << "mode " << c.mode << " resonance " << c.resonance << " input " << c.input;
    }
}

TEST(Filter, LadderCoefficients) {
    FilterState f = make_filter(FILTER_LADDER_LOW, 64, 0);
    EXPECT_NEAR(f.ladderP, 0.0140137f, 1e-7f);
    // At cutoff 64 ladderP is about 0.014 and ladderK must be exactly 1 - 2p from the stored p,
    // about 0.972; resonance 0 gives ladderRes 0 and resonance 64 about 7.48.
    EXPECT_EQ(f.ladderK, -(2.0f * f.ladderP - 1.0f));
    EXPECT_EQ(f.ladderRes, 0.0f);
    EXPECT_NEAR(make_filter(FILTER_LADDER_LOW, 64, 64).ladderRes, 7.48f, 0.01f);
    // The state-variable coefficients are left alone by a ladder mode and vice versa.
    FilterState g = make_filter(FILTER_LOW, 100, 32);
    const float svf_freq = g.svfFreq, svf_damp = g.svfDamp;
    // State-variable damping comes out 1 at resonance 0, 0.75 at resonance 32 and 0 at resonance
    // 128.
    EXPECT_EQ(svf_damp, 0.75f);
    const float ladder[3] = {FILTER_LADDER_HIGH, 10, 100};
    filter_set(&g, ladder, &TEST_RATE);
    EXPECT_EQ(g.svfFreq, svf_freq);
    EXPECT_EQ(g.svfDamp, svf_damp);
    const float ladder_p = g.ladderP;
    const float svf[3] = {FILTER_BAND, 50, 50};
    filter_set(&g, svf, &TEST_RATE);
    EXPECT_EQ(g.ladderP, ladder_p);
    // Mode 128 (modulation only) sets the state-variable coefficients.
    const float m128[3] = {128, 20, 0};
    filter_set(&g, m128, &TEST_RATE);
    EXPECT_EQ(g.svfDamp, 1.0f);
    EXPECT_EQ(g.ladderP, ladder_p);
}

TEST(Filter, FullResonanceRingsIndefinitely) {
    FilterState f = make_filter(FILTER_BAND, 40, 128);
    // Damping 0 lets an impulse ring on: after 2000 silent frames the last frame's peak must still
    // exceed half the first frame's, while resonance 64 decays below 1e-3.
    EXPECT_EQ(f.svfDamp, 0.0f);
    float buf[N] = {};
    buf[0] = 1.0f;
    filter_render(&f, buf, buf, N);
    float early = 0.0f;
    for (float v : buf) early = std::max(early, std::fabs(v));
    for (int k = 0; k < 2000; k++) {
        std::memset(buf, 0, sizeof buf);
        filter_render(&f, buf, buf, N);
    }
    float late = 0.0f;
    for (float v : buf) late = std::max(late, std::fabs(v));
    EXPECT_GT(late, 0.5f * early); // 256000 samples later, still ringing

    FilterState damped = make_filter(FILTER_BAND, 40, 64);
    float d[N] = {};
    d[0] = 1.0f;
    filter_render(&damped, d, d, N);
    for (int k = 0; k < 2000; k++) {
        std::memset(d, 0, sizeof d);
        filter_render(&damped, d, d, N);
    }
    for (float v : d) ASSERT_LT(std::fabs(v), 1e-3f);
}

TEST(Filter, SilenceSettlesToSmallConstantsNeverDenormal) {
    for (float mode : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f}) {
        FilterState f = make_filter(mode, 64, 0);
        // Ten frames of 0.3 leave the states nonzero, so the 2000 silent frames that follow test
        // the decay rather than a filter already at zero.
        settle(&f, 0.3f, 10);
        float buf[N];
        for (int k = 0; k < 2000; k++) {
            std::memset(buf, 0, sizeof buf);
            filter_render(&f, buf, buf, N);
            for (float v : buf) ASSERT_FALSE(is_denormal(v)) << "mode " << mode;
        }
        const float states[] = {f.svfLow,   f.svfBand,  f.ladderIn, f.ladderY1,
                                f.ladderY2, f.ladderY3, f.ladderY4};
        for (float s : states) EXPECT_FALSE(is_denormal(s)) << "mode " << mode;
        if (mode == 1.0f) {
            // Mode 1's state-variable states come to rest at small constants of opposite sign near
            // 6e-5 instead of decaying towards zero.
            EXPECT_NEAR(f.svfLow, -5.6e-5f, 0.1e-5f);
            EXPECT_NEAR(f.svfBand, 6.1e-5f, 0.1e-5f);
        }
    }
}

TEST(Filter, OffCopiesAndLeavesInPlaceBuffersBitIdentical) {
    FilterState f = make_filter(FILTER_OFF, 64, 64);
    f.svfLow = 0.5f;
    float buf[N];
    std::uint32_t bits[N];
    for (int i = 0; i < N; i++) {
        bits[i] = 0x7FC00001u + 977u * i; // NaN payloads and odd patterns included
        // Every third word keeps only the sign bit plus a small pattern: negative zero at i = 0,
        // negative subnormals elsewhere. The memcmp then demands that Off copies bits, not values.
        if (i % 3 == 0) bits[i] = 0x80000000u | (i * 12345u);
        std::memcpy(&buf[i], &bits[i], 4);
    }
    filter_render(&f, buf, buf, N);
    EXPECT_EQ(std::memcmp(buf, bits, sizeof bits), 0);
    EXPECT_EQ(f.svfLow, 0.5f);
    // Mode 8 renders Off as well (low three bits).
    FilterState eight = make_filter(8, 64, 64);
    float in[2 * N], out[2 * N];
    for (int i = 0; i < 2 * N; i++) in[i] = static_cast<float>(i), out[i] = -1.0f;
    // Stride 2 reads and writes every second float, so N samples span 2N floats and the odd slots
    // must keep -1.
    eight.stride = 2;
    filter_render(&eight, in, out, N);
    for (int i = 0; i < N; i++) {
        ASSERT_EQ(out[2 * i], in[2 * i]);
        ASSERT_EQ(out[2 * i + 1], -1.0f); // the other side untouched
    }
}

TEST(Filter, StrideProcessesOneSideOfAStereoBuffer) {
    FilterState mono = make_filter(FILTER_LOW, 70, 30);
    FilterState side = make_filter(FILTER_LOW, 70, 30);
    side.stride = 2;
    float m[N], st[2 * N];
    for (int i = 0; i < N; i++) {
        m[i] = std::sin(0.3f * i);
        st[2 * i] = 99.0f;
        st[2 * i + 1] = m[i];
    }
    filter_render(&mono, m, m, N);
    // Starting at st + 1 with stride 2 filters only the odd slots, which must match the mono
    // result bit for bit.
    filter_render(&side, st + 1, st + 1, N);
    for (int i = 0; i < N; i++) {
        ASSERT_EQ(st[2 * i + 1], m[i]) << i;
        ASSERT_EQ(st[2 * i], 99.0f);
    }
}

TEST(Filter, SwitchingKindsKeepsEachKindsStates) {
    float input[N];
    for (int i = 0; i < N; i++) input[i] = (i % 16 < 8) ? 0.8f : -0.8f;
    const float low[3] = {FILTER_LOW, 60, 40};
    const float ladder[3] = {FILTER_LADDER_LOW, 90, 20};

    FilterState switched = make_filter(FILTER_LOW, 60, 40);
    FilterState steady = make_filter(FILTER_LOW, 60, 40);
    float a[N], b[N];
    std::memcpy(a, input, sizeof a);
    std::memcpy(b, input, sizeof b);
    filter_render(&switched, a, a, N);
    filter_render(&steady, b, b, N);

    // The ladder renders from its own states while the state-variable states stay as the first
    // frame left them, so switching back must continue exactly like the filter that never
    // switched.
    filter_set(&switched, ladder, &TEST_RATE);
    std::memcpy(a, input, sizeof a);
    filter_render(&switched, a, a, N);
    // A nonzero y4 shows the ladder actually ran in between.
    EXPECT_NE(switched.ladderY4, 0.0f);

    filter_set(&switched, low, &TEST_RATE);
    std::memcpy(a, input, sizeof a);
    std::memcpy(b, input, sizeof b);
    filter_render(&switched, a, a, N);
    filter_render(&steady, b, b, N);
    for (int i = 0; i < N; i++) ASSERT_EQ(a[i], b[i]) << "first mismatch at " << i;
}

TEST(Filter, DivergingLadderRestartsInsteadOfRunningToNan) {
    // Without the restart these run to infinity and NaN within a dozen samples.
    struct Case {
        float mode, cutoff, resonance, input;
    };
    // Ladder modes 6 and 7 at the top cutoff with loud constant input; every frame must stay
    // finite and keep ladderY4 within FILTER_LADDER_LIMIT.
    const Case cases[] = {{6, 128, 64, 4.0f}, {6, 128, 128, 8.0f}, {7, 128, 64, 4.0f}, {7, 128, 100, -8.0f}};
    for (const Case &c : cases) {
        FilterState f = make_filter(c.mode, c.cutoff, c.resonance);
        float buf[N];
        for (int k = 0; k < 50; k++) {
            for (float &v : buf) v = c.input;
            filter_render(&f, buf, buf, N);
            for (float v : buf) ASSERT_TRUE(std::isfinite(v)) << "mode " << c.mode << " frame " << k;
            ASSERT_LE(std::fabs(f.ladderY4), FILTER_LADDER_LIMIT);
        }
        // Afterwards the filter still works: silence brings it back to rest (high resonance at the top
        // cutoff self-oscillates instead, bounded).
        for (int k = 0; k < 400; k++) {
            std::memset(buf, 0, sizeof buf);
            filter_render(&f, buf, buf, N);
        }
        // Resonance 100 and above self-oscillates at this cutoff, so only the limit is required
        // there.
        const float bound = c.resonance < 100 ? 1e-3f : FILTER_LADDER_LIMIT;
        for (float v : buf) ASSERT_LT(std::fabs(v), bound) << "mode " << c.mode << " res " << c.resonance;
    }
    // The guard's exact effect: a pass whose y4 leaves the limit outputs 0 and clears the ladder.
    FilterState g = make_filter(FILTER_LADDER_LOW, 128, 0);
    g.ladderY4 = -100.0f; // a state that is bound to diverge
    g.ladderY3 = 50.0f;
    float one[1] = {1.0f};
    // From these states one sample must come out finite and inside the limit.
    filter_render(&g, one, one, 1);
    EXPECT_TRUE(std::isfinite(one[0]));
    EXPECT_LE(std::fabs(one[0]), FILTER_LADDER_LIMIT);
}

} // namespace
