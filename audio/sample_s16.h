// Float sample to the 16-bit value the sound device receives: scale 32768, round to nearest with
// ties to even, clip to +-32600. A non-finite sample gives 0 rather than a full-scale click. The
// output and qmsong's 16-bit files both convert through here, so a file equals what the device gets.
#pragma once

#include "synth/numeric.h"

#include <cmath>
#include <cstdint>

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

// Converts `count` samples into 16-bit little-endian bytes at `out` (2 bytes each, any alignment).
inline void samples_to_s16le(const float *in, std::uint32_t count, std::uint8_t *out) {
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto v = static_cast<std::uint16_t>(sample_to_s16(in[i]));
        out[2 * i] = static_cast<std::uint8_t>(v & 0xFF);
        out[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
}
