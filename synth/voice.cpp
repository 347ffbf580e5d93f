#include "synth/voice.h"

#include "synth/cpu_path.h"
#include "synth/numeric.h"
#include "synth/quad.h"

#include <cstring>

namespace {

void set_oscillator_notes(VoiceState *v) {
    const float note = static_cast<float>(v->note) + v->transpose;
    v->osc1.note = note;
    v->osc2.note = note;
    v->osc3.note = note;
}

} // namespace

void voice_reset(VoiceState *v, std::uint32_t lfo1_seed, std::uint32_t lfo2_seed) {
    osc_reset(&v->osc1, 0);
    osc_reset(&v->osc2, 1);
    osc_reset(&v->osc3, 2);
    env_reset(&v->env1);
    env_reset(&v->env2);
    filter_reset(&v->filter1);
    filter_reset(&v->filter2);
    lfo_reset(&v->lfo1, lfo1_seed);
    lfo_reset(&v->lfo2, lfo2_seed);
    dist_reset(&v->distortion);
    dc_reset(&v->dcFilter);
}

namespace {

// Equal-power pan gains from the pan parameter (0 = left, 128 = right).
void set_pan(VoiceState *v, const float *p) {
    const float x = p[VP_PAN] * INV_128;
    v->gainLeft = exact_sqrt(1.0f - x);
    v->gainRight = exact_sqrt(x);
}

// Parallel routing's balance: 64 keeps both filters at full gain, either side fades one of them.
void set_balance(VoiceState *v, const float *p) {
    const float b = (p[VP_BALANCE] - 64.0f) * 0.015625f;
    if (float_to_int32(p[VP_BALANCE] - 64.0f) >= 0) {
        v->filter1Gain = 1.0f - b;
        v->filter2Gain = 1.0f;
    } else {
        v->filter1Gain = 1.0f;
        v->filter2Gain = 1.0f + b;
    }
}

} // namespace

void voice_set(VoiceState *v, const float *p, const SynthRate *rate) {
    v->transpose = p[VP_TRANSPOSE] - 64.0f;
    set_oscillator_notes(v);
    v->routing = float_to_int32(p[VP_ROUTING]);
    v->keySync = float_to_int32(p[VP_KEY_SYNC]);

    set_pan(v, p);
    set_balance(v, p);

    osc_set(&v->osc1, p + VP_OSC1, rate);
    osc_set(&v->osc2, p + VP_OSC2, rate);
    osc_set(&v->osc3, p + VP_OSC3, rate);
    env_set(&v->env1, p + VP_ENV1);
    env_set(&v->env2, p + VP_ENV2);
    filter_set(&v->filter1, p + VP_FILTER1, rate);
    filter_set(&v->filter2, p + VP_FILTER2, rate);
    lfo_set(&v->lfo1, p + VP_LFO1);
    lfo_set(&v->lfo2, p + VP_LFO2);
    dist_set(&v->distortion, p + VP_DISTORTION, rate);
    dc_set(&v->dcFilter, rate->dc_coefficient);
}

namespace {

// True when params[first .. first + count) differ bitwise from previous[...]: the test of whether a
// unit's settings, which derive from those parameters alone, could change.
bool changed(const float *params, const float *previous, int first, int count) {
    return std::memcmp(params + first, previous + first, sizeof(float) * static_cast<std::size_t>(count)) !=
           0;
}

} // namespace

