// The distortion's vector loops, LANES samples per step with exactly the scalar loops' operations
// per sample (dist.cpp is the definition). Each returns the samples it rendered, whole steps only;
// the scalar loop finishes. Included by dist.cpp once per path through synth/lanes_paths.h.

// The overdrive works on groups of four samples: four floats in one register and their doubles in
// one (AVX2) or two (SSE) registers, so that no float ever moves between register halves. Each lane
// takes its own arctangent form through the same instructions: the per-lane selects pick the double
// constants, and every double result is the scalar code's own double (a product or sum that is
// exact in one of the forms, such as a2 * 1 or a2 * u, gives the same double as the scalar step).
// Where the scalar code would take a mixed operation's exact path (a possible float midpoint) the
// group is rendered by the scalar arctangent instead; zero squares are spared that check, their
// products being exact zeros that convert as the exact path rounds them.
typedef float F4 __attribute__((vector_size(16)));
typedef std::int32_t I4 __attribute__((vector_size(16)));
typedef std::uint32_t U4 __attribute__((vector_size(16)));
typedef double D2 __attribute__((vector_size(16)));
typedef std::int64_t L2 __attribute__((vector_size(16)));

#if LANES == 8
typedef double D4 __attribute__((vector_size(32)));
typedef std::int64_t L4 __attribute__((vector_size(32)));
typedef std::int32_t W8 __attribute__((vector_size(32)));
struct Doubles4 { // a group's four doubles
    D4 v;
};
struct Mask4 { // per double: -1 true, 0 false
    L4 v;
};
typedef W8 MidFlags; // midpoint marks, in the low word of each double

[[gnu::always_inline]] inline Doubles4 widen4(F4 x) {
    return {reinterpret_cast<D4>(_mm256_cvtps_pd(reinterpret_cast<__m128>(x)))};
}
[[gnu::always_inline]] inline F4 narrow4(Doubles4 d) {
    return reinterpret_cast<F4>(_mm256_cvtpd_ps(reinterpret_cast<__m256d>(d.v)));
}
[[gnu::always_inline]] inline Mask4 less4(Doubles4 d, double c) {
    return {d.v < c};
}
[[gnu::always_inline]] inline Mask4 not_zero4(Doubles4 d) {
    return {d.v != 0.0};
}
[[gnu::always_inline]] inline Doubles4 select4(Mask4 m, Doubles4 a, Doubles4 b) {
    return {m.v ? a.v : b.v};
}
[[gnu::always_inline]] inline Doubles4 mul4(Doubles4 d, double c) {
    return {d.v * c};
}
[[gnu::always_inline]] inline Doubles4 add4(Doubles4 d, double c) {
    return {d.v + c};
}
[[gnu::always_inline]] inline Doubles4 add4(Doubles4 d, Doubles4 c) {
    return {d.v + c.v};
}
[[gnu::always_inline]] inline MidFlags midpoints4(Doubles4 d) {
    return midpoint_words(d.v);
}
[[gnu::always_inline]] inline MidFlags midpoints4(Doubles4 d, Mask4 where) {
    return midpoint_words(d.v) & reinterpret_cast<W8>(where.v);
}
[[gnu::always_inline]] inline bool any_midpoint(MidFlags f) {
    return _mm256_movemask_ps(reinterpret_cast<__m256>(f)) != 0;
}
#else
struct Doubles4 { // a group's four doubles: lanes 0-1 and 2-3
    D2 lo, hi;
};
struct Mask4 {
    L2 lo, hi;
};
typedef I4 MidFlags; // both halves' midpoint marks, ORed, in the low word of each double

