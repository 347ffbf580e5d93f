/*
 * Renders the distortion unit. dist_set turns the four modulated parameters into the working
 * fields of the selected mode. The render functions switch on the full mode and send the samples
 * to a waveshaper, the sample-and-hold decimator, the filters or a plain copy. Each waveshaper
 * hands the buffer first to a vector loop, which returns how many samples it rendered, and then a
 * scalar loop with the same per-sample operations finishes the rest. The decimator's phase and
 * held samples stay in the state between calls, so one unit's calls must come in stream order.
 */
#include "synth/dist.h"

#include "synth/cpu_path.h"
#include "synth/numeric.h"

#include <immintrin.h>

namespace {
// Brings the clamped crusher integers, which lie within -32767..32767 before the mask, back to
// about -1..1.
constexpr float CRUSH_OUT_SCALE = 3.0517578125e-05f; // 2^-15
} // namespace

// The vector loop bodies (overdrive_lanes, clip_lanes, bit_crush_lanes) are compiled once per
// path, and QM_LANES calls them below.
#define QM_LANES_BODY "synth/dist_lanes.h"
#include "synth/lanes_paths.h"

namespace {

void copy_samples(const float *in, float *out, int count) {
    // In place, the samples are already where they belong.
    if (in == out) return;
    for (int i = 0; i < count; i++) out[i] = in[i];
}

void overdrive(const DistortionState *d, const float *in, float *out, int count) {
    const float gain = d->gain, bias = d->bias, scale = d->outScale;
    const int from = QM_LANES(overdrive_lanes, gain, bias, scale, in, out, count); // the same per sample
    // from is the number of samples the vector loop rendered, so this loop covers only what it
    // left.
    for (int i = from; i < count; i++) out[i] = fast_atan(in[i] * gain + bias) * scale;
}

void clip(const DistortionState *d, const float *in, float *out, int count) {
    const float gain = d->gain, bias = d->bias, scale = d->outScale;
    const int from = QM_LANES(clip_lanes, gain, bias, scale, in, out, count);
    for (int i = from; i < count; i++) {
        float v = in[i] * gain + bias;
        // A NaN fails both comparisons and passes through unclamped.
        if (v > 1.0f) v = 1.0f;
        if (v < -1.0f) v = -1.0f;
        out[i] = v * scale;
    }
}

void bit_crush(const DistortionState *d, const float *in, float *out, int count) {
    const float pre = d->crushPreScale;
    const std::uint32_t mul = static_cast<std::uint32_t>(d->crushMul);
    const std::int32_t mask = d->crushMask;
    const int from = QM_LANES(bit_crush_lanes, pre, mul, mask, in, out, count);
    for (int i = from; i < count; i++) {
        // Dividing by the step in pre and multiplying by mul afterwards quantizes to multiples of
        // mul. For example, with parameter 1 at 0, t = 1 and mul = 1, so at gain 1 an input of 0.5
        // gives q = 16384 and an output of 0.5.
        std::uint32_t q = static_cast<std::uint32_t>(float_to_int32(in[i] * pre));
        auto j = static_cast<std::int32_t>(q * mul); // two's-complement product, wraps
        // The clamps are symmetric and see the product after any wrap.
        if (j >= 32767) j = 32767;
        if (j <= -32767) j = -32767;
        // The mask holds parameter 2 shifted to bit 9 upward, so it flips bits above the finest
        // steps.
        j ^= mask;
        out[i] = static_cast<float>(j) * CRUSH_OUT_SCALE;
    }
}

} // namespace

void dist_set(DistortionState *d, const float *p, const SynthRate *rate) {
    // Only mode & 15 selects the fields below, while the render functions switch on the whole
    // mode.
    d->mode = float_to_int32(p[DIST_P_MODE]);
    // Parameter 32 gives gain 1, and parameter 48 gives 2^1 = 2.
    d->gain = exp2((p[DIST_P_GAIN] - 32.0f) * 0.0625f);
    const std::int32_t m = d->mode & 15;
    switch (m) {
    case DIST_OVERDRIVE:
    case DIST_CLIP:
        // Dividing by atan(gain) makes an input of 1 with zero bias come out at about parameter1 /
        // 128.
        d->outScale = m == DIST_OVERDRIVE ? (p[DIST_P_PARAM1] * INV_128) / exact_atan(d->gain)
                                          : p[DIST_P_PARAM1] * INV_128;
        // The bias is (p2 - 64) / 64 of the gain, so parameter 96 adds 0.5 * gain and parameter 64
        // adds nothing.
        d->bias = (p[DIST_P_PARAM2] - 64.0f) * 0.015625f * d->gain;
        break;
    case DIST_BIT_CRUSHER: {
        // With parameter 1 in 0..128, t runs from 1 to 32769, which is the range of crushMul.
        const float t = 256.0f * p[DIST_P_PARAM1] + 1.0f;
        d->crushMul = float_to_int32(t);
        d->crushPreScale = (32768.0f / t) * d->gain;
        d->crushMask =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(float_to_int32(p[DIST_P_PARAM2])) << 9);
        break;
    }
    // The increment is x * 2^32 with x = exp_curve10(p1 / 128), so a fresh sample is taken every
    // 1/x samples; for example x = 0.5 takes one every second sample.
    case DIST_DECIMATOR:
        // 128 (modulation only) gives 2^31 -> 0x80000000, doubled to 0: the output holds.
        d->decimIncrement = 2u * static_cast<std::uint32_t>(
                                     float_to_int32(exp_curve10(p[DIST_P_PARAM1] * INV_128) * 2147483648.0f));
        break;
    case DIST_OFF:
        break;
    default: { // filter modes
        // m - 4 becomes the filter's mode. Both filters get identical settings, because the stereo
        // modes 5..9 run one on each side.
        const float fp[FILTER_PARAM_COUNT] = {static_cast<float>(m - 4), p[DIST_P_PARAM1], p[DIST_P_PARAM2]};
        filter_set(&d->filter1, fp, rate);
        filter_set(&d->filter2, fp, rate);
        break;
    }
    }
}

