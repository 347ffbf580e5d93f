// DC filter: a one-pole one-zero high-pass that removes the offset the waveshapers leave. Each voice
// runs a mono one after its distortion, each channel two stereo ones, the global chain one more.
#pragma once
#include "synth/numeric.h"

// One-pole one-zero high-pass, y[k] = x[k] - x[k-1] + coefficient * y[k-1], per side.
struct DcFilterState {
    float coefficient; // the rate's dc_coefficient, 1 - 126 / sr
    float lastInLeft;
    float lastOutLeft;
    float lastInRight;
    float lastOutRight;
};

// One sample of one side: y = ((lastOut * R - lastIn + x) + g) - g with g = ANTI_DENORMAL. Adding and
// removing g rounds a small y to a multiple of 2^-41 (2^-42 just below zero), so a decaying output
// stops on that grid at a tiny normal constant (about -3.96e-11 after a step of 1.0) and never becomes
// denormal.
inline float dc_filter_step(float x, float &last_in, float &last_out, float R) {
    const float g = ANTI_DENORMAL;
    const float t = last_out * R - last_in;
    const float y = ((t + x) + g) - g;
    last_in = x;
    last_out = y;
    return y;
}

// coefficient: the rate's dc_coefficient.
void dc_set(DcFilterState *dc, float coefficient);
// n samples; a mono filter uses the left fields. Input and output may be the same buffer.
void dc_filter_mono(DcFilterState *dc, const float *input, float *output, int n);
// A voice's DC filter fused with its amplitude ramp, in place: each output y of dc_filter_mono
// becomes y * amp, then amp = amp + step (the voice's per-sample ramp); *amp ends at the value after
// the last sample. The ramp's serial additions run in the shadow of the filter's longer chain.
void dc_filter_ramp_mono(DcFilterState *dc, float *buffer, int n, float *amp, float step);
// Up to DC_RAMP_MANY of those side by side: per voice exactly dc_filter_ramp_mono(dc[v], buffers[v], n,
// &amp[v], step[v]), n <= FRAME_CAPACITY. Buffers must not overlap. The serial chains of all of them
// overlap on the vector paths.
constexpr int DC_RAMP_MANY = 64;
void dc_filter_ramp_mono_many(DcFilterState *const dc[], float *const buffers[], int count, int n,
                              float amp[], const float step[]);
// The pan into a stereo interleaved destination: per sample y of `ramped` (n samples),
// dest[2i] = (y * gain_left + ANTI_DENORMAL) + dest[2i] and the same on the right with gain_right.
// No state carries from sample to sample, so the vector paths take several samples at a time.
void dc_pan_into(const float *ramped, int n, float gain_left, float gain_right, float *dest);
// dc_filter_ramp_mono_many, and each voice whose destinations[v] is not null then added into it by
// dc_pan_into(buffers[v], n, gain_left[v], gain_right[v], destinations[v]), in the order of the
// list: voices that share a destination add up in list order, sample by sample. The vector paths pan
// each block of samples while it is fresh from the filter. buffers[v] ends as dc_filter_ramp_mono
// leaves it. Destinations (2 x n floats each) must not overlap the buffers; a null `destinations`
// mixes nothing.
void dc_filter_ramp_pan_many(DcFilterState *const dc[], float *const buffers[], int count, int n, float amp[],
                             const float step[], float *const destinations[], const float gain_left[],
                             const float gain_right[]);
// n interleaved stereo frames.
void dc_filter_stereo(DcFilterState *dc, const float *input, float *output, int n);
// Up to DC_STEREO_MANY filters side by side, each in place over its own block: per filter exactly
// dc_filter_stereo(dc[f], blocks[f], blocks[f], n), n <= FRAME_CAPACITY. Blocks must not overlap.
// The serial chains of all of them overlap on the vector paths.
constexpr int DC_STEREO_MANY = 16;
void dc_filter_stereo_many(DcFilterState *const dc[], float *const blocks[], int count, int n);
// The four history fields = 0; the coefficient stays.
void dc_reset(DcFilterState *dc);
