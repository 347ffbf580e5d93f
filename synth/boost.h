// Bass boost: the channel strip's low shelf at 150 Hz, stereo, between the compressor and the
// distortion.
#pragma once
#include "synth/rate.h"

#include <cstdint>

// Low-shelf biquad at 150 Hz, slope 1, low-frequency gain 2^(2 x c8 / 128): 1 at c8 = 0, about 3.96
// (+11.9 dB) at c8 = 127.
struct BassBoost {
    std::int32_t enabled;             // c8 rounded; 0 = off (coefficients and history are kept)
    float a1, a2, b0, b1, b2;         // normalised by a0
    float x1[2], x2[2], y1[2], y2[2]; // history per side: [0] left, [1] right
};

// c8: 0..128. At 0 the unit switches off and keeps its previous coefficients.
void boost_set(BassBoost *b, float c8, const SynthRate *rate);
// In place over n interleaved stereo frames; nothing while off.
void boost_process(BassBoost *b, float *block, int n);
