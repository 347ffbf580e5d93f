#include "synth/dc.h"
#include "tests/synth/test_rate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

constexpr int N = 128;

TEST(DcFilter, StepDecaysByTheCoefficient) {
    DcFilterState dc;
    dc_set(&dc, TEST_RATE.dc_coefficient);
    dc_reset(&dc);
    float buf[N];
    for (float &v : buf) v = 1.0f;
    dc_filter_mono(&dc, buf, buf, N);
    EXPECT_EQ(buf[0], 1.0f);
    for (int i = 1; i < N; i++) ASSERT_NEAR(buf[i] / buf[i - 1], 0.99714286f, 2e-6f) << i;
}

TEST(DcFilter, SilenceSettlesToATinyConstantNeverDenormal) {
    DcFilterState dc;
    dc_set(&dc, TEST_RATE.dc_coefficient);
    dc_reset(&dc);
    float buf[N];
    for (float &v : buf) v = 1.0f;
    dc_filter_mono(&dc, buf, buf, N);
    float last = 0.0f;
    for (int k = 0; k < 200; k++) { // 25600 samples: long past the point where it stops moving
        std::memset(buf, 0, sizeof buf);
        dc_filter_mono(&dc, buf, buf, N);
        for (float v : buf) ASSERT_NE(std::fpclassify(v), FP_SUBNORMAL);
        last = buf[N - 1];
    }
    // The +g -g rounding stops the decay on a grid of 2^-41 / 2^-42: a tiny normal constant, not 0.
    EXPECT_NEAR(last, -3.96e-11f, 0.01e-11f);
    EXPECT_EQ(std::fpclassify(last), FP_NORMAL);
    std::memset(buf, 0, sizeof buf);
    dc_filter_mono(&dc, buf, buf, N);
    for (float v : buf) ASSERT_EQ(v, last);
}

TEST(DcFilter, StereoSidesAreIndependent) {
    DcFilterState stereo, mono;
    dc_set(&stereo, TEST_RATE.dc_coefficient);
    dc_set(&mono, TEST_RATE.dc_coefficient);
    dc_reset(&stereo);
    dc_reset(&mono);
    float st[2 * N], m[N];
    for (int i = 0; i < N; i++) st[2 * i] = m[i] = 0.3f + 0.01f * i, st[2 * i + 1] = -0.7f;
    dc_filter_stereo(&stereo, st, st, N);
    dc_filter_mono(&mono, m, m, N);
    for (int i = 0; i < N; i++) ASSERT_EQ(st[2 * i], m[i]) << i;
    EXPECT_EQ(st[1], -0.7f);
    EXPECT_EQ(stereo.lastInRight, -0.7f);
    EXPECT_EQ(stereo.lastOutLeft, mono.lastOutLeft);
}

// The fused ramp is the plain filter's output times the ramp, sample by sample.
TEST(DcFilter, RampMultipliesEachOutputByTheRunningAmplitude) {
    DcFilterState plain, fused;
    dc_set(&plain, TEST_RATE.dc_coefficient);
    dc_reset(&plain);
    plain.lastInLeft = 0.25f;
    plain.lastOutLeft = -0.125f;
    fused = plain;
    float p[N], f[N];
    for (int i = 0; i < N; i++) p[i] = f[i] = std::sin(0.1f * i) + 0.2f;
    dc_filter_mono(&plain, p, p, N);
    float amp = 0.75f;
    const float step = -1.0f / 300;
    dc_filter_ramp_mono(&fused, f, N, &amp, step);
    float expected_amp = 0.75f;
    for (int i = 0; i < N; i++) {
        ASSERT_EQ(f[i], p[i] * expected_amp) << i;
        expected_amp = expected_amp + step;
    }
    EXPECT_EQ(amp, expected_amp);
    EXPECT_EQ(fused.lastOutLeft, plain.lastOutLeft);
    EXPECT_EQ(fused.lastInLeft, plain.lastInLeft);
}

} // namespace
