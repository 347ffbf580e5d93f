// The oscillator's vector loops over the samples of a frame, LANES samples per step: one lane per
// sample, with exactly the operations of the scalar renderers in osc.cpp (the definition), the
// band-limited shapes selecting their segment's formula per lane instead of branching. Each loop runs
// whole steps only and returns the samples it rendered, with the phase advanced past them; the scalar
// renderer finishes the frame. Included by osc.cpp once per path, after synth/lanes.h (no include
// guard).

template <bool Ring>
[[gnu::always_inline]] inline VF mix_in_v(VF b, VF s) {
    return Ring ? b * s : b + s;
}
template <bool Ring>
[[gnu::always_inline]] inline VF replace_v(VF b, VF s) {
    return Ring ? b * s : s;
}

// The buffer's LANES samples at p, or, for the voice's first oscillator that writes (First), the +0 of
// the cleared buffer it would find there: its write rule then runs on +0 exactly as on the cleared
// buffer (0 + -0 is +0 and 0 * s takes s's sign and NaN, so the operation stays).
template <bool First>
[[gnu::always_inline]] inline VF load_or_zero(const float *p) {
    return First ? VF{} : load_vf(p);
}

template <bool Ring, bool First>
int sine_lanes(OscillatorState *o, float *buf, int n) {
    const std::uint32_t inc = static_cast<std::uint32_t>(o->increment);
    VU phase = phase_lanes(o->phase, inc);
    const std::uint32_t step = inc * LANES;
    const float volume = o->volume;
    int i = 0;
    for (; i + LANES <= n; i += LANES) {
        VU q = phase + 0x40000000u;
        q = q >= 0x80000000u ? ~q : q;
        const VF y = phase_to_one_two_v(q << 1);
        const VF t = PI_F * y - THREE_HALF_PI_F;
        store_vf(buf + i, mix_in_v<Ring>(load_or_zero<First>(buf + i), volume * sine_poly_oscillator_v(t)));
        phase += step;
    }
    o->phase = phase[0];
    return i;
}

// Samples, from the one at `phase` on, that neither wrap nor cross the threshold, so that each one
// lies within a single segment of the waveform (the steady segments 0 and 5 of the scalar renderer):
// the phase steps that stay on the side of the threshold where the previous sample's phase lies.
[[gnu::always_inline]] inline std::uint32_t steady_samples(std::uint32_t phase, std::uint32_t inc,
                                                           std::uint32_t threshold) {
    const std::uint32_t prev = phase - inc;
    const std::uint32_t room = prev < threshold ? threshold - 1u - prev : 0xFFFFFFFFu - prev;
    // One division per run: only when the run holds at least one whole step.
    if (static_cast<std::uint64_t>(room) < static_cast<std::uint64_t>(inc) * LANES) return 0;
    return room / inc;
}

// Whole steps in a run of steady samples from i, at most to n.
[[gnu::always_inline]] inline int steady_steps(std::uint32_t phase, std::uint32_t inc,
                                               std::uint32_t threshold, int i, int n) {
    const std::uint32_t run = steady_samples(phase, inc, threshold);
    const std::uint32_t left = static_cast<std::uint32_t>(n - i);
    return static_cast<int>((run < left ? run : left) / LANES);
}

