/*
 * Runs the stereo modulated delay: moddelay_attach hands over the two lines, moddelay_init clears
 * them, moddelay_set turns 0..128 parameters into gains, lengths and modulator increments, and the
 * process functions advance the shared write position and phase. Each sample reads both lines
 * through a triangle-modulated interpolated tap, writes input plus feedback at the write position,
 * then steps. moddelay_process mixes in place with a dry gain; moddelay_process_send feeds a mono
 * bus through ModDelaySendRun and adds only the wet output.
 */
#include "synth/moddelay.h"

#include "synth/numeric.h"

#include <cmath>
#include <cstring>

namespace {

// 20.268 Hz at the top of the rate curve, in phase units per sample at 44100 Hz.
constexpr float RATE_SCALE = 0x1.e1e9b8p+20f; // 1973915.5, bits 0x49F0F4DC

using moddelay_detail::tap;
using moddelay_detail::triangle;

// Only +0.0 has all bits zero; -0.0 keeps its sign bit and so does not switch the unit off.
inline bool is_positive_zero(float x) {
    return float_bits(x) == 0;
}

} // namespace

void moddelay_attach(ModDelay *d, float *left, float *right, std::int32_t mask) {
    d->left = left;
    d->right = right;
    d->mask = mask;
}

void moddelay_init(ModDelay *d) {
    // Requires moddelay_attach first: clears mask + 1 floats in each line.
    std::memset(d->left, 0, sizeof(float) * (static_cast<std::size_t>(d->mask) + 1));
    std::memset(d->right, 0, sizeof(float) * (static_cast<std::size_t>(d->mask) + 1));
    d->write_position = 0;
    d->phase = 0;
}

void moddelay_set(ModDelay *d, const float m[MODDELAY_PARAM_COUNT], const SynthRate *rate) {
    // Amount 64 gives exactly +0.0 (off, dry 1); 128 gives wet 1, dry 0; 0 gives wet -1, dry 0.
    d->wet = (m[MODDELAY_P_AMOUNT] - 64.0f) / 64.0f;
    d->dry = 1.0f - std::fabs(d->wet);
    d->feedback = (m[MODDELAY_P_FEEDBACK] - 64.0f) / 64.0f;
    // Mask 2047 gives scale 8 (length 128 is 1024 samples); mask 32767 gives 248, leaving 1023
    // samples for depth.
    float scale = static_cast<float>(d->mask - 1023) / 128.0f;
    d->left_length = float_to_int32(m[MODDELAY_P_LEFT_LENGTH] * scale);
    d->right_length = float_to_int32(m[MODDELAY_P_RIGHT_LENGTH] * scale);
    d->phase_increment = static_cast<std::uint32_t>(
        float_to_int32(exp_curve10(m[MODDELAY_P_RATE] / 128.0f) * RATE_SCALE * rate->rate_correction));
    d->depth = float_to_int32(m[MODDELAY_P_DEPTH] / 128.0f * 1023.0f);
    std::uint32_t offset = static_cast<std::uint32_t>(
        float_to_int32((m[MODDELAY_P_PHASE_OFFSET] - 64.0f) / 128.0f * 2147483648.0f));
    // Doubling wraps modulo 2^32: offset 128 gives 2^30, doubled 2^31, half a cycle.
    d->right_phase_offset = offset * 2u;
}

void moddelay_process(ModDelay *d, float *block, int n) {
    // While off, the lines, write position and phase stay untouched.
    if (is_positive_zero(d->wet)) return;
    float *const left = d->left;
    float *const right = d->right;
    const std::uint32_t mask = static_cast<std::uint32_t>(d->mask);
    const std::uint32_t depth = static_cast<std::uint32_t>(d->depth);
    const std::uint32_t increment = d->phase_increment, offset = d->right_phase_offset;
    const float feedback = d->feedback, dry = d->dry, wet = d->wet;
    std::uint32_t wp = static_cast<std::uint32_t>(d->write_position);
    std::uint32_t phase = d->phase;
    // The right line reads one sample further back than the left one.
    std::uint32_t base_l = wp - static_cast<std::uint32_t>(d->left_length);
    std::uint32_t base_r = wp - static_cast<std::uint32_t>(d->right_length) - 1u;
    for (int k = 0; k < n; ++k) {
        const float in_l = block[2 * k] + ANTI_DENORMAL;
        const float in_r = block[2 * k + 1] + ANTI_DENORMAL;
        const float y_r = tap(right, mask, base_r, triangle(phase + offset), depth);
        const float out_r = in_r * dry + y_r * wet;
        // The tap reads before this write, so it never sees the current input.
        right[wp] = in_r + y_r * feedback;
        const float y_l = tap(left, mask, base_l, triangle(phase), depth);
        const float out_l = in_l * dry + y_l * wet;
        left[wp] = in_l + y_l * feedback;
        phase += increment;
        // Only the write position is masked; tap masks the bases itself.
        wp = (wp + 1u) & mask;
        ++base_l;
        ++base_r;
        block[2 * k] = out_l;
        block[2 * k + 1] = out_r;
    }
    d->write_position = static_cast<std::int32_t>(wp);
    d->phase = phase;
}

void moddelay_process_send(ModDelay *d, const float *send, float *out, int n) {
    if (is_positive_zero(d->wet)) return;
    ModDelaySendRun run(d);
    for (int k = 0; k < n; ++k) {
        float wet_l, wet_r;
        run.step(send[k], wet_l, wet_r);
        out[2 * k] += wet_l;
        out[2 * k + 1] += wet_r;
    }
    run.store(d);
}
