// Resonant filter: a two-pole state-variable filter (five outputs) and a four-pole ladder low-pass /
// high-pass, both run twice per input sample (2x oversampling with the input held). Voices own two;
// each distortion unit owns two more for its filter modes.
#pragma once
#include "synth/patch_layout.h"
#include "synth/rate.h"
#include <cstdint>

// Filter mode; filter_render uses the low three bits, filter_set the whole value (below 6 sets the
// state-variable coefficients, 6 and above the ladder's).
enum FilterMode : std::int32_t {
    FILTER_OFF = 0,         // input copied to the output
    FILTER_LOW = 1,         // state-variable low-pass
    FILTER_BAND = 2,        // state-variable band-pass
    FILTER_HIGH = 3,        // state-variable high-pass
    FILTER_NOTCH = 4,       // state-variable high + low
    FILTER_ALL = 5,         // state-variable high + band + low
    FILTER_LADDER_LOW = 6,  // four-pole ladder low-pass
    FILTER_LADDER_HIGH = 7, // input minus the ladder low-pass
};

// The ladder output beyond which its cubic stage has folded over and divergence is certain; the ladder
// states are then cleared (see filter_render).
constexpr float FILTER_LADDER_LIMIT = 8.0f;

struct FilterState {
    std::int32_t mode; // FilterMode (low three bits render)
    float svfFreq;     // state-variable frequency coefficient, 2^-10..1 at 44100 Hz
    float svfDamp;     // state-variable damping, 1 - resonance / 128, 0..1
    float ladderK;     // ladder feedback of each stage's own state, 1 - 2P
    float ladderP;     // ladder stage coefficient P
    float ladderRes;   // ladder resonance feedback, 0..15.2 (4 x resonance / 128 x 2.3..3.8 by cutoff)
    float svfLow;      // state-variable low-pass state
    float svfBand;     // state-variable band-pass state
    float ladderIn;    // ladder: previous raw input sample
    float ladderY1;    // ladder stage outputs
    float ladderY2;
    float ladderY3;
    float ladderY4;
    std::int32_t stride; // distance between successive samples in the buffers: 1 mono, 2 one stereo side
};

// p: mode, cutoff, resonance; floats 0..128 after modulation. Cutoff maps exponentially to a
// coefficient 2^-10..1 (at 44100 Hz); resonance 128 gives a state-variable damping of 0 (self-ringing).
// Called once per frame; only the coefficient set of the selected kind changes.
void filter_set(FilterState *f, const float *p, const SynthRate *rate);

// Filters n samples, read from input[k * stride] and written to output[k * stride]; input and output
// may be the same buffer. Mode Off in place touches nothing.
void filter_render(FilterState *f, const float *input, float *output, int n);

// Two filters over a mono buffer (stride 1) in one pass, with exactly the samples and states of
// filter_render(first, buffer, buffer, n) followed by filter_render(second, buffer, buffer, n).
void filter_render_serial(FilterState *first, FilterState *second, float *buffer, int n);

// Both filters on the same mono input: exactly filter_render(second, buffer, second_out, n) followed by
// filter_render(first, buffer, buffer, n). second_out must not overlap buffer.
void filter_render_parallel(FilterState *first, FilterState *second, float *buffer, float *second_out, int n);

// Clears all states and sets stride to 1; coefficients are kept.
void filter_reset(FilterState *f);

// How a voice joins its two filters: its routing reduced to three kinds.
enum FilterChain : std::int32_t {
    FILTER_CHAIN_SINGLE = 0,   // the first filter alone
    FILTER_CHAIN_SERIAL = 1,   // the first filter, then the second
    FILTER_CHAIN_PARALLEL = 2, // both on the same input, mixed by the gains
};

// One voice's filter stage, rendered in place on its mono buffer of n samples: SINGLE is exactly
// filter_render(first, buffer, buffer, n); SERIAL is filter_render_serial(first, second, buffer, n);
// PARALLEL is filter_render_parallel(first, second, buffer, tmp, n) followed by
// buffer[i] = buffer[i] * gain1 + tmp[i] * gain2 for each i.
struct FilterJob {
    FilterState *first;
    FilterState *second; // unused by SINGLE
    float *buffer;       // n <= FRAME_CAPACITY samples
    float gain1;         // PARALLEL only: the balance gains of the two outputs
    float gain2;
    std::int32_t chain; // FilterChain
};

// At most this many jobs per call (one per voice).
constexpr int FILTER_JOB_CAPACITY = 64;

// Renders count jobs, each with exactly the samples and states it would give alone. Jobs with the same
// chain and filter kinds (Off, state-variable, ladder) share vector lanes, eight on AVX2 and four on
// SSE, and the lane groups of all the chains and kinds run in one loop; the scalar path renders the
// jobs one by one. Buffers and filters of different jobs must not overlap.
void filter_render_jobs(const FilterJob *jobs, int count, int n);
