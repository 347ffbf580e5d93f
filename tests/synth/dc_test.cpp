#include "synth/dc.h"
#include "synth/numeric.h"
#include "tests/synth/cpu_paths.h"
#include "tests/synth/sample_compare.h"
#include "tests/synth/test_rate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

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

// Side by side, every filter gives exactly what it gives alone, on every path, for every number of
// filters (full and partly filled vectors, one and several vectors per loop) and frame lengths that
// are not a multiple of anything. The inputs are hard ones: signs, huge and tiny magnitudes, values
// near the anti-denormal grid, infinities and NaN in some filters only, and silence after a signal.
TEST(DcFilter, ManySideBySideEqualEachAlone) {
    constexpr int FRAMES = 131;
    const float special[] = {0.0f,   -0.0f, 1.0f,     -1.0f, 3.0e38f, -3.0e38f, 1.0e-30f,      -1.0e-38f,
                             4e-12f, 5e-7f, 0x1p-41f, 1e20f, 0.3f,    -0.7f,    std::nanf(""), INFINITY};
    for (int count = 0; count <= DC_STEREO_MANY; ++count) {
        std::vector<DcFilterState> start(count);
        std::vector<std::vector<float>> input(count, std::vector<float>(2 * FRAMES));
        std::uint32_t seed = 11 + static_cast<std::uint32_t>(count);
        for (int f = 0; f < count; ++f) {
            dc_set(&start[f], TEST_RATE.dc_coefficient);
            seed = next_random(seed);
            start[f].lastInLeft = random_to_bipolar(seed);
            seed = next_random(seed);
            start[f].lastOutLeft = random_to_bipolar(seed) * 0.5f;
            start[f].lastInRight = -start[f].lastOutLeft;
            start[f].lastOutRight = f % 3 == 0 ? 0.0f : start[f].lastInLeft;
            for (int i = 0; i < 2 * FRAMES; ++i) {
                seed = next_random(seed);
                float x = random_to_bipolar(seed);
                if (i % 7 == f % 7) x = special[(i / 7 + f) % 16];
                if (f % 4 == 1 && i > FRAMES) x = 0.0f; // a decaying tail
                if (f % 5 == 2) x *= 1e-6f;
                input[f][i] = x;
            }
        }
        for (int n : {1, FRAMES - 3, FRAMES}) {
            std::vector<DcFilterState> expected_state = start;
            std::vector<std::vector<float>> expected = input;
            for (int f = 0; f < count; ++f)
                dc_filter_stereo(&expected_state[f], expected[f].data(), expected[f].data(), n);
            for (CpuPath path : supported_cpu_paths()) {
                ForcedCpuPath forced(path);
                std::vector<DcFilterState> state = start;
                std::vector<std::vector<float>> blocks = input;
                DcFilterState *dc[DC_STEREO_MANY];
                float *ptrs[DC_STEREO_MANY];
                for (int f = 0; f < count; ++f) {
                    dc[f] = &state[f];
                    ptrs[f] = blocks[f].data();
                }
                dc_filter_stereo_many(dc, ptrs, count, n);
                for (int f = 0; f < count; ++f) {
                    ASSERT_TRUE(same_samples(expected[f], blocks[f]))
                        << cpu_path_name(path) << " count " << count << " filter " << f << " n " << n;
                    const float *want = &expected_state[f].lastInLeft;
                    const float *got = &state[f].lastInLeft;
                    ASSERT_TRUE(same_samples(want, got, 4))
                        << cpu_path_name(path) << " count " << count << " filter " << f << " n " << n;
                }
            }
        }
    }
}

} // namespace

