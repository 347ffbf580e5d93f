/*
 * Steps an envelope once per control frame. env_set derives a per-frame increment and multipliers
 * from the six parameters. env_tick then moves the level through Off, Attack, Decay, Sustain and
 * Release according to the gate, and writes output as level times amplify. The level and the stage
 * are the only values carried from one tick to the next.
 */
#include "synth/env.h"

#include "synth/numeric.h"

namespace {

constexpr float FULL_LEVEL = 128.0f;
// Sustain-time exponent per parameter step (bits 0x3AFDF3B6).
constexpr float SUSTAIN_TIME_FACTOR = 0x1.fbe76cp-10f;

// Reaching full level clamps it to 128 and switches to Decay, which starts on the next tick.
void attack_step(EnvelopeState *e) {
    e->level = e->level + e->attackInc;
    if (e->level >= FULL_LEVEL) {
        e->level = FULL_LEVEL;
        e->state = ENV_STAGE_DECAY;
    }
}

// Once the level falls to ENV_OFF_LEVEL or below, it snaps to 0 and the envelope turns Off.
void release_step(EnvelopeState *e) {
    e->level = e->level * e->releaseMul;
    if (e->level <= ENV_OFF_LEVEL) {
        e->level = 0.0f;
        e->state = ENV_STAGE_OFF;
    }
}

} // namespace

void env_set(EnvelopeState *e, const float *p) {
    // Parameter 0 adds 128 and reaches full level in one frame, while parameter 128 adds 2^-5 and
    // takes 4096 frames.
    e->attackInc = exp2(7.0f - 0.09375f * p[ENV_P_ATTACK]);
    e->decayMul = 1.0f - exp_curve11(1.0f - p[ENV_P_DECAY] * INV_128);
    e->sustainLevel = p[ENV_P_SUSTAIN];
    // At parameter 64 the multiplier is 1 and the level holds. Above 64 it rises up to the 128
    // clamp, and below 64 it decays toward Off.
    e->sustainMul = exp2((p[ENV_P_SUSTAIN_TIME] - 64.0f) * SUSTAIN_TIME_FACTOR);
    e->releaseMul = 1.0f - exp_curve11(1.0f - p[ENV_P_RELEASE] * INV_128);
    e->amplify = p[ENV_P_AMPLIFY] * INV_128;
}

void env_tick(EnvelopeState *e, std::int32_t gate) {
    // A stage left because of the gate performs the new stage's step in the same tick.
    switch (e->state) {
    case ENV_STAGE_OFF:
        if (gate) {
            e->state = ENV_STAGE_ATTACK;
            attack_step(e);
        } else {
            e->level = 0.0f;
        }
        break;
    case ENV_STAGE_ATTACK:
        if (gate) {
            attack_step(e);
        } else {
            e->state = ENV_STAGE_RELEASE;
            release_step(e);
        }
        break;
    case ENV_STAGE_DECAY:
        if (gate) {
            e->level = e->level * e->decayMul;
            // The sustain test comes first, so a level that drops to or below the sustain level
            // settles there rather than turning Off.
            if (e->sustainLevel >= e->level) {
                e->level = e->sustainLevel;
                e->state = ENV_STAGE_SUSTAIN;
            } else if (e->level <= ENV_OFF_LEVEL) {
                e->level = 0.0f;
                e->state = ENV_STAGE_OFF;
            }
        } else {
            e->state = ENV_STAGE_RELEASE;
            release_step(e);
        }
        break;
    case ENV_STAGE_SUSTAIN:
        if (gate) {
            e->level = e->level * e->sustainMul;
            if (e->level <= ENV_OFF_LEVEL) {
                e->level = 0.0f;
                e->state = ENV_STAGE_OFF;
            } else if (e->level >= FULL_LEVEL) {
                e->level = FULL_LEVEL;
            }
        } else {
            e->state = ENV_STAGE_RELEASE;
            release_step(e);
        }
        break;
    case ENV_STAGE_RELEASE:
        if (gate) {
            // The attack restarts from the current level.
            e->state = ENV_STAGE_ATTACK;
            attack_step(e);
        } else {
            release_step(e);
        }
        break;
    // An unknown stage leaves the level unchanged, and the output is still recomputed from it.
    default:
        break;
    }
    e->output = e->level * e->amplify;
}

void env_reset(EnvelopeState *e) {
    e->state = ENV_STAGE_OFF;
}
