// EBU R128 measurement through libebur128.
#include "tools/song_loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>

struct LoudnessMeter {
    ebur128_state *state;
};

LoudnessMeter *loudness_open(int sample_rate) {
    // Two channels because frames arrive as interleaved stereo; all four modes are enabled because
    // loudness_result queries integrated loudness, range, true peak and sample peak.
    ebur128_state *state =
        ebur128_init(2, static_cast<unsigned long>(sample_rate),
                     EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_SAMPLE_PEAK);
    if (!state) return nullptr;
    return new LoudnessMeter{state};
}

bool loudness_add(LoudnessMeter *meter, const float *frames, std::size_t frames_count) {
    return ebur128_add_frames_float(meter->state, frames, frames_count) == EBUR128_SUCCESS;
}

namespace {
// Converts a linear peak to decibels, e.g. 0.5 gives 20 × log10(0.5) ≈ -6.02; zero, which silence
// gives, maps to -HUGE_VAL instead of taking log10 of zero.
double decibels(double amplitude) {
    return amplitude > 0 ? 20.0 * std::log10(amplitude) : -HUGE_VAL;
}
} // namespace

bool loudness_result(LoudnessMeter *meter, Loudness *out) {
    double integrated = 0, range = 0, true_peak = 0, sample_peak = 0;
    if (ebur128_loudness_global(meter->state, &integrated) != EBUR128_SUCCESS) return false;
    if (ebur128_loudness_range(meter->state, &range) != EBUR128_SUCCESS) return false;
    // Each reported peak is the larger of the two channels, taken on linear values before
    // conversion to decibels.
    for (unsigned side = 0; side < 2; ++side) {
        double t = 0, s = 0;
        if (ebur128_true_peak(meter->state, side, &t) != EBUR128_SUCCESS) return false;
        if (ebur128_sample_peak(meter->state, side, &s) != EBUR128_SUCCESS) return false;
        true_peak = std::max(true_peak, t);
        sample_peak = std::max(sample_peak, s);
    }
    *out = {integrated, range, decibels(true_peak), decibels(sample_peak)};
    return true;
}

void loudness_close(LoudnessMeter *meter) {
    // A null meter is accepted, so the result of a failed loudness_open can be passed here.
    if (!meter) return;
    ebur128_destroy(&meter->state);
    delete meter;
}
