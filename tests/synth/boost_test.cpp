// The bass boost: a low shelf whose gain comes from its byte, off at zero.
#include "synth/boost.h"
#include "tests/synth/test_rate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {
TEST(BassBoost, ZeroPassesTheSignalUnchanged) {
    BassBoost b{};
    boost_set(&b, 0.0f, &TEST_RATE);
    EXPECT_EQ(b.enabled, 0);
    float block[64], copy[64];
    for (int i = 0; i < 64; ++i) block[i] = copy[i] = std::sin(0.3f * static_cast<float>(i));
    boost_process(&b, block, 32);
    EXPECT_EQ(std::memcmp(block, copy, sizeof block), 0);
}

// Steady-state gain for a constant input (0 Hz) and for an alternating one (half the sample rate).
float measured_gain(float c8, bool alternating) {
    BassBoost b{};
    boost_set(&b, c8, &TEST_RATE);
    const int n = 128;
    std::vector<float> block(2 * n);
    float last = 0.0f;
    for (int frame = 0; frame < 200; ++frame) {
        for (int k = 0; k < n; ++k) {
            const float x = alternating && (k & 1) ? -0.1f : 0.1f;
            block[2 * k] = x;
            block[2 * k + 1] = x;
        }
        boost_process(&b, block.data(), n);
        last = std::fabs(block[2 * (n - 1)]);
        EXPECT_EQ(block[2 * (n - 1)], block[2 * (n - 1) + 1]);
    }
    return last / 0.1f;
}

TEST(BassBoost, LowFrequencyGainIsTheSquareOfTheShelfAmplitude) {
    struct Case {
        float c8, low_gain;
    };
    // A^2 with A = 2^(c8/128): 3.957 at 127 (the single-precision coefficients give 3.960).
    for (const Case &c : {Case{127, 3.957f}, Case{64, 2.0f}, Case{32, 1.414f}, Case{128, 4.0f}}) {
        EXPECT_NEAR(measured_gain(c.c8, false), c.low_gain, 0.01f) << "c8 " << c.c8;
        EXPECT_NEAR(measured_gain(c.c8, true), 1.0f, 0.01f) << "c8 " << c.c8; // high frequencies pass
    }
}

TEST(BassBoost, KeepsCoefficientsAndHistoryWhileOff) {
    BassBoost b{};
    boost_set(&b, 100.0f, &TEST_RATE);
    float block[8] = {0.5f, 0.25f, -0.5f, 0.1f, 0.3f, 0.3f, 0.0f, 0.0f};
    boost_process(&b, block, 4);
    const BassBoost on = b;
    boost_set(&b, 0.2f, &TEST_RATE); // rounds to 0: off
    float quiet[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    boost_process(&b, quiet, 4);
    EXPECT_EQ(quiet[7], 8.0f);
    EXPECT_EQ(std::memcmp(&b.a1, &on.a1, sizeof(float) * 13), 0);
}

} // namespace