namespace {

// The voices' fused DC filters and ramps side by side: every voice gives exactly what it gives alone,
// with the same state and final amplitude, on every path, for every group size up to all 64 voices
// (partly filled vectors, one to four vectors per loop and several loops) and frame lengths below,
// across and not a multiple of the transposed block. Ramps rise, fall and stay flat; inputs include
// huge, tiny, non-finite values and silence.
TEST(DcFilter, RampManySideBySideEqualEachAlone) {
    const float special[] = {0.0f,  -0.0f, 3.0e38f,  -1.0e-38f, 4e-12f, 0x1p-41f,
                             1e20f, -0.7f, INFINITY, 1.0e-30f,  0.5f,   std::nanf("")};
    for (int count : {1, 2, 3, 4, 5, 7, 8, 9, 13, 16, 17, 24, 31, 33, 40, 47, 56, 63, DC_RAMP_MANY}) {
        for (int n : {1, 61, 131, FRAME_CAPACITY}) {
            std::vector<DcFilterState> start(count);
            std::vector<std::vector<float>> input(count, std::vector<float>(n));
            std::vector<float> start_amp(count), step(count);
            std::uint32_t seed = 5 + static_cast<std::uint32_t>(count * 7 + n);
            for (int v = 0; v < count; ++v) {
                dc_set(&start[v], TEST_RATE.dc_coefficient);
                seed = next_random(seed);
                start[v].lastInLeft = random_to_bipolar(seed);
                start[v].lastOutLeft = v % 3 == 0 ? 0.0f : -0.5f * start[v].lastInLeft;
                start_amp[v] = v % 4 == 0 ? 0.0f : 0.25f * static_cast<float>(v % 5);
                step[v] = v % 3 == 0 ? 1.0f / 128 : v % 3 == 1 ? -3e-7f : 0.0f;
                for (int i = 0; i < n; ++i) {
                    seed = next_random(seed);
                    float x = random_to_bipolar(seed);
                    if (v % 11 == 3 && i % 5 == 2) x = special[(i / 5 + v) % 12];
                    if (v % 4 == 1 && i > n / 2) x = 0.0f; // a decaying tail
                    if (v % 5 == 2) x *= 1e-6f;
                    input[v][i] = x;
                }
            }
            std::vector<DcFilterState> expected_state = start;
            std::vector<std::vector<float>> expected = input;
            std::vector<float> expected_amp = start_amp;
            for (int v = 0; v < count; ++v)
                dc_filter_ramp_mono(&expected_state[v], expected[v].data(), n, &expected_amp[v], step[v]);
            for (CpuPath path : supported_cpu_paths()) {
                ForcedCpuPath forced(path);
                std::vector<DcFilterState> state = start;
                std::vector<std::vector<float>> buffers = input;
                std::vector<float> amp = start_amp;
                DcFilterState *dc[DC_RAMP_MANY];
                float *ptrs[DC_RAMP_MANY];
                for (int v = 0; v < count; ++v) {
                    dc[v] = &state[v];
                    ptrs[v] = buffers[v].data();
                }
                dc_filter_ramp_mono_many(dc, ptrs, count, n, amp.data(), step.data());
                for (int v = 0; v < count; ++v) {
                    const auto where = [&] {
                        return std::string(cpu_path_name(path)) + " count " + std::to_string(count) +
                               " voice " + std::to_string(v) + " n " + std::to_string(n);
                    };
                    ASSERT_TRUE(same_samples(expected[v], buffers[v])) << where();
                    ASSERT_TRUE(same_samples(&expected_state[v].coefficient, &state[v].coefficient, 5))
                        << where();
                    ASSERT_TRUE(same_samples(&expected_amp[v], &amp[v], 1)) << where();
                }
            }
        }
    }
}

} // namespace

