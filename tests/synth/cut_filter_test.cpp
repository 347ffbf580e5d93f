// The global low and high cut filters after the reverb and delay.
#include "synth/cut_filter.h"
#include "synth/numeric.h"
#include "tests/synth/sample_compare.h"
#include "tests/synth/test_rate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

bool all_zero(const float *v, int count) {
    for (int i = 0; i < count; ++i)
        if (v[i] != 0.0f) return false;
    return true;
}

TEST(CutFilter, LowCutOneGivesTheFirstDifference) {
    CutFilter f{};
    f.low_cut = 1.0f;  // byte 11 = 127
    f.high_cut = 1.0f; // byte 12 = 127: high cut off
    const float in[] = {0.5f, 0.75f, -0.25f, 1.0f, 1.0f, 0.0f};
    float block[12];
    for (int k = 0; k < 6; ++k) block[2 * k] = block[2 * k + 1] = in[k];
    cut_filter_process(&f, block, 6);
    for (int k = 0; k < 6; ++k) {
        const float expected = in[k] - (k > 0 ? in[k - 1] : 0.0f);
        EXPECT_EQ(block[2 * k], expected) << k;
        EXPECT_EQ(block[2 * k + 1], expected) << k;
    }
    EXPECT_EQ(f.high_state[0], 0.0f); // skipped, its state does not move
    EXPECT_EQ(f.high_state[1], 0.0f);
}

TEST(CutFilter, HighCutBelowOneFiltersAndZeroSilences) {
    CutFilter f{};
    f.low_cut = 0.0f;
    f.high_cut = (127.0f / 128.0f) * (127.0f / 128.0f); // byte 12 = 126
    EXPECT_NEAR(f.high_cut, 0.984436f, 1e-6f);
    float block[4] = {1.0f, -1.0f, 1.0f, -1.0f};
    cut_filter_process(&f, block, 2);
    EXPECT_EQ(block[0], f.high_cut);
    EXPECT_EQ(block[1], -f.high_cut);
    EXPECT_NE(block[2], 1.0f);

    CutFilter silent{}; // all zero, as before the globals are applied
    float loud[4] = {0.9f, -0.3f, 0.2f, 0.7f};
    cut_filter_process(&silent, loud, 2);
    EXPECT_TRUE(all_zero(loud, 4));
}

// The main DC filter fused into the cut filters' pass gives the two passes' samples and states, with
// the high cut on and off, on signals that swing hard, hold still and fall silent.
TEST(CutFilter, AfterDcEqualsTheTwoPasses) {
    constexpr int N = 129;
    std::vector<float> input(2 * N);
    std::uint32_t seed = 5;
    for (int i = 0; i < 2 * N; ++i) {
        seed = next_random(seed);
        input[i] =
            i < N ? random_to_bipolar(seed) * (i % 5 == 0 ? 1e4f : 1.0f) : (i < 3 * N / 2 ? 0.8f : 0.0f);
    }
    for (float high : {127.0f, 126.0f, 0.0f})
        for (float low : {0.0f, 64.0f, 127.0f}) {
            CutFilter f{};
            cut_filter_set(&f, low, high);
            f.low_state[0] = 0.25f;
            f.high_state[1] = -0.5f;
            DcFilterState dc{};
            dc_set(&dc, TEST_RATE.dc_coefficient);
            dc.lastInLeft = 0.1f;
            dc.lastOutRight = -0.3f;
            CutFilter f2 = f;
            DcFilterState dc2 = dc;
            std::vector<float> two = input, one = input;
            dc_filter_stereo(&dc, two.data(), two.data(), N);
            cut_filter_process(&f, two.data(), N);
            cut_filter_process_after_dc(&f2, &dc2, one.data(), N);
            EXPECT_TRUE(same_samples(two, one)) << "low " << low << " high " << high;
            EXPECT_TRUE(same_samples(&f.low_cut, &f2.low_cut, 6));
            EXPECT_TRUE(same_samples(&dc.coefficient, &dc2.coefficient, 5));
        }
}

// The global delay fused in front of the DC and cut filters gives the three passes' samples and
// states: delay off (wet +0.0) and on, with lines so short that the feedback reads the block's own
// writes, with the high cut on and off.
TEST(CutFilter, AfterDelayAndDcEqualsTheThreePasses) {
    constexpr int N = 131;
    constexpr std::int32_t MASK = 32767;
    std::vector<float> input(2 * N), send(N);
    std::uint32_t seed = 9;
    for (int i = 0; i < 2 * N; ++i) {
        seed = next_random(seed);
        input[i] = i < N ? random_to_bipolar(seed) : (i < 3 * N / 2 ? -0.6f : 0.0f);
    }
    for (int k = 0; k < N; ++k) {
        seed = next_random(seed);
        send[k] = k < N / 2 ? random_to_bipolar(seed) * (k % 7 == 0 ? 3e3f : 1.0f) : 1e-30f;
    }
    struct Case {
        float amount, feedback, left, right, depth;
    };
    const Case cases[] = {
        {64, 100, 1, 2, 10},  // off
        {100, 120, 0, 0, 0},  // the shortest lines
        {20, 8, 0.1f, 1, 90}, // inverted wet, modulated, a fraction of a sample's length
        {128, 0, 100, 60, 128},
    };
    for (const Case &c : cases)
        for (float high : {127.0f, 90.0f}) {
            std::vector<float> left(MASK + 1), right(MASK + 1);
            ModDelay d{};
            moddelay_attach(&d, left.data(), right.data(), MASK);
            moddelay_init(&d);
            const float m[MODDELAY_PARAM_COUNT] = {c.amount, c.feedback, c.left, c.right, 90, c.depth, 80};
            moddelay_set(&d, m, &TEST_RATE);
            CutFilter f{};
            cut_filter_set(&f, 30, high);
            DcFilterState dc{};
            dc_set(&dc, TEST_RATE.dc_coefficient);
            for (int pass = 0; pass < 3; ++pass) { // later passes start from lines already filled
                std::vector<float> left2 = left, right2 = right;
                ModDelay d2 = d;
                moddelay_attach(&d2, left2.data(), right2.data(), MASK);
                CutFilter f2 = f;
                DcFilterState dc2 = dc;
                std::vector<float> three = input, one = input;
                moddelay_process_send(&d, send.data(), three.data(), N);
                dc_filter_stereo(&dc, three.data(), three.data(), N);
                cut_filter_process(&f, three.data(), N);
                cut_filter_process_after_delay_dc(&f2, &dc2, &d2, send.data(), one.data(), N);
                ASSERT_TRUE(same_samples(three, one)) << "amount " << c.amount << " high " << high;
                ASSERT_TRUE(same_samples(left, left2));
                ASSERT_TRUE(same_samples(right, right2));
                ASSERT_EQ(d.write_position, d2.write_position);
                ASSERT_EQ(d.phase, d2.phase);
                ASSERT_TRUE(same_samples(&f.low_cut, &f2.low_cut, 6));
                ASSERT_TRUE(same_samples(&dc.coefficient, &dc2.coefficient, 5));
            }
        }
}

} // namespace