void voice_update(VoiceState *v, const float *p, const float *previous, const SynthRate *rate) {
    // The oscillators' note field depends on the transpose; a new note at note start updates the
    // pitch itself, so otherwise the note fields already hold float(note) + transpose.
    const bool new_transpose = changed(p, previous, VP_TRANSPOSE, 1);
    if (new_transpose) {
        v->transpose = p[VP_TRANSPOSE] - 64.0f;
        set_oscillator_notes(v);
    }
    if (changed(p, previous, VP_ROUTING, 1)) v->routing = float_to_int32(p[VP_ROUTING]);
    if (changed(p, previous, VP_KEY_SYNC, 1)) v->keySync = float_to_int32(p[VP_KEY_SYNC]);
    if (changed(p, previous, VP_PAN, 1)) set_pan(v, p);
    if (changed(p, previous, VP_BALANCE, 1)) set_balance(v, p);
    OscillatorState *const osc[3] = {&v->osc1, &v->osc2, &v->osc3};
    for (int k = 0; k < 3; ++k) {
        if (changed(p, previous, VP_OSC[k], OSC_PARAM_COUNT))
            osc_set(osc[k], p + VP_OSC[k], rate);
        else if (new_transpose)
            osc_update_pitch(osc[k], rate);
    }
    if (changed(p, previous, VP_ENV1, ENV_PARAM_COUNT)) env_set(&v->env1, p + VP_ENV1);
    if (changed(p, previous, VP_ENV2, ENV_PARAM_COUNT)) env_set(&v->env2, p + VP_ENV2);
    if (changed(p, previous, VP_FILTER1, FILTER_PARAM_COUNT)) filter_set(&v->filter1, p + VP_FILTER1, rate);
    if (changed(p, previous, VP_FILTER2, FILTER_PARAM_COUNT)) filter_set(&v->filter2, p + VP_FILTER2, rate);
    if (changed(p, previous, VP_LFO1, LFO_PARAM_COUNT)) lfo_set(&v->lfo1, p + VP_LFO1);
    if (changed(p, previous, VP_LFO2, LFO_PARAM_COUNT)) lfo_set(&v->lfo2, p + VP_LFO2);
    if (changed(p, previous, VP_DISTORTION, DIST_PARAM_COUNT))
        dist_set(&v->distortion, p + VP_DISTORTION, rate);
}

void voice_tick(VoiceState *v, const SynthRate *rate) {
    env_tick(&v->env1, v->gate);
    env_tick(&v->env2, v->gate);
    lfo_tick(&v->lfo1);
    lfo_tick(&v->lfo2);
    v->ampStep = (v->env1.output * INV_128 - v->amp) * rate->inverse_frame_length;
}

namespace {

// noise: per oscillator, its samples from osc_noise_samples, or null to render it here.
void render_oscillators(VoiceState *v, std::int32_t n, float *voice_buffer, const float *aux_a,
                        const float *aux_b, const float *const noise[3] = nullptr) {
    OscillatorState *const osc[3] = {&v->osc1, &v->osc2, &v->osc3};
    osc_render_voice(osc, voice_buffer, n, aux_a, aux_b, noise);
}

// The oscillators of a group of voices. Their noise oscillators first, side by side (each one's
// filter is a long serial chain, and the noise does not depend on the buffer it is written into);
// then each voice's three in order.
void render_oscillators_group(VoiceState *const voices[], int count, std::int32_t n, float *const buffers[],
                              const float *aux_a, const float *aux_b) {
    OscillatorState *noisy[OSC_NOISE_BATCH];
    int noisy_at[OSC_NOISE_BATCH]; // voice * 3 + oscillator
    int batch = 0;
    for (int l = 0; l < count && batch < OSC_NOISE_BATCH; ++l) {
        OscillatorState *const osc[3] = {&voices[l]->osc1, &voices[l]->osc2, &voices[l]->osc3};
        for (int k = 0; k < 3 && batch < OSC_NOISE_BATCH; ++k) {
            if ((osc[k]->mode & 7) != OSC_NOISE) continue;
            noisy[batch] = osc[k];
            noisy_at[batch++] = 3 * l + k;
        }
    }
    if (batch < 2) { // nothing to overlap
        for (int l = 0; l < count; ++l) render_oscillators(voices[l], n, buffers[l], aux_a, aux_b);
        return;
    }
    float samples[OSC_NOISE_BATCH * FRAME_CAPACITY];
    osc_noise_samples(noisy, batch, n, samples);
    int next = 0;
    for (int l = 0; l < count; ++l) {
        const float *noise[3] = {};
        for (; next < batch && noisy_at[next] / 3 == l; ++next)
            noise[noisy_at[next] % 3] = samples + next * n;
        render_oscillators(voices[l], n, buffers[l], aux_a, aux_b, noise);
    }
}

// The parallel routing's balance: filter 1's output (in place) plus filter 2's.
void balance(const VoiceState *v, float *voice_buffer, const float *second_buffer, std::int32_t n) {
    const float g1 = v->filter1Gain;
    const float g2 = v->filter2Gain;
    float *__restrict out = voice_buffer;
    const float *__restrict second = second_buffer;
    std::int32_t i = 0;
    // No state carries from sample to sample: four at a time, each with its own two products and sum.
    const std::int32_t packed = cpu_path_current() == CPU_PATH_SCALAR ? 0 : n; // scalar: the plain loop
    for (; i + 4 <= packed; i += 4) {
        Quad a, b;
        std::memcpy(&a, out + i, sizeof a);
        std::memcpy(&b, second + i, sizeof b);
        a = a * g1 + b * g2;
        std::memcpy(out + i, &a, sizeof a);
    }
    for (; i < n; ++i) out[i] = out[i] * g1 + second[i] * g2;
}

void render_filters(VoiceState *v, std::int32_t n, float *voice_buffer, float *second_buffer) {
    switch (v->routing) {
    case ROUTING_PARALLEL:
        filter_render_parallel(&v->filter1, &v->filter2, voice_buffer, second_buffer, n);
        balance(v, voice_buffer, second_buffer, n);
        break;
    case ROUTING_SINGLE:
        filter_render(&v->filter1, voice_buffer, voice_buffer, n);
        break;
    default: // serial: every other value
        filter_render_serial(&v->filter1, &v->filter2, voice_buffer, n);
        break;
    }
}

} // namespace

