// Lane types and per-lane primitives of one instruction path, for the synthesizer's vector loops.
// Included (without include guard) once per path inside that path's own namespace, with LANES set to
// 4 (SSE) or 8 (inside QM_AVX2_BEGIN / QM_AVX2_END): every definition is then compiled for its path
// alone. Each primitive runs, per lane, exactly the IEEE operations of its scalar counterpart in
// numeric.h (GCC vector arithmetic is element-wise; the build never contracts), and hands a lane to
// the scalar code itself wherever the scalar code would take its rare exact path.
//
// Needs synth/numeric.h and <immintrin.h> included before (outside any path namespace).

#ifndef LANES
#error "define LANES (4 or 8) before including synth/lanes.h"
#endif

typedef float VF __attribute__((vector_size(4 * LANES)));
typedef std::uint32_t VU __attribute__((vector_size(4 * LANES)));
typedef std::int32_t VI __attribute__((vector_size(4 * LANES))); // comparison results: -1 true, 0 false
// Half a VF's lanes, and those lanes as doubles: one native register each, so that the double
// arithmetic of the mixed-precision primitives stays in registers.
typedef float VFH __attribute__((vector_size(2 * LANES)));
typedef std::int32_t VIH __attribute__((vector_size(2 * LANES)));
typedef double VDH __attribute__((vector_size(4 * LANES)));