namespace {

// Voices panned into shared destinations as they leave their DC filters and ramps: on every path each
// destination holds exactly what the voices give one by one, panned and added in list order, and every
// voice's buffer, state and amplitude are dc_filter_ramp_mono's. Destinations take voices interleaved
// by index (v % 3), some voices have none (they only keep their samples), vectors are partly filled,
// and the inputs hold -0, denormals, huge values and ramps that cross zero. Voices 0 and 3 cancel
// exactly in destination 0 and voice 6 adds a small signal after them, so any other mix order changes
// the bits there.
TEST(DcFilter, RampPanIntoDestinationsInListOrder) {
    constexpr int DESTINATIONS = 3;
    for (int count : {1, 3, 5, 7, 9, 13, 33, 47, DC_RAMP_MANY}) {
        for (int n : {61, 131, FRAME_CAPACITY}) {
            std::vector<DcFilterState> start(count);
            std::vector<std::vector<float>> input(count, std::vector<float>(n));
            std::vector<float> start_amp(count), step(count), left(count), right(count);
            std::vector<int> target(count);
            std::uint32_t seed = 11 + static_cast<std::uint32_t>(count * 13 + n);
            for (int v = 0; v < count; ++v) {
                dc_set(&start[v], TEST_RATE.dc_coefficient);
                seed = next_random(seed);
                start[v].lastInLeft = random_to_bipolar(seed);
                start[v].lastOutLeft = v % 3 == 1 ? 0.0f : -0.25f * start[v].lastInLeft;
                start_amp[v] = v % 4 == 2 ? 0.05f : 0.125f * static_cast<float>(v % 7);
                step[v] = v % 4 == 2 ? -1.0f / 1024 : v % 4 == 1 ? 1.0f / 512 : 0.0f; // 2: through zero
                left[v] = v % 5 == 4 ? 0.0f : exact_sqrt(static_cast<float>(v % 9) / 8.0f);
                right[v] = exact_sqrt(1.0f - static_cast<float>(v % 9) / 8.0f);
                target[v] = v % 7 == 5 ? -1 : v % DESTINATIONS;
                for (int i = 0; i < n; ++i) {
                    seed = next_random(seed);
                    float x = random_to_bipolar(seed);
                    if (v % 5 == 1 && i % 4 == 1) x = -0.0f;
                    if (v % 5 == 2) x = i % 3 == 0 ? 1e-40f : -0x1p-149f * static_cast<float>(i); // denormal
                    if (v % 6 == 4 && i > n / 2) x = 0.0f;                                        // a tail
                    input[v][i] = x;
                }
            }
            if (count > 6) { // 3 is 0 negated, exactly, and both large; 6 small
                for (int i = 0; i < n; ++i) input[0][i] = (i % 2 == 0 ? 1e30f : -3e29f) + input[0][i];
                start_amp[0] = 0.75f;
                step[0] = 0.0f;
                start[3] = start[0];
                start[3].lastInLeft = -start[0].lastInLeft;
                start[3].lastOutLeft = -start[0].lastOutLeft;
                start_amp[3] = start_amp[0];
                step[3] = step[0];
                left[3] = left[0];
                right[3] = right[0];
                for (int i = 0; i < n; ++i) {
                    input[3][i] = -input[0][i];
                    input[6][i] = 1e-3f * input[6][i];
                }
            }
            std::vector<std::vector<float>> start_dest(DESTINATIONS, std::vector<float>(2 * n, 0.0f));
            for (int i = 0; i < 2 * n; ++i) {
                start_dest[1][i] = -0.0f;
                seed = next_random(seed);
                start_dest[2][i] = random_to_bipolar(seed);
            }
            const auto mix_one_by_one = [&](bool reversed, std::vector<std::vector<float>> &dest,
                                            std::vector<std::vector<float>> &sound,
                                            std::vector<DcFilterState> &state, std::vector<float> &amp) {
                for (int v = 0; v < count; ++v)
                    dc_filter_ramp_mono(&state[v], sound[v].data(), n, &amp[v], step[v]);
                for (int k = 0; k < count; ++k) {
                    const int v = reversed ? count - 1 - k : k;
                    if (target[v] >= 0)
                        dc_pan_into(sound[v].data(), n, left[v], right[v], dest[target[v]].data());
                }
            };
            ForcedCpuPath definition(CPU_PATH_SCALAR); // the pan dispatches too
            std::vector<std::vector<float>> expected_dest = start_dest, expected = input;
            std::vector<DcFilterState> expected_state = start;
            std::vector<float> expected_amp = start_amp;
            mix_one_by_one(false, expected_dest, expected, expected_state, expected_amp);
            if (count > 6) {
                std::vector<std::vector<float>> other_dest = start_dest, other = input;
                std::vector<DcFilterState> other_state = start;
                std::vector<float> other_amp = start_amp;
                mix_one_by_one(true, other_dest, other, other_state, other_amp);
                ASSERT_FALSE(same_samples(expected_dest[0], other_dest[0]))
                    << "the order shows, count " << count;
            }
            for (CpuPath path : supported_cpu_paths()) {
                ForcedCpuPath forced(path);
                std::vector<DcFilterState> state = start;
                std::vector<std::vector<float>> buffers = input, dest = start_dest;
                std::vector<float> amp = start_amp;
                DcFilterState *dc[DC_RAMP_MANY];
                float *ptrs[DC_RAMP_MANY];
                float *dests[DC_RAMP_MANY];
                for (int v = 0; v < count; ++v) {
                    dc[v] = &state[v];
                    ptrs[v] = buffers[v].data();
                    dests[v] = target[v] >= 0 ? dest[target[v]].data() : nullptr;
                }
                dc_filter_ramp_pan_many(dc, ptrs, count, n, amp.data(), step.data(), dests, left.data(),
                                        right.data());
                const auto where = [&] {
                    return std::string(cpu_path_name(path)) + " count " + std::to_string(count) + " n " +
                           std::to_string(n);
                };
                for (int d = 0; d < DESTINATIONS; ++d)
                    ASSERT_TRUE(same_samples(expected_dest[d], dest[d])) << where() << " destination " << d;
                // The pan alone, over the ramped samples, into the same destinations in the same order.
                std::vector<std::vector<float>> panned = start_dest;
                for (int v = 0; v < count; ++v)
                    if (target[v] >= 0)
                        dc_pan_into(expected[v].data(), n, left[v], right[v], panned[target[v]].data());
                for (int d = 0; d < DESTINATIONS; ++d)
                    ASSERT_TRUE(same_samples(expected_dest[d], panned[d])) << where() << " pan alone, " << d;
                for (int v = 0; v < count; ++v) {
                    ASSERT_TRUE(same_samples(expected[v], buffers[v])) << where() << " voice " << v;
                    ASSERT_TRUE(same_samples(&expected_state[v].coefficient, &state[v].coefficient, 5))
                        << where() << " voice " << v;
                    ASSERT_TRUE(same_samples(&expected_amp[v], &amp[v], 1)) << where() << " voice " << v;
                }
            }
        }
    }
}

} // namespace
