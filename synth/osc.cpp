#include "synth/osc.h"

#include "synth/cpu_path.h"
#include "synth/numeric.h"

#include <immintrin.h>

// The vector loops, compiled once per path.
#define QM_LANES_BODY "synth/osc_lanes.h"
#include "synth/lanes_paths.h"

// A lanes loop's two template arguments as one argument of QM_LANES.
#define RING_FIRST Ring, First

namespace {

// The vector loops of the current path (QM_LANES) render whole steps from the frame's start; the
// scalar loops below (the definition) render the rest, from the returned index.

// Add (or multiply, with ring) a sample into the buffer: triangle/saw, pulse, sine and noise.
template <bool Ring>
inline void mix_in(float *b, float sample) {
    *b = Ring ? *b * sample : *b + sample;
}
// Replace (or multiply, with ring): FM sine and aux.
template <bool Ring>
inline void replace(float *b, float sample) {
    *b = Ring ? *b * sample : sample;
}

// The voice's first writing oscillator (First) finds its buffer cleared: where a vector loop already
// wrote [0, from) as if over +0, the scalar rest clears [from, n) before writing it.
template <bool First>
inline void clear_rest(float *b, int from, int n) {
    if (First)
        for (int i = from; i < n; i++) b[i] = 0.0f;
}

// Segment index of a band-limited sample: bit 2 previous phase below the threshold, bit 1 a wrap
// since the previous sample, bit 0 current phase below the threshold.
inline int segment(std::uint32_t phase, std::uint32_t inc, std::uint32_t threshold) {
    std::uint32_t prev = phase - inc;
    return (prev < threshold ? 4 : 0) | (phase < inc ? 2 : 0) | (phase < threshold ? 1 : 0);
}

template <bool Ring, bool First>
void render_tri_saw(OscillatorState *o, float *buf, int n) {
    const std::uint32_t inc = static_cast<std::uint32_t>(o->increment);
    std::uint32_t threshold = o->colourThreshold;
    std::uint32_t phase = o->phase;
    const float volume = o->volume;
    const float df = phase_to_unit(inc);
    const float c = phase_to_unit(threshold);
    // A threshold below one fraction step (c == 0) is a falling saw: never enter the rising part,
    // whose slope volume / c would be infinite.
    if (c == 0.0f) threshold = 0;
    const float A = volume / c;
    const float B = -volume / (1.0f - c);
    if (df == 0.0f) {
        // Increment below one fraction step: the mean over the sample would divide by zero; use the
        // ideal waveform's value at the phase instead.
        clear_rest<First>(buf, 0, n);
        for (int i = 0; i < n; i++) {
            float u = phase_to_unit(phase) - c;
            float s = phase < threshold ? volume + 2.0f * A * u : volume + 2.0f * B * u;
            mix_in<Ring>(&buf[i], s);
            phase += inc;
        }
        o->phase = phase;
        return;
    }
    const float inv_df = 1.0f / df;
    const int from = QM_LANES(tri_saw_lanes<RING_FIRST>, o, buf, n, threshold, c, df);
    clear_rest<First>(buf, from, n);
    phase = o->phase;
    for (int i = from; i < n; i++) {
        const float u = phase_to_unit(phase) - c;
        float s;
        switch (segment(phase, inc, threshold)) {
        case 0:
        case 6: // falling part only
            s = volume + B * (2.0f * u - df);
            break;
        case 1:
        case 5: // rising part only
            s = volume + A * (2.0f * u - df);
            break;
        case 4: { // the peak at c
            float w = u - df;
            s = volume + (B * (u * u) - A * (w * w)) * inv_df;
            break;
        }
        case 3: { // the cycle end, falling into rising
            float w = 1.0f + u - df;
            s = volume - (volume + B * (w * w) - A * (u * u)) * inv_df;
            break;
        }
        case 2: // a wrap: the whole rising part and the peak
            s = volume - (volume + B * (1.0f - df) * (2.0f * u + 1.0f - df)) * inv_df;
            break;
        default: // 7: the peak, the falling part and a wrap
            s = volume - (volume + A * (1.0f - df) * (2.0f * u + 1.0f - df)) * inv_df;
            break;
        }
        mix_in<Ring>(&buf[i], s);
        phase += inc;
    }
    o->phase = phase;
}

template <bool Ring, bool First>
void render_pulse(OscillatorState *o, float *buf, int n) {
    const std::uint32_t inc = static_cast<std::uint32_t>(o->increment);
    const std::uint32_t threshold = o->colourThreshold;
    std::uint32_t phase = o->phase;
    const float volume = o->volume;
    const float df = phase_to_unit(inc);
    const float c = phase_to_unit(threshold);
    if (df == 0.0f) {
        // Increment below one fraction step: the ideal waveform's value at the phase.
        clear_rest<First>(buf, 0, n);
        for (int i = 0; i < n; i++) {
            mix_in<Ring>(&buf[i], phase < threshold ? volume : -volume);
            phase += inc;
        }
        o->phase = phase;
        return;
    }
    const float V = volume / df;
    const int from = QM_LANES(pulse_lanes<RING_FIRST>, o, buf, n, c, df);
    clear_rest<First>(buf, from, n);
    phase = o->phase;
    for (int i = from; i < n; i++) {
        const float x = phase_to_unit(phase);
        float s;
        switch (segment(phase, inc, threshold)) {
        case 0:
        case 6: // low part only
            s = -volume;
            break;
        case 1:
        case 5: // high part only
            s = volume;
            break;
        case 4: // falling edge at c
            s = volume - 2.0f * (x - c) * V;
            break;
        case 3: // rising edge at the cycle end
            s = 2.0f * x * V - volume;
            break;
        case 2: // a wrap and the whole high part
            s = 2.0f * c * V - volume;
            break;
        default: // 7: falling edge, the whole low part and a wrap
            s = volume - 2.0f * (1.0f - c) * V;
            break;
        }
        mix_in<Ring>(&buf[i], s);
        phase += inc;
    }
    o->phase = phase;
}

template <bool Ring, bool First>
void render_sine(OscillatorState *o, float *buf, int n) {
    const std::uint32_t inc = static_cast<std::uint32_t>(o->increment);
    const int from = QM_LANES(sine_lanes<RING_FIRST>, o, buf, n);
    clear_rest<First>(buf, from, n);
    std::uint32_t phase = o->phase;
    const float volume = o->volume;
    for (int i = from; i < n; i++) {
        std::uint32_t q = phase + 0x40000000u; // a quarter cycle ahead
        if (q >= 0x80000000u) q = ~q;
        // 1 + floor(q / 256) / 2^23, in [1, 2)
        float y = phase_to_one_two(q << 1);
        float t = PI_F * y - THREE_HALF_PI_F;
        mix_in<Ring>(&buf[i], volume * sine_poly(t));
        phase += inc;
    }
    o->phase = phase;
}

// One noise oscillator's samples and state, the definition of the noise batch.
void noise_samples(OscillatorState *o, float *samples, int n) {
    std::uint32_t seed = o->noiseSeed;
    float low = o->noiseLow;
    float band = o->noiseBand;
    const float freq = o->noiseFreq;
    const float damp = o->noiseDamp;
    const float volume = o->volume;
    for (int i = 0; i < n; i++) {
        seed = next_random(seed);
        float r = random_to_bipolar(seed);
        low = low + freq * band;
        float high = r - damp * band - low;
        band = band + freq * high;
        samples[i] = volume * ((high + low) * damp + band);
    }
    o->noiseSeed = seed;
    o->noiseLow = low;
    o->noiseBand = band;
}

template <bool Ring, bool First>
void mix_samples(float *buf, const float *samples, int n) {
    const int from = QM_LANES(mix_samples_lanes<RING_FIRST>, buf, samples, n);
    clear_rest<First>(buf, from, n);
    for (int i = from; i < n; i++) mix_in<Ring>(&buf[i], samples[i]);
}

template <bool Ring, bool First>
void render_noise(OscillatorState *o, float *buf, int n) {
    float samples[FRAME_CAPACITY];
    noise_samples(o, samples, n);
    mix_samples<Ring, First>(buf, samples, n);
}

template <bool Ring, bool First>
void render_fm_sine(OscillatorState *o, float *buf, int n) {
    const std::uint32_t inc = static_cast<std::uint32_t>(o->increment);
    const int from = QM_LANES(fm_sine_lanes<RING_FIRST>, o, buf, n);
    clear_rest<First>(buf, from, n);
    std::uint32_t phase = o->phase;
    const float volume = o->volume;
    for (int i = from; i < n; i++) {
        float m = buf[i];
        float s = volume * fast_sin(TWO_PI_F * (2.0f * m + phase_to_one_two(phase)));
        replace<Ring>(&buf[i], s);
        phase += inc;
    }
    o->phase = phase;
}

template <bool Ring, bool First>
void render_aux(const OscillatorState *o, float *buf, int n, const float *bus) {
    clear_rest<First>(buf, 0, n);
    const float volume = o->volume;
    for (int i = 0; i < n; i++) {
        float sum = bus ? bus[2 * i] + bus[2 * i + 1] : 0.0f;
        replace<Ring>(&buf[i], sum * volume * SEND_LEVEL);
    }
}

} // namespace

