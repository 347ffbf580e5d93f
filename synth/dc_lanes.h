// The stereo DC filters' vector loop: several filters side by side, LANES / 2 filters per vector (left
// and right of each in adjacent lanes), with exactly dc_filter_stereo's operations per side and
// sample (dc.cpp is the definition). Each filter's serial chain is latency-bound; G vectors in one
// loop overlap G x LANES of them. Included by dc.cpp once per path through synth/lanes_paths.h.

typedef std::uint64_t VPAIR __attribute__((vector_size(4 * LANES))); // one stereo frame per element

template <int G>
[[gnu::always_inline]] inline void dc_stereo_vectors(DcFilterState *const *dc, float *const *blocks, int n) {
    constexpr int P = LANES / 2;
    float states[3][G * LANES]; // last inputs, last outputs, coefficients, lane by lane
    for (int f = 0; f < G * P; ++f) {
        states[0][2 * f] = dc[f]->lastInLeft;
        states[0][2 * f + 1] = dc[f]->lastInRight;
        states[1][2 * f] = dc[f]->lastOutLeft;
        states[1][2 * f + 1] = dc[f]->lastOutRight;
        states[2][2 * f] = dc[f]->coefficient;
        states[2][2 * f + 1] = dc[f]->coefficient;
    }
    VF in[G], out[G], R[G];
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
        in[g] = load_vf(states[0] + g * LANES);
        out[g] = load_vf(states[1] + g * LANES);
        R[g] = load_vf(states[2] + g * LANES);
    }
    const float ad = ANTI_DENORMAL;
    for (int i = 0; i < n; ++i) {
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) {
            VPAIR pairs = {}; // every element is written below; the zeroing folds away
#pragma GCC unroll 4
            for (int p = 0; p < P; ++p) {
                std::uint64_t frame;
                __builtin_memcpy(&frame, blocks[g * P + p] + 2 * i, 8);
                pairs[p] = frame;
            }
            const VF x = reinterpret_cast<VF>(pairs);
            const VF t = out[g] * R[g] - in[g];
            const VF y = ((t + x) + ad) - ad;
            in[g] = x;
            out[g] = y;
            const VPAIR result = reinterpret_cast<VPAIR>(y);
#pragma GCC unroll 4
            for (int p = 0; p < P; ++p) {
                const std::uint64_t frame = result[p];
                __builtin_memcpy(blocks[g * P + p] + 2 * i, &frame, 8);
            }
        }
    }
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
        store_vf(states[0] + g * LANES, in[g]);
        store_vf(states[1] + g * LANES, out[g]);
    }
    for (int f = 0; f < G * P; ++f) {
        dc[f]->lastInLeft = states[0][2 * f];
        dc[f]->lastInRight = states[0][2 * f + 1];
        dc[f]->lastOutLeft = states[1][2 * f];
        dc[f]->lastOutRight = states[1][2 * f + 1];
    }
}

// Runs `count` filters (a multiple of LANES / 2) in groups of up to four vectors; returns count.
int dc_stereo_lanes(DcFilterState *const *dc, float *const *blocks, int count, int n) {
    constexpr int P = LANES / 2;
    int vectors = count / P;
    while (vectors > 0) {
        // Four vectors at most keep the states in registers; a remainder of five or more splits evenly.
        const int g = vectors > 4 ? (vectors + 1) / 2 > 4 ? 4 : (vectors + 1) / 2 : vectors;
        switch (g) {
        case 1:
            dc_stereo_vectors<1>(dc, blocks, n);
            break;
        case 2:
            dc_stereo_vectors<2>(dc, blocks, n);
            break;
        case 3:
            dc_stereo_vectors<3>(dc, blocks, n);
            break;
        default:
            dc_stereo_vectors<4>(dc, blocks, n);
            break;
        }
        dc += g * P;
        blocks += g * P;
        vectors -= g;
    }
    return count;
}

// dc_pan_into over m samples: each sample keeps its own multiply and addition of ANTI_DENORMAL per side,
// then its addition into place, the left and right results interleaved.
[[gnu::always_inline]] inline void pan_block(const float *ramped, int m, float gl, float gr, float *dest) {
    const float ad = ANTI_DENORMAL;
    int i = 0;
#if LANES == 8
    // Four samples per vector, each twice in a row (y0 y0 y1 y1 | y2 y2 y3 y3) against the gains
    // (l r l r ...): one in-lane shuffle per four samples gives them in the destination's order.
    const __m256 gains = _mm256_setr_ps(gl, gr, gl, gr, gl, gr, gl, gr);
    const __m256i twice = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    for (; i + 4 <= m; i += 4) {
        const __m256 four = _mm256_broadcast_ps(reinterpret_cast<const __m128 *>(ramped + i));
        const VF y = reinterpret_cast<VF>(_mm256_permutevar_ps(four, twice));
        VF d = load_vf(dest + 2 * i);
        d = (y * reinterpret_cast<VF>(gains) + ad) + d;
        store_vf(dest + 2 * i, d);
    }
#else
    typedef float V4 __attribute__((vector_size(16)));
    for (; i + 4 <= m; i += 4) {
        V4 y, lo, hi;
        __builtin_memcpy(&y, ramped + i, sizeof y);
        __builtin_memcpy(&lo, dest + 2 * i, sizeof lo);
        __builtin_memcpy(&hi, dest + 2 * i + 4, sizeof hi);
        const V4 left = y * gl + ad;
        const V4 right = y * gr + ad;
        lo = __builtin_shufflevector(left, right, 0, 4, 1, 5) + lo;
        hi = __builtin_shufflevector(left, right, 2, 6, 3, 7) + hi;
        __builtin_memcpy(dest + 2 * i, &lo, sizeof lo);
        __builtin_memcpy(dest + 2 * i + 4, &hi, sizeof hi);
    }
#endif
    for (; i < m; ++i) {
        dest[2 * i] = (ramped[i] * gl + ad) + dest[2 * i];
        dest[2 * i + 1] = (ramped[i] * gr + ad) + dest[2 * i + 1];
    }
}

