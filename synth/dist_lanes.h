// The distortion's vector loops with exactly the scalar loops' operations per sample (dist.cpp is
// the definition): LANES samples per step, the overdrive four or eight. Each returns the samples it
// rendered, whole steps only; the scalar loop finishes. Included by dist.cpp once per path through
// synth/lanes_paths.h.

// The overdrive works on groups of four samples: four floats in one register and their doubles in
// one (AVX2) or two (SSE) registers, so that no float moves between register halves. A group whose
// lanes all take the same arctangent form runs that form alone; a mixed group takes each lane's
// form through the same instructions, per-lane selects picking the constants. Every double is the
// scalar code's own, so converting it gives the scalar result, except where the scalar code would
// take a mixed operation's exact path (a possible float midpoint): that group is rendered by the
// scalar arctangent instead. Zero squares enter the products as a tiny stand-in, whose products
// narrow as the zero's do without looking like midpoints.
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
// The doubles rounded to floats and widened back.
[[gnu::always_inline]] inline Doubles4 round_to_float4(Doubles4 d) {
    return widen4(narrow4(d));
}
[[gnu::always_inline]] inline Mask4 less4(Doubles4 d, double c) {
    return {d.v < c};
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
[[gnu::always_inline]] inline int midpoint_bits(MidFlags f) { // nonzero when any double is marked
    return _mm256_movemask_ps(reinterpret_cast<__m256>(f));
}
// The low 28 significand bits of each double, zero in the high words.
[[gnu::always_inline]] inline W8 low_bits4(Doubles4 d) {
    const W8 low = {0x0FFFFFFF, 0, 0x0FFFFFFF, 0, 0x0FFFFFFF, 0, 0x0FFFFFFF, 0};
    return reinterpret_cast<W8>(d.v) & low;
}
// Any double of a, b, c (d) that could be a float midpoint, as midpoints4 marks them: the smallest
// of the low bits is zero exactly where one is, which takes one comparison instead of one per vector.
[[gnu::always_inline]] inline MidFlags midpoints_of(W8 m) {
    const W8 zero_low = {0, 1, 0, 1, 0, 1, 0, 1}; // the high words are 0 and never match
    return m == zero_low;
}
[[gnu::always_inline]] inline W8 min_words(W8 a, W8 b) {
    return reinterpret_cast<W8>(_mm256_min_epu32(reinterpret_cast<__m256i>(a), reinterpret_cast<__m256i>(b)));
}
[[gnu::always_inline]] inline MidFlags midpoints4(Doubles4 a, Doubles4 b, Doubles4 c) {
    return midpoints_of(min_words(min_words(low_bits4(a), low_bits4(b)), low_bits4(c)));
}
[[gnu::always_inline]] inline MidFlags midpoints4(Doubles4 a, Doubles4 b, Doubles4 c, Doubles4 d) {
    return midpoints_of(
        min_words(min_words(low_bits4(a), low_bits4(b)), min_words(low_bits4(c), low_bits4(d))));
}
[[gnu::always_inline]] inline Doubles4 max4(double c, Doubles4 d) { // c where d is below it; NaN stays
    return {reinterpret_cast<D4>(_mm256_max_pd(_mm256_set1_pd(c), reinterpret_cast<__m256d>(d.v)))};
}
#else
struct Doubles4 { // a group's four doubles: lanes 0-1 and 2-3
    D2 lo, hi;
};
struct Mask4 {
    L2 lo, hi;
};
typedef I4 MidFlags; // midpoint marks, one word per double

[[gnu::always_inline]] inline Doubles4 widen4(F4 x) {
    const __m128 v = reinterpret_cast<__m128>(x);
    return {reinterpret_cast<D2>(_mm_cvtps_pd(v)), reinterpret_cast<D2>(_mm_cvtps_pd(_mm_movehl_ps(v, v)))};
}
[[gnu::always_inline]] inline F4 narrow4(Doubles4 d) {
    return reinterpret_cast<F4>(_mm_movelh_ps(_mm_cvtpd_ps(reinterpret_cast<__m128d>(d.lo)),
                                              _mm_cvtpd_ps(reinterpret_cast<__m128d>(d.hi))));
}
// The doubles rounded to floats and widened back, each half in its own register: no float moves
// between the halves on the way.
[[gnu::always_inline]] inline Doubles4 round_to_float4(Doubles4 d) {
    return {reinterpret_cast<D2>(_mm_cvtps_pd(_mm_cvtpd_ps(reinterpret_cast<__m128d>(d.lo)))),
            reinterpret_cast<D2>(_mm_cvtps_pd(_mm_cvtpd_ps(reinterpret_cast<__m128d>(d.hi))))};
}
[[gnu::always_inline]] inline Mask4 less4(Doubles4 d, double c) {
    return {d.lo < c, d.hi < c};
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
// The low words of the four doubles gathered into one register first, so that one mask and one
// comparison test all four.
[[gnu::always_inline]] inline MidFlags midpoints4(Doubles4 d) {
    const I4 low = reinterpret_cast<I4>(_mm_shuffle_ps(
        reinterpret_cast<__m128>(d.lo), reinterpret_cast<__m128>(d.hi), _MM_SHUFFLE(2, 0, 2, 0)));
    return (low & 0x0FFFFFFF) == 0;
}
[[gnu::always_inline]] inline int midpoint_bits(MidFlags f) { // nonzero when any double is marked
    return _mm_movemask_ps(reinterpret_cast<__m128>(f));
}
[[gnu::always_inline]] inline MidFlags midpoints4(Doubles4 a, Doubles4 b, Doubles4 c) {
    return midpoints4(a) | midpoints4(b) | midpoints4(c);
}
[[gnu::always_inline]] inline MidFlags midpoints4(Doubles4 a, Doubles4 b, Doubles4 c, Doubles4 d) {
    return midpoints4(a) | midpoints4(b) | midpoints4(c) | midpoints4(d);
}
[[gnu::always_inline]] inline Doubles4 max4(double c, Doubles4 d) { // c where d is below it; NaN stays
    const __m128d v = _mm_set1_pd(c);
    return {reinterpret_cast<D2>(_mm_max_pd(v, reinterpret_cast<__m128d>(d.lo))),
            reinterpret_cast<D2>(_mm_max_pd(v, reinterpret_cast<__m128d>(d.hi)))};
}
#endif

// Stands in for a zero square in the small form's products (a below about 2^-75): its products, like
// the zero's, narrow to +0, so every later step is the same, but they are no float midpoints, while
// the zero's products would look like one and send the step to the scalar code. The square of a
// nonzero float is at least 2^-149, far above it.
constexpr double ZERO_SQUARE_STAND_IN = 0x1.5555555555555p-1000;

// A group's arctangent inputs: the input v, the square a2 of its magnitude a (v * v is a * a
// exactly) and that square's double. The scalar code's s * num / den and s * tail (s = +-1) flip
// only the sign, so the lanes flip the sign bit instead: (-num) / den is -(num / den) exactly, and
// -x is x with its sign bit flipped. The small form needs neither: v * (1 + n) is already s times
// a * (1 + n) exactly.
struct AtanGroup {
    F4 v, a2;
    Doubles4 sq;
    I4 small;  // the lanes below 1, which take the small form (false on NaN, as the exponent test)
    int forms; // small as four bits: 0 all large, 15 all small
};

[[gnu::always_inline]] inline F4 magnitude(F4 v) {
    return reinterpret_cast<F4>(reinterpret_cast<U4>(v) & 0x7FFFFFFFu);
}
[[gnu::always_inline]] inline U4 sign_bits(F4 v) {
    return reinterpret_cast<U4>(v) & 0x80000000u;
}
[[gnu::always_inline]] inline F4 with_sign(F4 x, U4 sign) {
    return reinterpret_cast<F4>(reinterpret_cast<U4>(x) ^ sign);
}

[[gnu::always_inline]] inline AtanGroup atan_group(F4 v) {
    AtanGroup g;
    g.v = v;
    g.a2 = v * v;
    g.sq = widen4(g.a2);
    g.small = g.a2 < 1.0f; // the same lanes as a < 1: below 1 a square rounds to below 1
    g.forms = _mm_movemask_ps(reinterpret_cast<__m128>(g.small));
    return g;
}

// fast_atan for a group whose lanes are all below 1 (the small form); nonzero where a lane needs
// the scalar code's exact path (a few squares meet a midpoint, such as 0x1.7d784p-2, the square of
// 0.6103515625).
[[gnu::always_inline]] inline int atan_small(const AtanGroup &g, F4 *r) {
    using namespace numeric_detail;
    const Doubles4 sq = max4(ZERO_SQUARE_STAND_IN, g.sq);
    const Doubles4 n1_d = mul4(sq, ATAN_SMALL_NUM);
    const Doubles4 u_d = mul4(sq, ATAN_DEN_A0);
    const Doubles4 v_d = add4(round_to_float4(u_d), ATAN_DEN_A2);
    const F4 num = g.v * (1.0f + narrow4(n1_d)); // signed, as s * num
    const F4 den = g.a2 * narrow4(v_d) + 1.0f;
    *r = num / den;
    return midpoint_bits(midpoints4(n1_d, u_d, v_d));
}

// The same for a group whose lanes are all 1 or more, infinite or NaN (the large form). Below
// LARGE_CHECKED, a sum of a float of 1 or more and a constant below 1 has low bits that only the
// constant and the sum's exponent decide, and for these constants they are never a midpoint's below
// 2^49 (checked in the tests): a2 + LARGE_NUM, a2 + DEN_A2 and a2 * u + DEN_A0 stay below that
// while a < 2^12. Larger, infinite and NaN lanes take the scalar code, as does a midpoint of the
// last sum, pi/2 - q, which depends on q's low bits.
constexpr float LARGE_CHECKED = 4096.0f;

[[gnu::always_inline]] inline int atan_large(const AtanGroup &g, F4 *r) {
    using namespace numeric_detail;
    const F4 a = magnitude(g.v);
    const Doubles4 n1_d = add4(g.sq, ATAN_LARGE_NUM);
    const Doubles4 u_d = add4(g.sq, ATAN_DEN_A2);
    const F4 num = a * narrow4(n1_d);
    const Doubles4 d_d = add4(widen4(g.a2 * narrow4(u_d)), ATAN_DEN_A0);
    const F4 q = num / narrow4(d_d);
    const Doubles4 tail_d = add4(widen4(-q), HALF_PI_DOUBLE);
    *r = with_sign(narrow4(tail_d), sign_bits(g.v));
    const I4 outside = ~(a < LARGE_CHECKED); // true on NaN
    return midpoint_bits(midpoints4(tail_d)) | _mm_movemask_ps(reinterpret_cast<__m128>(outside));
}

// A group of both kinds, each lane taking its own form through the same instructions: per-lane
// selects pick the double constants, and every double is the scalar step's own (a2 * 1, u * 1 and
// d * 1 + 0 are exact).
[[gnu::always_inline]] inline int atan_mixed(const AtanGroup &g, F4 *r) {
    using namespace numeric_detail;
    const Mask4 small_d = less4(g.sq, 1.0); // the same lanes: a2 < 1 exactly when a < 1, false on NaN
    // small: a2 * SMALL_NUM and a2 * DEN_A0; large: a2 + LARGE_NUM and a2 + DEN_A2.
    const Doubles4 sq = max4(ZERO_SQUARE_STAND_IN, g.sq); // the products' squares, as in atan_small
    const Doubles4 n1_d = select4(small_d, mul4(sq, ATAN_SMALL_NUM), add4(g.sq, ATAN_LARGE_NUM));
    const Doubles4 u_d = select4(small_d, mul4(sq, ATAN_DEN_A0), add4(g.sq, ATAN_DEN_A2));
    const F4 one = F4{} + 1.0f;
    const F4 small_one = reinterpret_cast<F4>(g.small & reinterpret_cast<I4>(one)); // 1 small, 0 large
    // Small lanes add 1; large lanes add 0 to a positive (or NaN) value, which keeps it.
    const F4 num = magnitude(g.v) * (narrow4(n1_d) + small_one);
    // small: u + DEN_A2, then a2 * that + 1; large: a2 * u + DEN_A0, the denominator itself. The
    // square is below 1 exactly in the small lanes (NaN lanes fail the midpoint check).
    const F4 a2_large =
        reinterpret_cast<F4>(_mm_max_ps(reinterpret_cast<__m128>(g.a2), reinterpret_cast<__m128>(one)));
    const F4 a2_small =
        reinterpret_cast<F4>(_mm_min_ps(reinterpret_cast<__m128>(g.a2), reinterpret_cast<__m128>(one)));
    const Doubles4 den_add = select4(small_d, add4(Doubles4{}, ATAN_DEN_A2), add4(Doubles4{}, ATAN_DEN_A0));
    const Doubles4 d_d = add4(widen4(a2_large * narrow4(u_d)), den_add);
    const F4 den = a2_small * narrow4(d_d) + small_one;
    const F4 q = num / den;
    const Doubles4 tail_d = add4(widen4(-q), HALF_PI_DOUBLE); // the large form's pi/2 - q
    *r = with_sign(g.small ? q : narrow4(tail_d), sign_bits(g.v));
    return midpoint_bits(midpoints4(n1_d, u_d, d_d, tail_d));
}

[[gnu::always_inline]] inline int atan_any(const AtanGroup &g, F4 *r) {
    switch (g.forms) {
    case 0:
        return atan_large(g, r);
    case 15:
        return atan_small(g, r);
    default:
        return atan_mixed(g, r);
    }
}

[[gnu::always_inline]] inline F4 load4(const float *p, float gain, float bias) {
    F4 v;
    __builtin_memcpy(&v, p, sizeof v);
    return v * gain + bias;
}
[[gnu::always_inline]] inline void store4(float *p, F4 v) {
    __builtin_memcpy(p, &v, sizeof v);
}

// The scalar definition for the samples of a step that meets a midpoint. Out of line, so that the
// vector loop keeps its results in registers rather than in memory where this rare path indexes them
// (measured faster).
[[gnu::noinline, gnu::cold]] void overdrive_exact(float gain, float bias, float scale, const float *in,
                                                  float *out, int count) {
    for (int l = 0; l < count; ++l) out[l] = fast_atan(in[l] * gain + bias) * scale;
}

// Two groups per step where both take the same form, so that their chains overlap.
int overdrive_lanes(float gain, float bias, float scale, const float *in, float *out, int count) {
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const AtanGroup g0 = atan_group(load4(in + i, gain, bias));
        const AtanGroup g1 = atan_group(load4(in + i + 4, gain, bias));
        F4 r0 = {}, r1 = {};
        int exact;
        if ((g0.forms | g1.forms) == 0)
            exact = atan_large(g0, &r0) | atan_large(g1, &r1);
        else if ((g0.forms & g1.forms) == 15)
            exact = atan_small(g0, &r0) | atan_small(g1, &r1);
        else
            exact = atan_any(g0, &r0) | atan_any(g1, &r1);
        if (__builtin_expect(exact != 0, 0)) {
            overdrive_exact(gain, bias, scale, in + i, out + i, 8);
            continue;
        }
        store4(out + i, r0 * scale);
        store4(out + i + 4, r1 * scale);
    }
    for (; i + 4 <= count; i += 4) {
        F4 r = {};
        if (__builtin_expect(atan_any(atan_group(load4(in + i, gain, bias)), &r) != 0, 0))
            overdrive_exact(gain, bias, scale, in + i, out + i, 4);
        else
            store4(out + i, r * scale);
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
