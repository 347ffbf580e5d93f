/*
 * Runs the DC filters of voices, channels and the global chain, with the voices' amplitude ramp
 * and pan fused in. The single-filter functions are the scalar definition. The "many" functions
 * either loop over those (on the scalar path) or pad the list to whole vectors and hand it to the
 * lane loops of dc_lanes.h for the current CPU path. Pad lanes get a zeroed state, buffer and
 * amplitude, so they only ever produce zeros.
 */
#include "synth/dc.h"

#include "synth/cpu_path.h"
#include "synth/numeric.h"
#include "synth/rate.h"

#include <immintrin.h>

// Defined before lanes_paths.h, which includes this body once per path so that QM_LANES can call
// it.
#define QM_LANES_BODY "synth/dc_lanes.h"
#include "synth/lanes_paths.h"

namespace {

inline float dc_step(float x, float &last_in, float &last_out, float R) {
    return dc_filter_step(x, last_in, last_out, R);
}

} // namespace

// The filter output is scaled before amp steps. For example, with amp 1 and step -0.01 over 3
// samples, the factors are 1, 0.99 and 0.98, and *amp ends near 0.97.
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
    // Rounds count up to whole vectors: count 5 becomes 6 with two filters per vector, or 8 with
    // four. This is why the arrays have three spare slots.
    const int whole = (count + per_vector - 1) / per_vector * per_vector;
    DcFilterState *lane_dc[DC_STEREO_MANY + 3];
    float *lane_blocks[DC_STEREO_MANY + 3];
    DcFilterState silent{};
    float silent_block[2 * FRAME_CAPACITY];
    // The silent state copies a real coefficient, and 0 * R - 0 plus zero gives zero, so pad lanes
    // stay at zero. Only the 2n floats the loop reads are cleared.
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

void dc_pan_into(const float *ramped, int n, float gain_left, float gain_right, float *dest) {
    // The lane loop returns how many samples it handled; the scalar tail does the rest.
    const int from = QM_LANES(pan_lanes, ramped, n, gain_left, gain_right, dest);
    for (int i = from; i < n; ++i) {
        const float y = ramped[i];
        dest[2 * i] = (y * gain_left + ANTI_DENORMAL) + dest[2 * i];
        dest[2 * i + 1] = (y * gain_right + ANTI_DENORMAL) + dest[2 * i + 1];
    }
}

void dc_filter_ramp_pan_many(DcFilterState *const dc[], float *const buffers[], int count, int n, float amp[],
                             const float step[], float *const destinations[], const float gain_left[],
                             const float gain_right[]) {
    const CpuPath path = cpu_path_current();
    if (path == CPU_PATH_SCALAR) {
        // On the scalar path every voice is filtered first, then panned in list order, so voices
        // sharing a destination add up in that order.
        for (int v = 0; v < count; ++v) dc_filter_ramp_mono(dc[v], buffers[v], n, &amp[v], step[v]);
        for (int v = 0; destinations != nullptr && v < count; ++v)
            if (destinations[v] != nullptr)
                dc_pan_into(buffers[v], n, gain_left[v], gain_right[v], destinations[v]);
        return;
    }
    // The last vector's empty lanes run a silent filter at a silent amplitude over a silent buffer:
    // zeros stay zeros, so they can all share one state and one buffer. They mix into nothing.
    const int lanes = path == CPU_PATH_AVX2 ? 8 : 4;
    // One voice per lane, so padding is up to seven voices, matching the seven spare slots.
    const int whole = (count + lanes - 1) / lanes * lanes;
    DcFilterState *lane_dc[DC_RAMP_MANY + 7];
    float *lane_buffers[DC_RAMP_MANY + 7];
    float lane_amp[DC_RAMP_MANY + 7], lane_step[DC_RAMP_MANY + 7];
    float *lane_dest[DC_RAMP_MANY + 7];
    float lane_left[DC_RAMP_MANY + 7], lane_right[DC_RAMP_MANY + 7];
    DcFilterState silent{};
    float silent_buffer[FRAME_CAPACITY];
    if (whole > count) {
        silent.coefficient = dc[0]->coefficient;
        for (int i = 0; i < n; ++i) silent_buffer[i] = 0.0f;
    }
    for (int v = 0; v < whole; ++v) {
        const bool real = v < count;
        lane_dc[v] = real ? dc[v] : &silent;
        lane_buffers[v] = real ? buffers[v] : silent_buffer;
        lane_amp[v] = real ? amp[v] : 0.0f;
        lane_step[v] = real ? step[v] : 0.0f;
        // Pad lanes and voices without a destination get a null destination and zero gains, so the
        // lane loop pans nothing for them.
        lane_dest[v] = real && destinations != nullptr ? destinations[v] : nullptr;
        lane_left[v] = lane_dest[v] != nullptr ? gain_left[v] : 0.0f;
        lane_right[v] = lane_dest[v] != nullptr ? gain_right[v] : 0.0f;
    }
    QM_LANES(dc_ramp_lanes, lane_dc, lane_buffers, whole, n, lane_amp, lane_step, lane_dest, lane_left,
             lane_right);
    // Only real voices get their ramped amplitude back; the pad lanes' values are dropped.
    for (int v = 0; v < count; ++v) amp[v] = lane_amp[v];
}

void dc_filter_ramp_mono_many(DcFilterState *const dc[], float *const buffers[], int count, int n,
                              float amp[], const float step[]) {
    dc_filter_ramp_pan_many(dc, buffers, count, n, amp, step, nullptr, nullptr, nullptr);
}

void dc_set(DcFilterState *dc, float coefficient) {
    dc->coefficient = coefficient;
}

// The coefficient stays, so a reset filter needs no new dc_set.
void dc_reset(DcFilterState *dc) {
    dc->lastInLeft = 0.0f;
    dc->lastOutLeft = 0.0f;
    dc->lastInRight = 0.0f;
    dc->lastOutRight = 0.0f;
}