// dc_pan_into on this path; returns n.
int pan_lanes(const float *ramped, int n, float gl, float gr, float *dest) {
    pan_block(ramped, n, gl, gr, dest);
    return n;
}

// The voices' fused DC filters and amplitude ramps, one voice per lane: exactly dc_filter_ramp_mono's
// operations per lane and sample. G vectors of voices per loop, so that G chains overlap; samples move
// into lanes RAMP_BLOCK at a time by transposes, and back into the voices' rows, from which each voice
// with a destination is panned into it in lane order while the block is still in the first-level cache.
constexpr int RAMP_BLOCK = 64;

template <int G>
[[gnu::always_inline]] inline void dc_ramp_vectors(DcFilterState *const *dc, float *const *buffers, int n,
                                                   float *amp, const float *step, float *const *dest,
                                                   const float *gl, const float *gr) {
    float fields[4][G * LANES]; // last inputs, last outputs, coefficients, amplitudes
    for (int l = 0; l < G * LANES; ++l) {
        fields[0][l] = dc[l]->lastInLeft;
        fields[1][l] = dc[l]->lastOutLeft;
        fields[2][l] = dc[l]->coefficient;
        fields[3][l] = amp[l];
    }
    VF in[G], out[G], R[G], a[G], st[G];
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
        in[g] = load_vf(fields[0] + g * LANES);
        out[g] = load_vf(fields[1] + g * LANES);
        R[g] = load_vf(fields[2] + g * LANES);
        a[g] = load_vf(fields[3] + g * LANES);
        st[g] = load_vf(step + g * LANES);
    }
    const float ad = ANTI_DENORMAL;
    VF x[G][RAMP_BLOCK];
    for (int from = 0; from < n; from += RAMP_BLOCK) {
        const int m = n - from < RAMP_BLOCK ? n - from : RAMP_BLOCK;
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) rows_to_lanes(buffers + g * LANES, from, m, x[g]);
        for (int s = 0; s < m; ++s) {
#pragma GCC unroll 4
            for (int g = 0; g < G; ++g) {
                const VF v = x[g][s];
                const VF t = out[g] * R[g] - in[g];
                const VF y = ((t + v) + ad) - ad;
                in[g] = v;
                out[g] = y;
                x[g][s] = y * a[g];
                a[g] = a[g] + st[g];
            }
        }
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) lanes_to_rows(x[g], from, m, buffers + g * LANES, LANES);
        for (int l = 0; l < G * LANES; ++l)
            if (dest[l] != nullptr) pan_block(buffers[l] + from, m, gl[l], gr[l], dest[l] + 2 * from);
    }
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
        store_vf(fields[0] + g * LANES, in[g]);
        store_vf(fields[1] + g * LANES, out[g]);
        store_vf(amp + g * LANES, a[g]);
    }
    for (int l = 0; l < G * LANES; ++l) {
        dc[l]->lastInLeft = fields[0][l];
        dc[l]->lastOutLeft = fields[1][l];
    }
}

// Runs `count` voices (a multiple of LANES) in groups of up to four vectors, in list order; returns count.
int dc_ramp_lanes(DcFilterState *const *dc, float *const *buffers, int count, int n, float *amp,
                  const float *step, float *const *dest, const float *gl, const float *gr) {
    int vectors = count / LANES;
    while (vectors > 0) {
        const int g = vectors > 4 ? (vectors + 1) / 2 > 4 ? 4 : (vectors + 1) / 2 : vectors;
        switch (g) {
        case 1:
            dc_ramp_vectors<1>(dc, buffers, n, amp, step, dest, gl, gr);
            break;
        case 2:
            dc_ramp_vectors<2>(dc, buffers, n, amp, step, dest, gl, gr);
            break;
        case 3:
            dc_ramp_vectors<3>(dc, buffers, n, amp, step, dest, gl, gr);
            break;
        default:
            dc_ramp_vectors<4>(dc, buffers, n, amp, step, dest, gl, gr);
            break;
        }
        dc += g * LANES;
        buffers += g * LANES;
        amp += g * LANES;
        step += g * LANES;
        dest += g * LANES;
        gl += g * LANES;
        gr += g * LANES;
        vectors -= g;
    }
    return count;
}
