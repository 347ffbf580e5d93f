/*
 * Fills a SynthRate from a sample rate clamped to RATE_MIN..RATE_MAX, computing each constant in
 * double and rounding it once to single precision through the exact_ helpers.
 */
#include "synth/rate.h"

#include "synth/numeric.h"

namespace {

constexpr double MIDDLE_C_HZ = 261.6255798339844; // the single-precision 261.6255798

} // namespace

void rate_set(SynthRate *r, std::int32_t sample_rate) {
    if (sample_rate < RATE_MIN) sample_rate = RATE_MIN;
    if (sample_rate > RATE_MAX) sample_rate = RATE_MAX;
    r->sample_rate = sample_rate;
    const double sr = sample_rate;
    r->middle_c_increment = exact_div(MIDDLE_C_HZ * 2147483648.0, sr);
    r->rate_correction = exact_div(44100.0, sr);
    r->boost_sin = exact_sin(TWO_PI_DOUBLE * 150.0 / sr);
    r->boost_cos = exact_cos(TWO_PI_DOUBLE * 150.0 / sr);
    r->dc_coefficient = exact_div(sr - 126.0, sr); // 1 - 126 / sr, the numerator exact
    // At 44100 Hz, 128 + 0.5 = 128.5 rounds to even, giving 128; at 96000 Hz, 278.64 + 0.5 gives
    // 279.
    r->frame_length = round_half_even(sr * 128.0 / 44100.0 + 0.5);
    r->inverse_frame_length = exact_div(1.0, r->frame_length);
}