void osc_set(OscillatorState *o, const float *p, const SynthRate *rate) {
    o->mode = float_to_int32(p[OSC_P_MODE]);
    o->ring = float_to_int32(p[OSC_P_RING]);
    o->pitchOffset = (p[OSC_P_TRANSPOSE] - 64.0f) + (p[OSC_P_DETUNE] - 64.0f) * INV_128;
    osc_update_pitch(o, rate);
    o->volume = p[OSC_P_VOLUME] * INV_128;
    const float c = p[OSC_P_COLOUR] * INV_128;
    // Colour 128 gives c * 2^31 = 2^31, which converts to 0x80000000 and doubles to 0: same as colour 0.
    o->colourThreshold = 2u * static_cast<std::uint32_t>(float_to_int32(c * 2147483648.0f));
    o->noiseDamp = 1.0f - exact_sqrt(c);
}

void osc_update_pitch(OscillatorState *o, const SynthRate *rate) {
    o->noiseFreq = exp_curve10((o->pitchOffset + 64.0f) * INV_128) * rate->rate_correction;
    o->increment =
        float_to_int32(exp2((o->pitchOffset + o->note - 60.0f) * INV_12) * rate->middle_c_increment);
}

void osc_reset(OscillatorState *o, int index) {
    o->phase = 0;
    o->noiseLow = 0.0f;
    o->noiseBand = 0.0f;
    o->noiseSeed = OSC_NOISE_SEEDS[index];
}

