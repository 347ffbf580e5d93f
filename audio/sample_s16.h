// Float sample to the 16-bit value the sound device receives: scale 32768, round to nearest with
// ties to even, clip to +-32600. A non-finite sample gives 0 rather than a full-scale click. The
// output and qmsong's 16-bit files both convert through here, so a file equals what the device gets.
#pragma once

#include "synth/numeric.h"

#include <cfloat>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

constexpr float OUTPUT_SCALE = 32768.0f; // full scale 1.0 -> 32768 before clipping
constexpr float CLIP_LIMIT = 32600.0f;   // not 32767: leaves headroom for the device's own conversion

inline std::int16_t sample_to_s16(float x) {
    if (!std::isfinite(x)) return 0;
    float v = x * OUTPUT_SCALE;
    // Clipping before rounding gives the same value as after: the limit is a whole number.
    if (v > CLIP_LIMIT) v = CLIP_LIMIT;
    if (v < -CLIP_LIMIT) v = -CLIP_LIMIT;
    return static_cast<std::int16_t>(float_to_int32(v));
}

#if defined(__SSE2__)
// Four samples as sample_to_s16 converts them, bit for bit: the same clip, non-finite samples to 0,
// and rounding to nearest, ties to even, from the truncated value and its exact remainder, so that
// the result does not depend on the rounding mode either.
inline __m128i samples_to_s16_x4(const float *in) {
    const __m128 x = _mm_loadu_ps(in);
    const __m128 magnitude = _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
    const __m128 finite = _mm_cmple_ps(magnitude, _mm_set1_ps(FLT_MAX)); // false for NaN and infinities
    __m128 v = _mm_mul_ps(x, _mm_set1_ps(OUTPUT_SCALE));
    v = _mm_min_ps(_mm_max_ps(v, _mm_set1_ps(-CLIP_LIMIT)), _mm_set1_ps(CLIP_LIMIT));
    v = _mm_and_ps(v, finite);
    const __m128i t = _mm_cvttps_epi32(v);                     // toward zero
    const __m128 fraction = _mm_sub_ps(v, _mm_cvtepi32_ps(t)); // exact: |v| <= 32600
    const __m128i one = _mm_set1_epi32(1);
    const __m128i odd = _mm_cmpeq_epi32(_mm_and_si128(t, one), one);
    const __m128 half = _mm_set1_ps(0.5f), minus_half = _mm_set1_ps(-0.5f);
    const __m128i up = _mm_or_si128(_mm_castps_si128(_mm_cmpgt_ps(fraction, half)),
                                    _mm_and_si128(_mm_castps_si128(_mm_cmpeq_ps(fraction, half)), odd));
    const __m128i down =
        _mm_or_si128(_mm_castps_si128(_mm_cmplt_ps(fraction, minus_half)),
                     _mm_and_si128(_mm_castps_si128(_mm_cmpeq_ps(fraction, minus_half)), odd));
    return _mm_add_epi32(_mm_sub_epi32(t, up), down); // the masks are -1 where set
}
#endif

// Converts `count` samples into 16-bit little-endian bytes at `out` (2 bytes each, any alignment).
// The audio thread converts every block it renders through here: eight samples at a time where the
// processor has SSE2 (x86 stores them little-endian as they are), one at a time otherwise.
inline void samples_to_s16le(const float *in, std::uint32_t count, std::uint8_t *out) {
    std::uint32_t i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= count; i += 8) {
        const __m128i eight = _mm_packs_epi32(samples_to_s16_x4(in + i), samples_to_s16_x4(in + i + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * i), eight);
    }
#endif
    for (; i < count; ++i) {
        const auto v = static_cast<std::uint16_t>(sample_to_s16(in[i]));
        out[2 * i] = static_cast<std::uint8_t>(v & 0xFF);
        out[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
}
