/*
 * Turns the parameter floats into phase, increment and output scaling (lfo_set); each lfo_tick
 * then reads a 0..1 wave from the current phase, scales and offsets it, and advances the phase.
 * lfo_reset and lfo_note_start only reposition the phase, and sample-and-hold draws its value
 * whenever the phase falls below the previous tick's.
 */
#include "synth/lfo.h"

#include "synth/numeric.h"

namespace {

constexpr std::uint32_t HALF_CYCLE = 0x80000000u;

float wave_value(LfoState *l) {
    const std::uint32_t phase = l->phase;
    switch (l->mode & 7) {
    case LFO_WAVE_TRIANGLE: {
        std::uint32_t d = phase * 2u;
        // Folds the second half back: phase 0x40000000 gives 0.5, 0x80000000 gives nearly 1,
        // 0xC0000000 just under 0.5.
        if (phase >= HALF_CYCLE) d = ~d;
        return phase_to_unit(d);
    }
    case LFO_WAVE_PULSE:
        return phase < HALF_CYCLE ? 0.0f : phase_to_unit(0xFFFFFFFFu);
    case LFO_WAVE_SINE:
        return 0.5f + 0.5f * fast_sin(TWO_PI_F * phase_to_unit(phase));
    case LFO_WAVE_SAMPLE_HOLD:
        // A new value once per cycle: phase below the last one means it wrapped (or was re-synced).
        if (phase < l->lastPhase) l->randomState = next_random(l->randomState);
        l->lastPhase = phase;
        return phase_to_unit(l->randomState);
    default: // Saw, and the unused values 5..7
        return phase_to_unit(phase);
    }
}

} // namespace

void lfo_set(LfoState *l, const float *p) {
    l->mode = float_to_int32(p[LFO_P_WAVE]);
    l->keySync = float_to_int32(p[LFO_P_KEY_SYNC]);
    l->envMode = float_to_int32(p[LFO_P_ENV_MODE]);
    l->increment = static_cast<std::uint32_t>(
        float_to_int32(exp_curve10(p[LFO_P_RATE] * INV_128) * 2147483648.0f * 0.5f));
    // Doubling after scaling to 2^31 lets 128 wrap to 0; 64 gives 2^31, half a cycle.
    l->startPhase = static_cast<std::uint32_t>(float_to_int32(p[LFO_P_PHASE] * INV_128 * 2147483648.0f)) * 2u;
    const float a = p[LFO_P_AMPLIFY];
    const std::int32_t polarity = float_to_int32(p[LFO_P_POLARITY]) & 0xFF;
    // Bipolar with a = 10 maps wave 0..1 to -5..5.
    l->offset = polarity == LFO_BIPOLAR ? -a * 0.5f : 0.0f;
    l->amplitude = polarity == LFO_NEGATIVE ? -a : a;
}

void lfo_tick(LfoState *l) {
    const float w = wave_value(l);
    l->output = w * l->amplitude + l->offset;
    const std::uint32_t next = l->phase + l->increment;
    // Envelope mode: after the first wrap the phase sticks at the end of the cycle.
    l->phase = (next < l->phase && l->envMode != 0) ? 0xFFFFFFFFu : next;
}

void lfo_note_start(LfoState *l) {
    if (l->keySync == 0) return;
    l->phase = l->startPhase;
    // No phase exceeds this, so the next tick sees a wrap and draws.
    l->lastPhase = 0xFFFFFFFFu;
}

void lfo_reset(LfoState *l, std::uint32_t seed) {
    l->phase = 0;
    l->lastPhase = 0;
    l->randomState = seed;
}
