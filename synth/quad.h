// Four single-precision lanes for units that run four voices side by side. GCC vector arithmetic is
// element-wise IEEE single precision, so each lane runs exactly the operations of the scalar code in
// the same order (no fused or approximate instructions: the build never contracts).
#pragma once
#include <cstdint>

typedef float Quad __attribute__((vector_size(16)));
typedef std::int32_t QuadMask __attribute__((vector_size(16))); // lanes all ones (true) or zero

// True when every lane of a comparison result is true.
inline bool quad_all(QuadMask m) {
    const QuadMask pairs = m & __builtin_shufflevector(m, m, 2, 3, 0, 1);
    return (pairs[0] & pairs[1]) != 0;
}

// The lanes of x where m is true, zero elsewhere.
inline Quad quad_keep(Quad x, QuadMask m) {
    return reinterpret_cast<Quad>(reinterpret_cast<QuadMask>(x) & m);
}

// |x| per lane (the sign bit cleared).
inline Quad quad_abs(Quad x) {
    return reinterpret_cast<Quad>(reinterpret_cast<QuadMask>(x) & 0x7FFFFFFF);
}
