// The loudness meter against signals whose loudness is known: a 997 Hz sine in both channels reads its
// own level in LUFS (the EBU's first meter test), and silence has no loudness.
#include "tools/song_loudness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr int RATE = 44100;

struct Measured {
    bool ok;
    Loudness l;
};

Measured measure(const std::vector<float> &frames) {
    LoudnessMeter *m = loudness_open(RATE);
    EXPECT_NE(m, nullptr);
    if (!m) return {false, {}};
    Measured r{loudness_add(m, frames.data(), frames.size() / 2), {}};
    r.ok = r.ok && loudness_result(m, &r.l);
    loudness_close(m);
    return r;
}

std::vector<float> sine(double level_dbfs, double seconds) {
    const double a = std::pow(10.0, level_dbfs / 20.0);
    std::vector<float> f(2 * static_cast<std::size_t>(seconds * RATE));
    for (std::size_t i = 0; i < f.size() / 2; ++i)
        f[2 * i] = f[2 * i + 1] =
            static_cast<float>(a * std::sin(2 * M_PI * 997.0 * static_cast<double>(i) / RATE));
    return f;
}

TEST(Loudness, SineReadsItsLevel) {
    for (const double level : {-23.0, -6.0}) {
        const Measured m = measure(sine(level, 20));
        ASSERT_TRUE(m.ok);
        EXPECT_NEAR(m.l.integrated_lufs, level, 0.1) << level;
        EXPECT_NEAR(m.l.sample_peak_dbfs, level, 0.05) << level;
        EXPECT_NEAR(m.l.true_peak_dbtp, level, 0.2) << level;
        EXPECT_LT(m.l.range_lu, 0.5) << level; // a steady tone has no loudness range
    }
}

TEST(Loudness, SilenceHasNoLoudness) {
    const Measured m = measure(std::vector<float>(2 * 10 * RATE, 0.0f));
    ASSERT_TRUE(m.ok);
    EXPECT_TRUE(std::isinf(m.l.integrated_lufs) && m.l.integrated_lufs < 0);
    EXPECT_TRUE(std::isinf(m.l.sample_peak_dbfs));
}

} // namespace