[[gnu::always_inline]] inline Doubles4 widen4(F4 x) {
    const __m128 v = reinterpret_cast<__m128>(x);
    return {reinterpret_cast<D2>(_mm_cvtps_pd(v)), reinterpret_cast<D2>(_mm_cvtps_pd(_mm_movehl_ps(v, v)))};
}
[[gnu::always_inline]] inline F4 narrow4(Doubles4 d) {
    return reinterpret_cast<F4>(_mm_movelh_ps(_mm_cvtpd_ps(reinterpret_cast<__m128d>(d.lo)),
                                              _mm_cvtpd_ps(reinterpret_cast<__m128d>(d.hi))));
}
[[gnu::always_inline]] inline Mask4 less4(Doubles4 d, double c) {
    return {d.lo < c, d.hi < c};
}
[[gnu::always_inline]] inline Mask4 not_zero4(Doubles4 d) {
    return {d.lo != 0.0, d.hi != 0.0};
}
[[gnu::always_inline]] inline Doubles4 select4(Mask4 m, Doubles4 a, Doubles4 b) {
    return {m.lo ? a.lo : b.lo, m.hi ? a.hi : b.hi};
}
[[gnu::always_inline]] inline Doubles4 mul4(Doubles4 d, double c) {
    return {d.lo * c, d.hi * c};
}
[[gnu::always_inline]] inline Doubles4 add4(Doubles4 d, double c) {
    return {d.lo + c, d.hi + c};
}
[[gnu::always_inline]] inline Doubles4 add4(Doubles4 d, Doubles4 c) {
    return {d.lo + c.lo, d.hi + c.hi};
}
[[gnu::always_inline]] inline MidFlags midpoints4(Doubles4 d) {
    return midpoint_words(d.lo) | midpoint_words(d.hi);
}
[[gnu::always_inline]] inline MidFlags midpoints4(Doubles4 d, Mask4 where) {
    return (midpoint_words(d.lo) & reinterpret_cast<I4>(where.lo)) |
           (midpoint_words(d.hi) & reinterpret_cast<I4>(where.hi));
}
[[gnu::always_inline]] inline bool any_midpoint(MidFlags f) {
    return _mm_movemask_ps(reinterpret_cast<__m128>(f)) != 0;
}
#endif

// fast_atan for four lanes whose magnitudes a are all below 1 (the small form), from a * a and its
// double sq; false where a lane needs the scalar code's exact path.
[[gnu::always_inline]] inline bool atan_small(F4 s, F4 a, F4 a2, Doubles4 sq, F4 *r) {
    using namespace numeric_detail;
    const Doubles4 n1_d = mul4(sq, ATAN_SMALL_NUM);
    const Doubles4 u_d = mul4(sq, ATAN_DEN_A0);
    const Doubles4 v_d = add4(widen4(narrow4(u_d)), ATAN_DEN_A2);
    const Mask4 live = not_zero4(sq);
    const MidFlags mid = midpoints4(n1_d, live) | midpoints4(u_d, live) | midpoints4(v_d);
    const F4 num = a * (1.0f + narrow4(n1_d));
    const F4 den = a2 * narrow4(v_d) + 1.0f;
    *r = s * num / den;
    return !any_midpoint(mid);
}

// The same for four lanes whose magnitudes are all 1 or more, infinite or NaN (the large form).
[[gnu::always_inline]] inline bool atan_large(F4 s, F4 a, F4 a2, Doubles4 sq, F4 *r) {
    using namespace numeric_detail;
    const Doubles4 n1_d = add4(sq, ATAN_LARGE_NUM);
    const Doubles4 u_d = add4(sq, ATAN_DEN_A2);
    const F4 num = a * narrow4(n1_d);
    const Doubles4 d_d = add4(widen4(a2 * narrow4(u_d)), ATAN_DEN_A0);
    const F4 q = num / narrow4(d_d);
    const Doubles4 tail_d = add4(widen4(-q), HALF_PI_DOUBLE);
    const MidFlags mid = midpoints4(n1_d) | midpoints4(u_d) | midpoints4(d_d) | midpoints4(tail_d);
    *r = s * narrow4(tail_d);
    return !any_midpoint(mid);
}