// Tri/saw with an increment of at least one fraction step (df > 0); the caller sets threshold to 0
// for a falling saw, as the scalar renderer does. Runs of steady samples take their segment's one
// formula; a step that holds an edge selects each lane's formula.
template <bool Ring, bool First>
int tri_saw_lanes(OscillatorState *o, float *buf, int n, std::uint32_t threshold, float c, float df) {
    const std::uint32_t inc = static_cast<std::uint32_t>(o->increment);
    std::uint32_t start = o->phase;
    const std::uint32_t step = inc * LANES;
    const float volume = o->volume;
    const float A = volume / c;
    const float B = -volume / (1.0f - c);
    const float inv_df = 1.0f / df;
    int i = 0;
    while (i + LANES <= n) {
        VU phase = phase_lanes(start, inc);
        const int steps = steady_steps(start, inc, threshold, i, n);
        if (steps > 0) {
            // Rising (segment 5) below the threshold, falling (0) above it.
            const float slope = start - inc < threshold ? A : B;
            const int end = i + steps * LANES;
            for (; i < end; i += LANES) {
                const VF u = phase_to_unit_v(phase) - c;
                store_vf(buf + i,
                         mix_in_v<Ring>(load_or_zero<First>(buf + i), volume + slope * (2.0f * u - df)));
                phase += step;
            }
            start += static_cast<std::uint32_t>(steps) * step;
            continue;
        }
        const VF u = phase_to_unit_v(phase) - c;
        const VI prev_below = (phase - inc) < threshold;
        const VI wrapped = phase < inc;
        const VI below = phase < threshold;
        const VF falling = volume + B * (2.0f * u - df); // segments 0, 6
        const VF rising = volume + A * (2.0f * u - df);  // 1, 5
        const VF w4 = u - df;
        const VF peak = volume + (B * (u * u) - A * (w4 * w4)) * inv_df; // 4
        const VF w3 = 1.0f + u - df;
        const VF cycle_end = volume - (volume + B * (w3 * w3) - A * (u * u)) * inv_df;                 // 3
        const VF wrap_rising = volume - (volume + B * (1.0f - df) * (2.0f * u + 1.0f - df)) * inv_df;  // 2
        const VF wrap_falling = volume - (volume + A * (1.0f - df) * (2.0f * u + 1.0f - df)) * inv_df; // 7
        const VF s = below ? (wrapped ? (prev_below ? wrap_falling : cycle_end) : rising)
                           : (wrapped ? (prev_below ? falling : wrap_rising) : (prev_below ? peak : falling));
        store_vf(buf + i, mix_in_v<Ring>(load_or_zero<First>(buf + i), s));
        start += step;
        i += LANES;
    }
    o->phase = start;
    return i;
}

// Every lane x, with a zero's sign kept (0 + x would turn -0 into +0, which a ring multiply shows).
[[gnu::always_inline]] inline VF splat(float x) {
    return x - VF{};
}

// Pulse with df > 0: runs of steady samples are the level itself.
template <bool Ring, bool First>
int pulse_lanes(OscillatorState *o, float *buf, int n, float c, float df) {
    const std::uint32_t inc = static_cast<std::uint32_t>(o->increment);
    const std::uint32_t threshold = o->colourThreshold;
    std::uint32_t start = o->phase;
    const std::uint32_t step = inc * LANES;
    const float volume = o->volume;
    const float V = volume / df;
    const VF high = splat(volume);
    const VF low = splat(-volume);
    const float wrap_high = 2.0f * c * V - volume;         // segment 2
    const float wrap_low = volume - 2.0f * (1.0f - c) * V; // 7
    int i = 0;
    while (i + LANES <= n) {
        const int steps = steady_steps(start, inc, threshold, i, n);
        if (steps > 0) {
            const VF level = start - inc < threshold ? high : low; // segment 5 or 0
            const int end = i + steps * LANES;
            for (; i < end; i += LANES)
                store_vf(buf + i, mix_in_v<Ring>(load_or_zero<First>(buf + i), level));
            start += static_cast<std::uint32_t>(steps) * step;
            continue;
        }
        const VU phase = phase_lanes(start, inc);
        const VI prev_below = (phase - inc) < threshold;
        const VI wrapped = phase < inc;
        const VI below = phase < threshold;
        const VF x = phase_to_unit_v(phase);
        const VF falling_edge = volume - 2.0f * (x - c) * V; // 4
        const VF rising_edge = 2.0f * x * V - volume;        // 3
        const VF s =
            below ? (wrapped ? (prev_below ? splat(wrap_low) : rising_edge) : high)
                  : (wrapped ? (prev_below ? low : splat(wrap_high)) : (prev_below ? falling_edge : low));
        store_vf(buf + i, mix_in_v<Ring>(load_or_zero<First>(buf + i), s));
        start += step;
        i += LANES;
    }
    o->phase = start;
    return i;
}