void voice_mix(const VoiceState *v, std::int32_t n, const float *voice_buffer, float *channel_buffer) {
    dc_pan_into(voice_buffer, n, v->gainLeft, v->gainRight, channel_buffer);
}

namespace {

int routing_kind(std::int32_t routing) {
    return routing == ROUTING_PARALLEL || routing == ROUTING_SINGLE ? routing : ROUTING_SERIAL;
}

} // namespace

namespace {

// Everything before the mix, one voice at a time: the definition.
void render_sound(VoiceState *v, std::int32_t n, float *voice_buffer, float *second_buffer,
                  const float *aux_a, const float *aux_b) {
    render_oscillators(v, n, voice_buffer, aux_a, aux_b);
    render_filters(v, n, voice_buffer, second_buffer);
    dist_render_mono(&v->distortion, voice_buffer, voice_buffer, n);
    dc_filter_ramp_mono(&v->dcFilter, voice_buffer, n, &v->amp, v->ampStep);
}

} // namespace

void voice_render(VoiceState *v, std::int32_t n, float *voice_buffer, float *second_buffer,
                  float *channel_buffer, const float *aux_a, const float *aux_b) {
    render_sound(v, n, voice_buffer, second_buffer, aux_a, aux_b);
    voice_mix(v, n, voice_buffer, channel_buffer);
}

bool voice_reads_aux(const VoiceState *v) {
    const auto aux = [](const OscillatorState &o) {
        return (o.mode & 7) == OSC_AUX_A || (o.mode & 7) == OSC_AUX_B;
    };
    return aux(v->osc1) || aux(v->osc2) || aux(v->osc3);
}

