// The constants that depend on the sample rate. synth_init computes them into its SynthState;
// units receive the record (or the one value they need) as an argument, so instances at different
// rates never share anything.
#pragma once
#include <cstdint>

// Supported sample rates, Hz. Outside this range rate_set clamps: above it a frame would no longer
// fit the 280-frame buffers, below it the filters and pitches are far outside their design range.
constexpr std::int32_t RATE_MIN = 8000;
constexpr std::int32_t RATE_MAX = 96000;
// Sample frames every frame buffer holds: frame_length is at most 279 (at 96000 Hz).
constexpr int FRAME_CAPACITY = 280;

struct SynthRate {
    std::int32_t sample_rate;   // Hz, after clamping to RATE_MIN..RATE_MAX
    float middle_c_increment;   // phase advance per sample of note 60: 261.6255798 * 2^31 / sr
    float rate_correction;      // 44100 / sr
    float boost_sin;            // sin(2pi * 150 / sr)
    float boost_cos;            // cos(2pi * 150 / sr)
    float dc_coefficient;       // 1 - 126 / sr, the DC filter's pole
    std::int32_t frame_length;  // samples per control frame: round-half-even(sr * 128 / 44100 + 0.5)
    float inverse_frame_length; // 1 / frame_length
};

// Computes every constant above from the sample rate in Hz (clamped to RATE_MIN..RATE_MAX), each
// correctly rounded to single precision whatever the caller's floating-point environment.
void rate_set(SynthRate *r, std::int32_t sample_rate);
