#include "synth/dc.h"

#include "synth/cpu_path.h"
#include "synth/numeric.h"
#include "synth/quad.h"
#include "synth/rate.h"

#include <immintrin.h>

#define QM_LANES_BODY "synth/dc_lanes.h"
#include "synth/lanes_paths.h"

namespace {

inline float dc_step(float x, float &last_in, float &last_out, float R) {
    return dc_filter_step(x, last_in, last_out, R);
}

// The same step on four lanes.
inline Quad dc_step(Quad x, Quad &last_in, Quad &last_out, float R) {
    const float g = ANTI_DENORMAL;
    const Quad t = last_out * R - last_in;
    const Quad y = ((t + x) + g) - g;
    last_in = x;
    last_out = y;
    return y;
}

} // namespace

void dc_filter_ramp_mono_quad(DcFilterState *const dc[4], float *const buffers[4], int n, float amp[4],
                              const float step[4]) {
    const float R = dc[0]->coefficient; // one rate for all lanes
    Quad in{dc[0]->lastInLeft, dc[1]->lastInLeft, dc[2]->lastInLeft, dc[3]->lastInLeft};
    Quad out{dc[0]->lastOutLeft, dc[1]->lastOutLeft, dc[2]->lastOutLeft, dc[3]->lastOutLeft};
    Quad a{amp[0], amp[1], amp[2], amp[3]};
    const Quad st{step[0], step[1], step[2], step[3]};
    float *const b0 = buffers[0], *const b1 = buffers[1], *const b2 = buffers[2], *const b3 = buffers[3];
    for (int i = 0; i < n; i++) {
        const Quad y = dc_step(Quad{b0[i], b1[i], b2[i], b3[i]}, in, out, R) * a;
        a = a + st;
        b0[i] = y[0];
        b1[i] = y[1];
        b2[i] = y[2];
        b3[i] = y[3];
    }
    for (int l = 0; l < 4; l++) {
        dc[l]->lastInLeft = in[l];
        dc[l]->lastOutLeft = out[l];
        amp[l] = a[l];
    }
}

void dc_filter_ramp_mono(DcFilterState *dc, float *buffer, int n, float *amp, float step) {
    const float R = dc->coefficient;
    float in = dc->lastInLeft, out = dc->lastOutLeft;
    float a = *amp;
    for (int i = 0; i < n; i++) {
        buffer[i] = dc_step(buffer[i], in, out, R) * a;
        a = a + step;
    }
    dc->lastInLeft = in;
    dc->lastOutLeft = out;
    *amp = a;
}

void dc_filter_mono(DcFilterState *dc, const float *input, float *output, int n) {
    const float R = dc->coefficient;
    float in = dc->lastInLeft, out = dc->lastOutLeft;
    for (int i = 0; i < n; i++) output[i] = dc_step(input[i], in, out, R);
    dc->lastInLeft = in;
    dc->lastOutLeft = out;
}

void dc_filter_stereo(DcFilterState *dc, const float *input, float *output, int n) {
    const float R = dc->coefficient;
    float inL = dc->lastInLeft, outL = dc->lastOutLeft;
    float inR = dc->lastInRight, outR = dc->lastOutRight;
    for (int i = 0; i < n; i++) {
        output[2 * i] = dc_step(input[2 * i], inL, outL, R);
        output[2 * i + 1] = dc_step(input[2 * i + 1], inR, outR, R);
    }
    dc->lastInLeft = inL;
    dc->lastOutLeft = outL;
    dc->lastInRight = inR;
    dc->lastOutRight = outR;
}

void dc_filter_stereo_many(DcFilterState *const dc[], float *const blocks[], int count, int n) {
    const CpuPath path = cpu_path_current();
    if (path == CPU_PATH_SCALAR) {
        for (int f = 0; f < count; ++f) dc_filter_stereo(dc[f], blocks[f], blocks[f], n);
        return;
    }
    // The last vector's empty lanes run a silent filter over a silent block: zeros stay zeros, so
    // they can all share one state and one block.
    const int per_vector = path == CPU_PATH_AVX2 ? 4 : 2;
    const int whole = (count + per_vector - 1) / per_vector * per_vector;
    DcFilterState *lane_dc[DC_STEREO_MANY + 3];
    float *lane_blocks[DC_STEREO_MANY + 3];
    DcFilterState silent{};
    float silent_block[2 * FRAME_CAPACITY];
    if (whole > count) {
        silent.coefficient = dc[0]->coefficient;
        for (int i = 0; i < 2 * n; ++i) silent_block[i] = 0.0f;
    }
    for (int f = 0; f < whole; ++f) {
        lane_dc[f] = f < count ? dc[f] : &silent;
        lane_blocks[f] = f < count ? blocks[f] : silent_block;
    }
    QM_LANES(dc_stereo_lanes, lane_dc, lane_blocks, whole, n);
}

void dc_set(DcFilterState *dc, float coefficient) {
    dc->coefficient = coefficient;
}

void dc_reset(DcFilterState *dc) {
    dc->lastInLeft = 0.0f;
    dc->lastOutLeft = 0.0f;
    dc->lastInRight = 0.0f;
    dc->lastOutRight = 0.0f;
}
