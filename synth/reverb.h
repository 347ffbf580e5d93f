// Reverb of the global chain: per side four parallel damped combs into two series all-passes and a
// one-pole low cut, fed by the mono reverb bus and added into the main bus.
#pragma once
#include "synth/rate.h"

#include <cstdint>

// Line lengths in samples, not scaled by the sample rate: left combs 1..4, left all-passes 1, 2,
// right combs 1..4, right all-passes 1, 2.
constexpr int REVERB_LINE_LENGTHS[12] = {1309, 1635, 1811, 1926, 220, 74, 1327, 1631, 1833, 1901, 205, 77};
constexpr int REVERB_LINE_TOTAL = 13949;

struct Reverb {
    float gain[6];                  // combs 1..4, all-passes 1, 2
    float input_gain;               // 0..1
    float damping;                  // 0..1 (x rate_correction); larger is brighter
    float low_cut;                  // one-pole coefficient of the output low cut; 0 = off
    std::int32_t position[12];      // per line, in the order of REVERB_LINE_LENGTHS
    float comb_state[8];            // damping states: left combs 1..4, right combs 1..4
    float low_cut_state[2];         // left, right
    float lines[REVERB_LINE_TOTAL]; // the twelve lines back to back, in the order of REVERB_LINE_LENGTHS
};

// p0 decay time, p1 high damping, p2 output low cut, p3 input volume; each 0..127.
// Sets gains and coefficients only; lines and states are left alone.
void reverb_set(Reverb *r, float p0, float p1, float p2, float p3, const SynthRate *rate);
// Adds the reverb of the mono `send` bus (n samples) into the interleaved stereo `out`. If any
// operation of the block underflowed, the lines and states are cleared afterwards.
void reverb_process(Reverb *r, const float *send, float *out, int n);
// Positions, damping states, low cut states and lines to zero; gains and coefficients remain.
void reverb_clear(Reverb *r);
