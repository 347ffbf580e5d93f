// One voice: three oscillators summed into a mono buffer, two filters (single, serial or parallel),
// distortion, DC filter, and an output stage that ramps envelope 1's level per sample and pans the
// result into the channel's stereo buffer. The LFOs and envelope 2 only feed modulation entries.
#pragma once
#include "synth/patch_layout.h"
#include <cstdint>

#include "synth/dc.h"
#include "synth/dist.h"
#include "synth/env.h"
#include "synth/filter.h"
#include "synth/lfo.h"
#include "synth/osc.h"

// Filter routing (voice parameter 26): 0 single, 2 parallel, anything else serial.
enum FilterRouting : std::int32_t {
    ROUTING_SINGLE = 0,
    ROUTING_SERIAL = 1,
    ROUTING_PARALLEL = 2,
};

// Key synchronisation at note start (voice parameter 58): 0 free, 2 restart, other nonzero values
// restart the oscillator phases only.
enum KeySync : std::int32_t {
    KEY_SYNC_FREE = 0,
    KEY_SYNC_PHASE = 1,
    KEY_SYNC_RESTART = 2,
};

struct VoiceState {
    std::int32_t note;    // MIDI note number of the current note
    float velocity;       // velocity of the note start, 0..127
    std::int32_t gate;    // 1 while the key is held, 0 after release
    float amp;            // current output amplitude (ramp value), 0..1
    float ampStep;        // amplitude change per sample in the current frame
    float transpose;      // semitones, -64..64
    std::int32_t routing; // FilterRouting value (any integer)
    float gainLeft;       // pan gains, equal power
    float gainRight;
    float filter1Gain; // balance gains, used by the parallel routing only
    float filter2Gain;
    std::int32_t keySync; // KeySync value (any integer)
    OscillatorState osc1, osc2, osc3;
    FilterState filter1, filter2;
    EnvelopeState env1, env2; // env1 is the amplitude envelope
    LfoState lfo1, lfo2;
    DistortionState distortion;
    DcFilterState dcFilter; // left-side fields only
};

// Resets every unit (oscillators with their indexes 0..2, the LFOs' sample-and-hold generators with
// the two seeds); note, velocity, gate, amp and the settings are kept.
void voice_reset(VoiceState *v, std::uint32_t lfo1_seed, std::uint32_t lfo2_seed);

// Turns the 59 voice parameters (floats 0..128 after modulation) into unit settings; once per frame
// and at note start.
void voice_set(VoiceState *v, const float *params, const SynthRate *rate);

// voice_set for a voice whose settings come from `previous` (the parameters of its last voice_set or
// voice_update): recomputes only what depends on parameters that differ bitwise, with the same
// result. Every unit's settings derive from its parameters alone (the oscillators' pitch also from the
// note, which voice_note_start applies itself).
void voice_update(VoiceState *v, const float *params, const float *previous, const SynthRate *rate);

// Advances both envelopes and LFOs by one frame and sets the amplitude ramp of this frame.
void voice_tick(VoiceState *v, const SynthRate *rate);

// Renders n = frame_length (<= 280) samples and adds them, panned, to `channel_buffer` (stereo
// interleaved, n frames). voice_buffer and second_buffer are mono scratch of n samples; aux_a and
// aux_b are the stereo aux buses the aux oscillator modes read.
void voice_render(VoiceState *v, std::int32_t n, float *voice_buffer, float *second_buffer,
                  float *channel_buffer, const float *aux_a, const float *aux_b);

// Voices rendered together, at most this many (every voice of the synthesizer).
constexpr int VOICE_GROUP_CAPACITY = FILTER_JOB_CAPACITY;
static_assert(VOICE_GROUP_CAPACITY <= DC_RAMP_MANY, "every voice of a group runs in one DC pass");

// Renders count (1..VOICE_GROUP_CAPACITY) voices of one channel, with exactly the samples and states
// of voice_render on each in turn: oscillators, filters (voices whose routings and filter kinds agree
// share vector lanes), distortion and DC filter per voice, then each voice added to channel_buffer in
// the order given. buffers: count distinct mono scratch buffers of n samples; second_buffers: count
// mono scratch buffers for the parallel routing, which may all be the same buffer.
void voice_render_group(VoiceState *const voices[], int count, std::int32_t n, float *const buffers[],
                        float *const second_buffers[], float *channel_buffer, const float *aux_a,
                        const float *aux_b);

// Renders count (1..VOICE_GROUP_CAPACITY) voices up to and including their DC filters and amplitude
// ramps into buffers[l], with exactly the samples and states of voice_render on each (one voice at a
// time on the scalar path). No mix: a voice's sound depends on nothing but the voice and, in the aux
// oscillator modes, the aux buses, so voices of different channels may share lanes. buffers and
// second_buffers as above.
void voice_render_sound_group(VoiceState *const voices[], int count, std::int32_t n, float *const buffers[],
                              float *const second_buffers[], const float *aux_a, const float *aux_b);

// voice_render_sound_group, and then each voice whose channel_buffers[l] is not null added into that
// stereo interleaved buffer as voice_mix adds it, in the order given: voices that share a buffer add
// up in that order, sample by sample (the additions are not associative). The vector paths pan each
// block of a voice's samples as it leaves the DC filter. buffers[l] end as voice_render_sound_group
// leaves them. channel_buffers: count entries, each null or 2 x n floats, not overlapping the buffers.
void voice_render_mix_group(VoiceState *const voices[], int count, std::int32_t n, float *const buffers[],
                            float *const second_buffers[], float *const channel_buffers[], const float *aux_a,
                            const float *aux_b);

// True when one of the voice's oscillators reads an aux bus: its sound then depends on the channels
// mixed before its own.
bool voice_reads_aux(const VoiceState *v);

// The pan: adds the ramped voice_buffer (n samples, as voice_render_sound_group leaves it) to
// channel_buffer (stereo interleaved).
void voice_mix(const VoiceState *v, std::int32_t n, const float *voice_buffer, float *channel_buffer);

// Starts a note (0..127) with velocity 1..127 on a voice that has just been refreshed.
void voice_note_start(VoiceState *v, std::int32_t note, std::int32_t velocity, const SynthRate *rate);

// Gate off; the envelopes enter their release at their next tick.
void voice_release(VoiceState *v);