template <bool Ring, bool First>
int fm_sine_lanes(OscillatorState *o, float *buf, int n) {
    const std::uint32_t inc = static_cast<std::uint32_t>(o->increment);
    VU phase = phase_lanes(o->phase, inc);
    const std::uint32_t step = inc * LANES;
    const float volume = o->volume;
    int i = 0;
    for (; i + LANES <= n; i += LANES) {
        const VF m = load_or_zero<First>(buf + i);
        const VF s = volume * fast_sin_v(TWO_PI_F * (2.0f * m + phase_to_one_two_v(phase)));
        store_vf(buf + i, replace_v<Ring>(m, s));
        phase += step;
    }
    o->phase = phase[0];
    return i;
}

// Noise of up to Groups * LANES oscillators side by side, one oscillator per lane: the filters'
// serial chains of all the lanes (and of both groups) advance together. Every row of `samples`
// (Groups * LANES rows of n) is written; rows past `count` hold silence.
template <int Groups>
void noise_lane_groups(OscillatorState *const oscs[], int count, int n, float *samples) {
    VU seed[Groups] = {};
    VF low[Groups] = {}, band[Groups] = {}, freq[Groups] = {}, damp[Groups] = {}, volume[Groups] = {};
    for (int j = 0; j < count; ++j) {
        const OscillatorState *o = oscs[j];
        seed[j / LANES][j % LANES] = o->noiseSeed;
        low[j / LANES][j % LANES] = o->noiseLow;
        band[j / LANES][j % LANES] = o->noiseBand;
        freq[j / LANES][j % LANES] = o->noiseFreq;
        damp[j / LANES][j % LANES] = o->noiseDamp;
        volume[j / LANES][j % LANES] = o->volume;
    }
    for (int i = 0; i < n; ++i) {
        for (int g = 0; g < Groups; ++g) {
            seed[g] = seed[g] * 0x0BB38435u + 0x3619636Bu; // next_random
            const VF r = reinterpret_cast<VF>(0x40000000u | (seed[g] >> 9)) - 3.0f;
            low[g] = low[g] + freq[g] * band[g];
            const VF high = r - damp[g] * band[g] - low[g];
            band[g] = band[g] + freq[g] * high;
            const VF s = volume[g] * ((high + low[g]) * damp[g] + band[g]);
            for (int l = 0; l < LANES; ++l) samples[(g * LANES + l) * n + i] = s[l];
        }
    }
    for (int j = 0; j < count; ++j) {
        OscillatorState *o = oscs[j];
        o->noiseSeed = seed[j / LANES][j % LANES];
        o->noiseLow = low[j / LANES][j % LANES];
        o->noiseBand = band[j / LANES][j % LANES];
    }
}

// All `count` (at most OSC_NOISE_BATCH) oscillators; returns count.
int noise_lanes(OscillatorState *const oscs[], int count, int n, float *samples) {
    static_assert(OSC_NOISE_BATCH == 2 * LANES || OSC_NOISE_BATCH == LANES);
    if (count <= LANES)
        noise_lane_groups<1>(oscs, count, n, samples);
    else
        noise_lane_groups<OSC_NOISE_BATCH / LANES>(oscs, count, n, samples);
    return count;
}

// The noise write rule over whole steps.
template <bool Ring, bool First>
int mix_samples_lanes(float *buf, const float *samples, int n) {
    int i = 0;
    for (; i + LANES <= n; i += LANES)
        store_vf(buf + i, mix_in_v<Ring>(load_or_zero<First>(buf + i), load_vf(samples + i)));
    return i;
}