void voice_render_mix_group(VoiceState *const voices[], int count, std::int32_t n, float *const buffers[],
                            float *const second_buffers[], float *const channel_buffers[], const float *aux_a,
                            const float *aux_b) {
    if (count == 1 || cpu_path_current() == CPU_PATH_SCALAR) {
        for (int l = 0; l < count; ++l)
            render_sound(voices[l], n, buffers[l], second_buffers[l], aux_a, aux_b);
        // Into the channels in voice order: the additions are not associative.
        for (int l = 0; channel_buffers != nullptr && l < count; ++l)
            if (channel_buffers[l] != nullptr) voice_mix(voices[l], n, buffers[l], channel_buffers[l]);
        return;
    }
    render_oscillators_group(voices, count, n, buffers, aux_a, aux_b);

    // The filter stages of all the voices together: the filter unit shares lanes among those whose
    // routings and filter kinds agree.
    FilterJob jobs[VOICE_GROUP_CAPACITY];
    for (int l = 0; l < count; ++l) {
        VoiceState *v = voices[l];
        jobs[l] = {&v->filter1,    &v->filter2,    buffers[l],
                   v->filter1Gain, v->filter2Gain, static_cast<std::int32_t>(routing_kind(v->routing))};
    }
    filter_render_jobs(jobs, count, n);

    // The distortions together: their filter modes share lanes as the voice filters do.
    DistortionState *distortions[VOICE_GROUP_CAPACITY];
    for (int l = 0; l < count; ++l) distortions[l] = &voices[l]->distortion;
    dist_render_mono_many(distortions, buffers, count, n);

    // The DC filters and ramps of all the voices side by side, each voice panned into its channel
    // (the pan is voice_mix's) as its samples leave the ramp.
    DcFilterState *dc[VOICE_GROUP_CAPACITY];
    float amp[VOICE_GROUP_CAPACITY], step[VOICE_GROUP_CAPACITY];
    float left[VOICE_GROUP_CAPACITY], right[VOICE_GROUP_CAPACITY];
    for (int l = 0; l < count; ++l) {
        dc[l] = &voices[l]->dcFilter;
        amp[l] = voices[l]->amp;
        step[l] = voices[l]->ampStep;
        left[l] = voices[l]->gainLeft;
        right[l] = voices[l]->gainRight;
    }
    dc_filter_ramp_pan_many(dc, buffers, count, n, amp, step, channel_buffers, left, right);
    for (int l = 0; l < count; ++l) voices[l]->amp = amp[l];
}

void voice_render_sound_group(VoiceState *const voices[], int count, std::int32_t n, float *const buffers[],
                              float *const second_buffers[], const float *aux_a, const float *aux_b) {
    voice_render_mix_group(voices, count, n, buffers, second_buffers, nullptr, aux_a, aux_b);
}

void voice_render_group(VoiceState *const voices[], int count, std::int32_t n, float *const buffers[],
                        float *const second_buffers[], float *channel_buffer, const float *aux_a,
                        const float *aux_b) {
    float *channels[VOICE_GROUP_CAPACITY];
    for (int l = 0; l < count; ++l) channels[l] = channel_buffer;
    voice_render_mix_group(voices, count, n, buffers, second_buffers, channels, aux_a, aux_b);
}

void voice_note_start(VoiceState *v, std::int32_t note, std::int32_t velocity, const SynthRate *rate) {
    v->note = note;
    set_oscillator_notes(v);
    v->velocity = static_cast<float>(velocity);
    v->gate = 1;
    v->env1.state = ENV_STAGE_ATTACK;
    v->env2.state = ENV_STAGE_ATTACK;
    if (v->keySync != KEY_SYNC_FREE) {
        v->osc1.phase = 0;
        v->osc2.phase = 0;
        v->osc3.phase = 0;
    }
    if (v->keySync == KEY_SYNC_RESTART) {
        v->env1.level = 0.0f;
        v->env2.level = 0.0f;
        v->amp = 0.0f;
        osc_reset(&v->osc1, 0);
        osc_reset(&v->osc2, 1);
        osc_reset(&v->osc3, 2);
        filter_reset(&v->filter1);
        filter_reset(&v->filter2);
        dist_reset(&v->distortion);
    }
    osc_update_pitch(&v->osc1, rate);
    osc_update_pitch(&v->osc2, rate);
    osc_update_pitch(&v->osc3, rate);
    lfo_note_start(&v->lfo1);
    lfo_note_start(&v->lfo2);
    dc_reset(&v->dcFilter);
}

void voice_release(VoiceState *v) {
    v->gate = 0;
}
