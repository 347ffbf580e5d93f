// Stereo modulated delay: two delay lines read at positions moved by a triangle modulator, with
// feedback and a dry/wet mix. Short lines (2048 samples) make a channel's chorus or flanger, long
// lines (32768 samples) the global stereo delay.
#pragma once
#include "synth/numeric.h"
#include "synth/patch_layout.h"
#include "synth/rate.h"
#include <cstdint>

struct ModDelay {
    float *left;                   // left line, mask + 1 samples, owned by SynthState
    float *right;                  // right line, mask + 1 samples, owned by SynthState
    std::int32_t mask;             // line length - 1: 2047 (channel) or 32767 (global delay)
    std::int32_t write_position;   // 0..mask, shared by both lines
    std::int32_t left_length;      // samples
    std::int32_t right_length;     // samples
    std::uint32_t phase;           // modulator phase, 2^32 = one cycle
    std::uint32_t phase_increment; // per sample
    std::uint32_t right_phase_offset;
    std::int32_t depth; // modulation depth in samples, 0..1023 for parameters 0..128
    float feedback;     // -1..1
    float dry;          // 0..1
    float wet;          // -1..1; exactly +0.0 switches the unit off
};

// Gives the unit its two lines (mask + 1 floats each; mask + 1 a power of two, at least 2048).
void moddelay_attach(ModDelay *d, float *left, float *right, std::int32_t mask);

// Clears both lines; write position and phase back to 0.
void moddelay_init(ModDelay *d);

// m[0..6], each 0..128: amount (64 = dry only), feedback (64 = none), left length, right length,
// modulation rate, modulation depth, phase offset of the right line (64 = none).
void moddelay_set(ModDelay *d, const float m[MODDELAY_PARAM_COUNT], const SynthRate *rate);

// In place over n interleaved stereo frames. Does nothing at all while wet is +0.0.
void moddelay_process(ModDelay *d, float *block, int n);

// True while wet is +0.0: the unit does nothing at all.
inline bool moddelay_is_off(const ModDelay *d) {
    return float_bits(d->wet) == 0;
}

// Global delay: fed from the mono bus `send` (n samples), dry gain 0; the wet output is added to the
// interleaved stereo block `out`. Does nothing at all while wet is +0.0.
void moddelay_process_send(ModDelay *d, const float *send, float *out, int n);

namespace moddelay_detail {

// Rises from 0 to 2^32 - 1 over the first half of the cycle and falls back over the second.
inline std::uint32_t triangle(std::uint32_t p) {
    std::uint32_t r = p << 1;
    return (p & 0x80000000u) ? ~r : r;
}

// One delayed sample, linearly interpolated between the samples at (base - D) and (base - D + 1), where
// base = write position - length - back and D is the integer part of t x depth; the fraction weights
// the older sample. Indices are taken modulo the line length (mask + 1 divides 2^32).
inline float tap(const float *line, std::uint32_t mask, std::uint32_t base, std::uint32_t t,
                 std::uint32_t depth) {
    const std::uint64_t product = static_cast<std::uint64_t>(t) * depth;
    const std::uint32_t i = (base - static_cast<std::uint32_t>(product >> 32)) & mask;
    const float b0 = line[i];
    const float b1 = line[(i + 1) & mask];
    const float a = 1.0f - phase_to_unit(static_cast<std::uint32_t>(product));
    return b0 + a * (b1 - b0);
}

} // namespace moddelay_detail

// The global delay (moddelay_process_send) one sample at a time, so that a pass over the main bus can
// run it beside its own work: load, one step per sample, store.
struct ModDelaySendRun {
    float *left = nullptr, *right = nullptr;
    std::uint32_t mask = 0, depth = 0, increment = 0, offset = 0;
    float feedback = 0.0f, wet = 0.0f;
    std::uint32_t wp = 0, phase = 0, base_l = 0, base_r = 0;

    ModDelaySendRun() = default; // a unit that is not run
    explicit ModDelaySendRun(const ModDelay *d)
        : left(d->left), right(d->right), mask(static_cast<std::uint32_t>(d->mask)),
          depth(static_cast<std::uint32_t>(d->depth)), increment(d->phase_increment),
          offset(d->right_phase_offset), feedback(d->feedback), wet(d->wet),
          wp(static_cast<std::uint32_t>(d->write_position)), phase(d->phase),
          // The right line reads one sample further back than the left one.
          base_l(wp - static_cast<std::uint32_t>(d->left_length)),
          base_r(wp - static_cast<std::uint32_t>(d->right_length) - 1u) {}
    void store(ModDelay *d) const {
        d->write_position = static_cast<std::int32_t>(wp);
        d->phase = phase;
    }
    // Feeds one sample of the send bus; gives the wet output of each side, to be added to the block.
    [[gnu::always_inline]] void step(float send, float &wet_l, float &wet_r) {
        using moddelay_detail::tap;
        using moddelay_detail::triangle;
        const float in = send + ANTI_DENORMAL;
        const float y_r = tap(right, mask, base_r, triangle(phase + offset), depth);
        right[wp] = in + y_r * feedback;
        const float y_l = tap(left, mask, base_l, triangle(phase), depth);
        left[wp] = in + y_l * feedback;
        phase += increment;
        wp = (wp + 1u) & mask;
        ++base_l;
        ++base_r;
        wet_l = y_l * wet;
        wet_r = y_r * wet;
    }
};