namespace {

// One renderer per mode and ring setting: the ring choice is made once per frame, not per sample.
template <bool Ring, bool First>
void render_mode(OscillatorState *o, float *buffer, int n, const float *aux_a, const float *aux_b) {
    switch (o->mode & 7) {
    case OSC_TRI_SAW:
        render_tri_saw<Ring, First>(o, buffer, n);
        break;
    case OSC_PULSE:
        render_pulse<Ring, First>(o, buffer, n);
        break;
    case OSC_SINE:
        render_sine<Ring, First>(o, buffer, n);
        break;
    case OSC_NOISE:
        render_noise<Ring, First>(o, buffer, n);
        break;
    case OSC_FM_SINE:
        render_fm_sine<Ring, First>(o, buffer, n);
        break;
    case OSC_AUX_A:
        render_aux<Ring, First>(o, buffer, n, aux_a);
        break;
    case OSC_AUX_B:
        render_aux<Ring, First>(o, buffer, n, aux_b);
        break;
    default: // OSC_OFF
        break;
    }
}

} // namespace

void osc_render(OscillatorState *o, float *buffer, int n, const float *aux_a, const float *aux_b) {
    if ((o->ring & 1) != 0)
        render_mode<true, false>(o, buffer, n, aux_a, aux_b);
    else
        render_mode<false, false>(o, buffer, n, aux_a, aux_b);
}

void osc_noise_samples(OscillatorState *const oscs[], int count, int n, float *samples) {
    const int done = QM_LANES(noise_lanes, oscs, count, n, samples);
    for (int j = done; j < count; ++j) noise_samples(oscs[j], samples + j * n, n);
}

void osc_mix_noise(const OscillatorState *o, float *buffer, const float *samples, int n) {
    if ((o->ring & 1) != 0)
        mix_samples<true, false>(buffer, samples, n);
    else
        mix_samples<false, false>(buffer, samples, n);
}

namespace {

// One oscillator's pass over the voice buffer; noise, if set, holds its samples from osc_noise_samples.
template <bool First>
void render_pass(OscillatorState *o, float *buffer, int n, const float *aux_a, const float *aux_b,
                 const float *noise) {
    const bool ring = (o->ring & 1) != 0;
    if (noise != nullptr) {
        if (ring)
            mix_samples<true, First>(buffer, noise, n);
        else
            mix_samples<false, First>(buffer, noise, n);
    } else if (ring) {
        render_mode<true, First>(o, buffer, n, aux_a, aux_b);
    } else {
        render_mode<false, First>(o, buffer, n, aux_a, aux_b);
    }
}

} // namespace

void osc_render_voice(OscillatorState *const osc[3], float *buffer, int n, const float *aux_a,
                      const float *aux_b, const float *const noise[3]) {
    const float *const none[3] = {nullptr, nullptr, nullptr};
    if (noise == nullptr) noise = none;
    if (cpu_path_current() == CPU_PATH_SCALAR) { // the definition: clear, then each oscillator in turn
        for (int i = 0; i < n; ++i) buffer[i] = 0.0f;
        for (int k = 0; k < 3; ++k) render_pass<false>(osc[k], buffer, n, aux_a, aux_b, noise[k]);
        return;
    }
    // The first oscillator that writes clears the buffer as it writes; with none, the buffer is only
    // cleared. The three in one pass (phases in registers, each vector stored once) measured slower
    // on the songs and the 64-voice stress than these passes, so each keeps its own.
    int k = 0;
    while (k < 3 && (osc[k]->mode & 7) == OSC_OFF) ++k;
    if (k == 3) {
        for (int i = 0; i < n; ++i) buffer[i] = 0.0f;
        return;
    }
    render_pass<true>(osc[k], buffer, n, aux_a, aux_b, noise[k]);
    for (++k; k < 3; ++k) render_pass<false>(osc[k], buffer, n, aux_a, aux_b, noise[k]);
}