[[gnu::always_inline]] inline VF load_vf(const float *p) {
    VF v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
[[gnu::always_inline]] inline void store_vf(float *p, VF v) {
    __builtin_memcpy(p, &v, sizeof v);
}

// 0, 1, ..., LANES - 1.
[[gnu::always_inline]] inline VU lane_ramp() {
    VU r = {};
    for (int l = 0; l < LANES; ++l) r[l] = static_cast<std::uint32_t>(l);
    return r;
}

// The phases of LANES consecutive samples starting at `phase`, wrapping like the scalar phase.
[[gnu::always_inline]] inline VU phase_lanes(std::uint32_t phase, std::uint32_t inc) {
    return phase + lane_ramp() * inc;
}

[[gnu::always_inline]] inline bool any_lane(VI m) {
#if LANES == 8
    return _mm256_movemask_ps(reinterpret_cast<__m256>(m)) != 0;
#else
    return _mm_movemask_ps(reinterpret_cast<__m128>(m)) != 0;
#endif
}

[[gnu::always_inline]] inline VFH low_half(VF x) {
#if LANES == 8
    return __builtin_shufflevector(x, x, 0, 1, 2, 3);
#else
    return __builtin_shufflevector(x, x, 0, 1);
#endif
}
[[gnu::always_inline]] inline VFH high_half(VF x) {
#if LANES == 8
    return __builtin_shufflevector(x, x, 4, 5, 6, 7);
#else
    return __builtin_shufflevector(x, x, 2, 3);
#endif
}
// A half's floats as doubles (exact).
[[gnu::always_inline]] inline VDH widen(VFH x) {
#if LANES == 8
    return reinterpret_cast<VDH>(_mm256_cvtps_pd(reinterpret_cast<__m128>(x))); // one instruction
#else
    return __builtin_convertvector(x, VDH);
#endif
}
[[gnu::always_inline]] inline VF join_halves(VFH lo, VFH hi) {
#if LANES == 8
    return __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
#else
    return __builtin_shufflevector(lo, hi, 0, 1, 2, 3);
#endif
}
// A vector's low and high halves as doubles (exact), and two halves of doubles rounded back to floats
// in one vector: the conversions straight from and into the full register, since converting a
// separated half moves each float on its own on four lanes.
[[gnu::always_inline]] inline VDH widen_low(VF x) {
#if LANES == 8
    return reinterpret_cast<VDH>(_mm256_cvtps_pd(_mm256_castps256_ps128(reinterpret_cast<__m256>(x))));
#else
    return reinterpret_cast<VDH>(_mm_cvtps_pd(reinterpret_cast<__m128>(x)));
#endif
}
[[gnu::always_inline]] inline VDH widen_high(VF x) {
#if LANES == 8
    return reinterpret_cast<VDH>(_mm256_cvtps_pd(_mm256_extractf128_ps(reinterpret_cast<__m256>(x), 1)));
#else
    const __m128 v = reinterpret_cast<__m128>(x);
    return reinterpret_cast<VDH>(_mm_cvtps_pd(_mm_movehl_ps(v, v)));
#endif
}
[[gnu::always_inline]] inline VF narrow_join(VDH lo, VDH hi) {
#if LANES == 8
    const __m128 l = _mm256_cvtpd_ps(reinterpret_cast<__m256d>(lo));
    return reinterpret_cast<VF>(
        _mm256_insertf128_ps(_mm256_castps128_ps256(l), _mm256_cvtpd_ps(reinterpret_cast<__m256d>(hi)), 1));
#else
    return reinterpret_cast<VF>(_mm_movelh_ps(_mm_cvtpd_ps(reinterpret_cast<__m128d>(lo)),
                                              _mm_cvtpd_ps(reinterpret_cast<__m128d>(hi))));
#endif
}

// Samples move between rows (one lane's consecutive samples) and lanes (one sample of every lane) in
// blocks of LANES x LANES. On eight lanes each half of a block row is loaded or stored on its own,
// which leaves only four-by-four transposes within the 128-bit halves: two thirds of the shuffles of a
// full eight-by-eight transpose, and the shuffles are what bounds the light units' vector loops.

// Within each 128-bit half (the whole vector on four lanes): r[k] holds four consecutive samples of
// lane k of the half; afterwards r[s] holds sample s of the half's four lanes. Its own inverse.
[[gnu::always_inline]] inline void transpose_quarters(VF *r) {
#if LANES == 8
    const VF a0 = __builtin_shufflevector(r[0], r[1], 0, 8, 1, 9, 4, 12, 5, 13);
    const VF a1 = __builtin_shufflevector(r[0], r[1], 2, 10, 3, 11, 6, 14, 7, 15);
    const VF a2 = __builtin_shufflevector(r[2], r[3], 0, 8, 1, 9, 4, 12, 5, 13);
    const VF a3 = __builtin_shufflevector(r[2], r[3], 2, 10, 3, 11, 6, 14, 7, 15);
    r[0] = __builtin_shufflevector(a0, a2, 0, 1, 8, 9, 4, 5, 12, 13);
    r[1] = __builtin_shufflevector(a0, a2, 2, 3, 10, 11, 6, 7, 14, 15);
    r[2] = __builtin_shufflevector(a1, a3, 0, 1, 8, 9, 4, 5, 12, 13);
    r[3] = __builtin_shufflevector(a1, a3, 2, 3, 10, 11, 6, 7, 14, 15);
#else
    const VF a0 = __builtin_shufflevector(r[0], r[1], 0, 4, 1, 5);
    const VF a1 = __builtin_shufflevector(r[0], r[1], 2, 6, 3, 7);
    const VF a2 = __builtin_shufflevector(r[2], r[3], 0, 4, 1, 5);
    const VF a3 = __builtin_shufflevector(r[2], r[3], 2, 6, 3, 7);
    r[0] = __builtin_shufflevector(a0, a2, 0, 1, 4, 5);
    r[1] = __builtin_shufflevector(a0, a2, 2, 3, 6, 7);
    r[2] = __builtin_shufflevector(a1, a3, 0, 1, 4, 5);
    r[3] = __builtin_shufflevector(a1, a3, 2, 3, 6, 7);
#endif
}

#if LANES == 8
[[gnu::always_inline]] inline VFH load_vfh(const float *p) {
    VFH v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
[[gnu::always_inline]] inline void store_vfh(float *p, VFH v) {
    __builtin_memcpy(p, &v, sizeof v);
}
#endif

// Samples from..from+m of every lane's row into x[0..m) (one vector per sample).
[[gnu::always_inline]] inline void rows_to_lanes(const float *const *rows, int from, int m, VF *x) {
    int s = 0;
    for (; s + LANES <= m; s += LANES) {
#if LANES == 8
        // x[s + k] and x[s + 4 + k]: samples 0..3 and 4..7 of lane k in the low half, of lane k + 4 in
        // the high half.
        for (int k = 0; k < 4; ++k) {
            const float *lo = rows[k] + from + s, *hi = rows[k + 4] + from + s;
            x[s + k] = join_halves(load_vfh(lo), load_vfh(hi));
            x[s + 4 + k] = join_halves(load_vfh(lo + 4), load_vfh(hi + 4));
        }
        transpose_quarters(x + s);
        transpose_quarters(x + s + 4);
#else
        for (int l = 0; l < 4; ++l) x[s + l] = load_vf(rows[l] + from + s);
        transpose_quarters(x + s);
#endif
    }
    for (; s < m; ++s)
        for (int l = 0; l < LANES; ++l) x[s][l] = rows[l][from + s];
}

// The reverse, for the first `real` lanes only (the others are padding).
[[gnu::always_inline]] inline void lanes_to_rows(VF *x, int from, int m, float *const *rows, int real) {
    int s = 0;
    for (; s + LANES <= m; s += LANES) {
#if LANES == 8
        transpose_quarters(x + s);
        transpose_quarters(x + s + 4);
        for (int k = 0; k < 4 && k < real; ++k) {
            store_vfh(rows[k] + from + s, low_half(x[s + k]));
            store_vfh(rows[k] + from + s + 4, low_half(x[s + 4 + k]));
        }
        for (int k = 0; k < 4 && k + 4 < real; ++k) {
            store_vfh(rows[k + 4] + from + s, high_half(x[s + k]));
            store_vfh(rows[k + 4] + from + s + 4, high_half(x[s + 4 + k]));
        }
#else
        transpose_quarters(x + s);
        for (int l = 0; l < real; ++l) store_vf(rows[l] + from + s, x[s + l]);
#endif
    }
    for (; s < m; ++s)
        for (int l = 0; l < real; ++l) rows[l][from + s] = x[s][l];
}

// Lanes of a half whose double could lie exactly halfway between two floats (numeric.h's
// maybe_float_midpoint: the low 28 significand bits clear), marked in the low word of each double.
[[gnu::always_inline]] inline VI midpoint_words(VDH d) {
    VI low_bits = {},
       zero_low = {}; // the low words keep 28 bits and must be 0; the high words can never match
    for (int l = 0; l < LANES; ++l) {
        low_bits[l] = (l & 1) == 0 ? 0x0FFFFFFF : 0;
        zero_low[l] = (l & 1) == 0 ? 0 : 1;
    }
    return (reinterpret_cast<VI>(d) & low_bits) == zero_low;
}

// phase_to_unit and phase_to_one_two per lane.
[[gnu::always_inline]] inline VF phase_to_unit_v(VU u) {
    return reinterpret_cast<VF>(0x3F800000u | (u >> 9)) - 1.0f;
}
[[gnu::always_inline]] inline VF phase_to_one_two_v(VU u) {
    return reinterpret_cast<VF>(0x3F800000u | (u >> 9));
}

// float_to_int32 per lane: nearest, ties to even, out of range and NaN giving INT32_MIN, which is what
// the conversion instruction gives in the synthesizer's numeric environment (round to nearest).
[[gnu::always_inline]] inline VI float_to_int32_v(VF x) {
#if LANES == 8
    return reinterpret_cast<VI>(_mm256_cvtps_epi32(reinterpret_cast<__m256>(x)));
#else
    return reinterpret_cast<VI>(_mm_cvtps_epi32(reinterpret_cast<__m128>(x)));
#endif
}

// mul_float_double and add_float_double per lane: the double result rounded once, or, when any lane
// could be a float midpoint, the scalar primitive on every lane (it takes its exact path where needed).
[[gnu::always_inline]] inline VF mul_float_double_v(VF x, double c) {
    const VDH lo = widen_low(x) * c;
    const VDH hi = widen_high(x) * c;
    if (__builtin_expect(any_lane(midpoint_words(lo) | midpoint_words(hi)), 0)) {
        VF r = {};
        for (int l = 0; l < LANES; ++l) r[l] = mul_float_double(x[l], c);
        return r;
    }
    return narrow_join(lo, hi);
}
[[gnu::always_inline]] inline VF add_float_double_v(VF x, double c) {
    const VDH lo = widen_low(x) + c;
    const VDH hi = widen_high(x) + c;
    if (__builtin_expect(any_lane(midpoint_words(lo) | midpoint_words(hi)), 0)) {
        VF r = {};
        for (int l = 0; l < LANES; ++l) r[l] = add_float_double(x[l], c);
        return r;
    }
    return narrow_join(lo, hi);
}

// sine_poly per lane.
[[gnu::always_inline]] inline VF sine_poly_v(VF t) {
    using namespace numeric_detail;
    const VF t2 = t * t;
    const VF a = mul_float_double_v(t2, SINE_A7);
    const VF b = add_float_double_v(a, SINE_A5);
    const VF c = add_float_double_v(t2 * b, SINE_A3);
    const VF d = 1.0f + t2 * c;
    return t * d;
}

// x + (hi + lo) rounded to float, for |x| <= |hi|: the float sum, plus its rounding error (exact, as
// |x| <= |hi|) and lo added before the last rounding.
[[gnu::always_inline]] inline VF add_split_v(VF x, float hi, float lo) {
    const VF s = x + hi;
    const VF error = x - (s - hi);
    return s + (error + lo);
}

// sine_poly per lane for the sine oscillator's arguments only: t = PI_F * y - THREE_HALF_PI_F with y
// one of the 2^23 floats in [1, 2). The product with A7 converts its double without the midpoint
// check, and the two sums with A5 and A3 run in float with each constant split into two floats
// (the sums stay below the constants in size); for every argument of that set this gives sine_poly's
// result, which the oscillator tests show by rendering all of them on every path against the scalar
// definition.
[[gnu::always_inline]] inline VF sine_poly_oscillator_v(VF t) {
    using namespace numeric_detail;
    constexpr float A5_HI = static_cast<float>(SINE_A5), A5_LO = static_cast<float>(SINE_A5 - A5_HI);
    constexpr float A3_HI = static_cast<float>(SINE_A3), A3_LO = static_cast<float>(SINE_A3 - A3_HI);
    const VF t2 = t * t;
    const VF a = narrow_join(widen_low(t2) * SINE_A7, widen_high(t2) * SINE_A7);
    const VF b = add_split_v(a, A5_HI, A5_LO);
    const VF c = add_split_v(t2 * b, A3_HI, A3_LO);
    const VF d = 1.0f + t2 * c;
    return t * d;
}

// std::fmod(x, TWO_PI_F) per lane, exact like fmod. In double, while |x| < 2^26: x and every multiple
// k * 2pi of at most 24 + 24 bits are multiples of 2^-21 (2pi's last bit) once |x| >= 4, so a
// nonzero x - k * 2pi is at least 2^-21, a relative 2^-47 of x: the double quotient, rounded at
// 2^-53, truncates to the exact whole quotient q, and x - q * 2pi is exact (below 2pi, a multiple
// of 2^-21, or x itself when q is 0). A zero remainder takes x's sign, as fmod's does. Larger,
// infinite and NaN lanes take std::fmod itself.
[[gnu::always_inline]] inline VFH remainder_two_pi_half(VFH x) {
    constexpr double Y = TWO_PI_F;
    const VDH xd = widen(x);
    const VDH q = __builtin_convertvector(__builtin_convertvector(xd / Y, VIH), VDH); // truncated, < 2^24
    return __builtin_convertvector(xd - q * Y, VFH); // exact: the remainder of two floats is a float
}
[[gnu::always_inline]] inline VF fmod_two_pi_v(VF x) {
    VF f = join_halves(remainder_two_pi_half(low_half(x)), remainder_two_pi_half(high_half(x)));
    const VI sign = reinterpret_cast<VI>(x) & static_cast<std::int32_t>(0x80000000u);
    f = f == 0.0f ? reinterpret_cast<VF>(sign) : f;
    const VI inside = (x < 0x1p26f) & (x > -0x1p26f); // false on NaN
    if (any_lane(~inside))
        for (int l = 0; l < LANES; ++l)
            if (!inside[l]) f[l] = std::fmod(x[l], TWO_PI_F);
    return f;
}

// fast_sin per lane.
[[gnu::always_inline]] inline VF fast_sin_v(VF x) {
    const VF r = fmod_two_pi_v(x);
    const VF t = r > THREE_HALF_PI_F ? r - TWO_PI_F : (r > HALF_PI_F ? PI_F - r : r);
    return sine_poly_v(t);
}