void dist_render_mono(DistortionState *d, const float *input, float *output, int n) {
    // Mode values outside 0..15 arise only through modulation; they pass the signal through.
    switch (d->mode) {
    case DIST_OVERDRIVE:
        overdrive(d, input, output, n);
        break;
    case DIST_CLIP:
        clip(d, input, output, n);
        break;
    case DIST_BIT_CRUSHER:
        bit_crush(d, input, output, n);
        break;
    case DIST_DECIMATOR: {
        // The local phase and held value are written back after the loop, so the hold continues
        // across calls.
        std::uint32_t phase = d->decimPhase;
        const std::uint32_t inc = d->decimIncrement;
        float held = d->heldLeft;
        for (int i = 0; i < n; i++) {
            phase += inc;
            if (phase < inc) held = input[i]; // carry out of the phase addition
            output[i] = held;
        }
        d->decimPhase = phase;
        d->heldLeft = held;
        break;
    }
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
        // Mono uses only filter1. Its stride is reset here because a stereo render may have left
        // it at 2.
        d->filter1.stride = 1;
        filter_render(&d->filter1, input, output, n);
        break;
    default:
        copy_samples(input, output, n);
        break;
    }
}

void dist_render_mono_many(DistortionState *const units[], float *const buffers[], int count, int n) {
    // The filter modes: each unit's first filter alone, as a single-filter job of the filter unit,
    // which puts the jobs of one filter kind side by side in vector lanes.
    FilterJob jobs[FILTER_JOB_CAPACITY];
    int filtered = 0;
    for (int k = 0; k < count; ++k) {
        DistortionState *d = units[k];
        // These modes are rendered at once and in place; only the filter modes are collected.
        if (d->mode < 5 || d->mode > 15) {
            dist_render_mono(d, buffers[k], buffers[k], n);
            continue;
        }
        d->filter1.stride = 1;
        // A single chain renders only the first filter, so filter2 and the zero gains are carried
        // along unused.
        jobs[filtered++] = {&d->filter1, &d->filter2, buffers[k], 0.0f, 0.0f, FILTER_CHAIN_SINGLE};
    }
    // All collected filter jobs are rendered together after the loop.
    filter_render_jobs(jobs, filtered, n);
}

void dist_render_stereo(DistortionState *d, const float *input, float *output, int n) {
    switch (d->mode) {
    case DIST_OVERDRIVE:
        // These shapers keep no state, so interleaved left and right samples go through as one run
        // of 2n floats.
        overdrive(d, input, output, 2 * n);
        break;
    case DIST_CLIP:
        clip(d, input, output, 2 * n);
        break;
    case DIST_BIT_CRUSHER:
        bit_crush(d, input, output, 2 * n);
        break;
    case DIST_DECIMATOR: {
        std::uint32_t phase = d->decimPhase;
        const std::uint32_t inc = d->decimIncrement;
        float left = d->heldLeft, right = d->heldRight;
        // The phase advances once per frame, so both sides latch on the same frame.
        for (int i = 0; i < n; i++) {
            phase += inc;
            if (phase < inc) {
                left = input[2 * i];
                right = input[2 * i + 1];
            }
            output[2 * i] = left;
            output[2 * i + 1] = right;
        }
        d->decimPhase = phase;
        d->heldLeft = left;
        d->heldRight = right;
        break;
    }
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
        // Independent filters per side.
        d->filter1.stride = 2;
        d->filter2.stride = 2;
        filter_render(&d->filter1, input, output, n);
        // The +1 offset with stride 2 makes filter2 read and write only the right-hand samples.
        filter_render(&d->filter2, input + 1, output + 1, n);
        break;
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
        // One filter sees left and right samples alternately, as a single stream.
        d->filter1.stride = 1;
        filter_render(&d->filter1, input, output, 2 * n);
        break;
    default:
        // Modes of 16 or more, and negative ones, copy all 2n floats.
        copy_samples(input, output, 2 * n);
        break;
    }
}

// Only the running state is cleared; the mode and the derived fields stay until the next dist_set.
void dist_reset(DistortionState *d) {
    d->decimPhase = 0;
    d->heldLeft = 0.0f;
    d->heldRight = 0.0f;
    filter_reset(&d->filter1);
    filter_reset(&d->filter2);
}
