/*
 * Bass boost: boost_set turns a 0..128 control into low-shelf biquad coefficients normalised by
 * a0, using the rate's boost_sin and boost_cos, and boost_process filters interleaved stereo
 * frames in place. Each side keeps its own two-sample history across calls. A control that
 * converts to 0 switches processing off and leaves coefficients and history untouched.
 */
#include "synth/boost.h"

#include "synth/numeric.h"

#include <cmath>

namespace {

// Both sides in one loop: each side's serial chain runs beside the other's; per side the operations
// and their order are those of a loop over that side alone.
void boost_both(BassBoost *b, float *block, int n) {
    // Coefficients and both sides' history are copied into locals for the loop and written back at
    // the end, so the next block continues the same filter state.
    const float a1 = b->a1, a2 = b->a2, b0 = b->b0, b1 = b->b1, b2 = b->b2;
    float x1l = b->x1[0], x2l = b->x2[0], y1l = b->y1[0], y2l = b->y2[0];
    float x1r = b->x1[1], x2r = b->x2[1], y1r = b->y1[1], y2r = b->y2[1];
    for (int k = 0; k < n; ++k) {
        // The bias is added before filtering and stays in the stored input history.
        const float xl = block[2 * k] + ANTI_DENORMAL;
        const float xr = block[2 * k + 1] + ANTI_DENORMAL;
        const float yl = b0 * xl + b1 * x1l + b2 * x2l - a1 * y1l - a2 * y2l;
        const float yr = b0 * xr + b1 * x1r + b2 * x2r - a1 * y1r - a2 * y2r;
        block[2 * k] = yl;
        block[2 * k + 1] = yr;
        x2l = x1l;
        x1l = xl;
        y2l = y1l;
        y1l = yl;
        x2r = x1r;
        x1r = xr;
        y2r = y1r;
        y1r = yr;
    }
    b->x1[0] = x1l;
    b->x2[0] = x2l;
    b->y1[0] = y1l;
    b->y2[0] = y2l;
    b->x1[1] = x1r;
    b->x2[1] = x2r;
    b->y1[1] = y1r;
    b->y2[1] = y2r;
}

} // namespace

void boost_set(BassBoost *b, float c8, const SynthRate *rate) {
    b->enabled = float_to_int32(c8);
    if (b->enabled == 0) return;
    // A is the square root of the shelf gain: c8 = 64 gives A ~ 1.414 and doubles the low end. The
    // root term reduces to sqrt(2A), the slope-1 case.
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
    boost_both(b, block, n);
}