// Four lanes of both kinds, each taking its own form through the same instructions: per-lane
// selects pick the double constants, and every double is the scalar step's own (a2 * 1, u * 1 and
// d * 1 + 0 are exact). small marks the lanes below 1.
[[gnu::always_inline]] inline bool atan_mixed(F4 s, F4 a, F4 a2, Doubles4 sq, I4 small, F4 *r) {
    using namespace numeric_detail;
    const Mask4 small_d = less4(sq, 1.0); // the same lanes: a2 < 1 exactly when a < 1, false on NaN
    // small: a2 * SMALL_NUM and a2 * DEN_A0; large: a2 + LARGE_NUM and a2 + DEN_A2.
    const Doubles4 n1_d = select4(small_d, mul4(sq, ATAN_SMALL_NUM), add4(sq, ATAN_LARGE_NUM));
    const Doubles4 u_d = select4(small_d, mul4(sq, ATAN_DEN_A0), add4(sq, ATAN_DEN_A2));
    const Mask4 live = not_zero4(sq);
    MidFlags mid = midpoints4(n1_d, live) | midpoints4(u_d, live);
    const F4 one = F4{} + 1.0f;
    const F4 small_one = reinterpret_cast<F4>(small & reinterpret_cast<I4>(one)); // 1 small, 0 large
    // Small lanes add 1; large lanes add 0 to a positive (or NaN) value, which keeps it.
    const F4 num = a * (narrow4(n1_d) + small_one);
    // small: u + DEN_A2, then a2 * that + 1; large: a2 * u + DEN_A0, the denominator itself. The
    // square is below 1 exactly in the small lanes (NaN lanes fail the midpoint check below).
    const F4 a2_large =
        reinterpret_cast<F4>(_mm_max_ps(reinterpret_cast<__m128>(a2), reinterpret_cast<__m128>(one)));
    const F4 a2_small =
        reinterpret_cast<F4>(_mm_min_ps(reinterpret_cast<__m128>(a2), reinterpret_cast<__m128>(one)));
    const Doubles4 den_add = select4(small_d, add4(Doubles4{}, ATAN_DEN_A2), add4(Doubles4{}, ATAN_DEN_A0));
    const Doubles4 d_d = add4(widen4(a2_large * narrow4(u_d)), den_add);
    mid |= midpoints4(d_d);
    const F4 den = a2_small * narrow4(d_d) + small_one;
    const F4 s_small = small ? s : one;
    const F4 q = (s_small * num) / den;
    const Doubles4 tail_d = add4(widen4(-q), HALF_PI_DOUBLE); // the large form's pi/2 - q
    mid |= midpoints4(tail_d);
    *r = small ? q : s * narrow4(tail_d);
    return !any_midpoint(mid);
}

// fast_atan(v) * scale for four lanes, or false where a lane needs the scalar code's exact path.
[[gnu::always_inline]] inline bool overdrive_group(F4 v, float scale, F4 *out) {
    const U4 bits = reinterpret_cast<U4>(v);
    const F4 s = (bits & 0x80000000u) != 0 ? F4{} - 1.0f : F4{} + 1.0f;
    const F4 a = reinterpret_cast<F4>(bits & 0x7FFFFFFFu);
    const F4 a2 = a * a;
    const I4 small = a < 1.0f; // the small form below 1 (false on NaN, as the exponent test)
    const Doubles4 sq = widen4(a2);
    F4 r;
    bool done;
    switch (_mm_movemask_ps(reinterpret_cast<__m128>(small))) {
    case 0:
        done = atan_large(s, a, a2, sq, &r);
        break;
    case 15:
        done = atan_small(s, a, a2, sq, &r);
        break;
    default:
        done = atan_mixed(s, a, a2, sq, small, &r);
        break;
    }
    *out = r * scale;
    return done;
}

int overdrive_lanes(float gain, float bias, float scale, const float *in, float *out, int count) {
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        F4 v;
        __builtin_memcpy(&v, in + i, sizeof v);
        v = v * gain + bias;
        F4 r;
        if (!overdrive_group(v, scale, &r))
            for (int l = 0; l < 4; ++l) r[l] = fast_atan(v[l]) * scale;
        __builtin_memcpy(out + i, &r, sizeof r);
    }
    return i;
}

// The clip: both limits as selects, NaN passing through as in the scalar comparisons.
int clip_lanes(float gain, float bias, float scale, const float *in, float *out, int count) {
    const VF one = VF{} + 1.0f;
    const VF minus_one = VF{} - 1.0f;
    int i = 0;
    for (; i + LANES <= count; i += LANES) {
        VF v = load_vf(in + i) * gain + bias;
        v = v > 1.0f ? one : v;
        v = v < -1.0f ? minus_one : v;
        store_vf(out + i, v * scale);
    }
    return i;
}

// The bit crusher: the conversion, the wrapping product, the clamps and the mask per lane.
int bit_crush_lanes(float pre, std::uint32_t mul, std::int32_t mask, const float *in, float *out, int count) {
    const VI high = VI{} + 32767;
    const VI low = VI{} - 32767;
    int i = 0;
    for (; i + LANES <= count; i += LANES) {
        const VU q = reinterpret_cast<VU>(float_to_int32_v(load_vf(in + i) * pre));
        VI j = reinterpret_cast<VI>(q * mul); // two's-complement product, wraps
        j = j >= 32767 ? high : j;
        j = j <= -32767 ? low : j;
        j ^= mask;
        store_vf(out + i, __builtin_convertvector(j, VF) * CRUSH_OUT_SCALE);
    }
    return i;
}
