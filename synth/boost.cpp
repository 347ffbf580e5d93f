#include "synth/boost.h"

#include "synth/numeric.h"

#include <cmath>

namespace {

void boost_side(BassBoost *b, float *block, int n, int side) {
    const float a1 = b->a1, a2 = b->a2, b0 = b->b0, b1 = b->b1, b2 = b->b2;
    float x1 = b->x1[side], x2 = b->x2[side], y1 = b->y1[side], y2 = b->y2[side];
    for (int k = 0; k < n; ++k) {
        float x = block[2 * k + side] + ANTI_DENORMAL;
        float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        block[2 * k + side] = y;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
    }
    b->x1[side] = x1;
    b->x2[side] = x2;
    b->y1[side] = y1;
    b->y2[side] = y2;
}

} // namespace

void boost_set(BassBoost *b, float c8, const SynthRate *rate) {
    b->enabled = float_to_int32(c8);
    if (b->enabled == 0) return;
    const float A = exp2(c8 / 128.0f);
    const float s = rate->boost_sin, c = rate->boost_cos;
    const float beta = std::sqrt((A * A + 1.0f) - (A - 1.0f) * (A - 1.0f)) * s;
    const float a0 = (A + 1.0f) + (A - 1.0f) * c + beta;
    b->a1 = -2.0f * ((A - 1.0f) + (A + 1.0f) * c) / a0;
    b->a2 = ((A + 1.0f) + (A - 1.0f) * c - beta) / a0;
    b->b0 = A * ((A + 1.0f) - (A - 1.0f) * c + beta) / a0;
    b->b1 = 2.0f * A * ((A - 1.0f) - (A + 1.0f) * c) / a0;
    b->b2 = A * ((A + 1.0f) - (A - 1.0f) * c - beta) / a0;
}

void boost_process(BassBoost *b, float *block, int n) {
    if (b->enabled == 0) return;
    boost_side(b, block, n, 0);
    boost_side(b, block, n, 1);
}
