// The filter's per-sample kernels, shared by its block and paired renderers: one filter's coefficients
// and states held in locals, one step per input sample. They are the definition that the vector lanes
// of filter_lanes.h follow operation for operation. Internal to filter.cpp.
#pragma once
#include "synth/filter.h"
#include "synth/numeric.h"

#include <cmath>

namespace filter_kernels {

constexpr float ONE_SIXTH = 0.1666666716337204f; // single 1/6

// Kernel coefficients and states come from (and return to) the filter f[0].
template <class T>
T load(const FilterState *const *f, float FilterState::*m) {
    return f[0]->*m;
}
inline void save(FilterState *const *f, float FilterState::*m, float v) {
    f[0]->*m = v;
}

// The ladder's divergence guard: past FILTER_LADDER_LIMIT (or on NaN) the filter restarts from rest.
inline void ladder_guard(float y4, float &last, float &y1, float &y2, float &y3, float &y4out) {
    if (!(std::fabs(y4) <= FILTER_LADDER_LIMIT)) last = y1 = y2 = y3 = y4out = 0.0f;
}

// Two oversampled state-variable passes per sample; Out selects the output.
template <int Out, class T = float>
struct SvfKernel {
    T freq, damp, low, band;
    explicit SvfKernel(const FilterState *const *f)
        : freq(load<T>(f, &FilterState::svfFreq)), damp(load<T>(f, &FilterState::svfDamp)),
          low(load<T>(f, &FilterState::svfLow)), band(load<T>(f, &FilterState::svfBand)) {}
    T step(T in) {
        const float g = ANTI_DENORMAL;
        const T x = in + g;
        low = low + (band * freq - g); // only the first pass subtracts g
        T high = x - band * damp - low;
        band = band + high * freq;
        low = low + band * freq;
        high = x - band * damp - low;
        band = band + high * freq;
        if constexpr (Out == FILTER_LOW)
            return low;
        else if constexpr (Out == FILTER_BAND)
            return band;
        else if constexpr (Out == FILTER_HIGH)
            return high;
        else if constexpr (Out == FILTER_NOTCH)
            return high + low;
        else
            return (high + band) + low;
    }
    void store(FilterState *const *f) const {
        save(f, &FilterState::svfLow, low);
        save(f, &FilterState::svfBand, band);
    }
};

// Two ladder passes per sample with the input held; High gives the input minus the low-pass.
template <bool High, class T = float>
struct LadderKernel {
    T P, K, R, last, y1, y2, y3, y4;
    explicit LadderKernel(const FilterState *const *f)
        : P(load<T>(f, &FilterState::ladderP)), K(load<T>(f, &FilterState::ladderK)),
          R(load<T>(f, &FilterState::ladderRes)), last(load<T>(f, &FilterState::ladderIn)),
          y1(load<T>(f, &FilterState::ladderY1)), y2(load<T>(f, &FilterState::ladderY2)),
          y3(load<T>(f, &FilterState::ladderY3)), y4(load<T>(f, &FilterState::ladderY4)) {}
    T step(T x) {
        const float g = ANTI_DENORMAL;
        for (int pass = 0; pass < 2; pass++) {
            const T x0 = (x + g) - R * y4;
            const T n1 = P * (x0 + last) + K * y1;
            const T n2 = P * (n1 + y1) + K * y2;
            const T n3 = P * (n2 + y2) + K * y3;
            T n4 = P * (n3 + y3) + K * y4;
            n4 = n4 - n4 * n4 * n4 * ONE_SIXTH;
            n4 = n4 - g;
            last = x;
            y1 = n1;
            y2 = n2;
            y3 = n3;
            y4 = n4;
            // Beyond about 2.45 the cubic folds over and the loop runs to infinity within a few
            // samples, and a NaN would poison everything downstream for the rest of the song: past
            // FILTER_LADDER_LIMIT (or on NaN) divergence is certain, so restart the ladder from rest.
            ladder_guard(y4, last, y1, y2, y3, y4);
        }
        if constexpr (High)
            return x - y4;
        else
            return y4;
    }
    void store(FilterState *const *f) const {
        save(f, &FilterState::ladderIn, last);
        save(f, &FilterState::ladderY1, y1);
        save(f, &FilterState::ladderY2, y2);
        save(f, &FilterState::ladderY3, y3);
        save(f, &FilterState::ladderY4, y4);
    }
};

// Mode Off inside a pair: the sample passes unchanged.
template <class T = float>
struct OffKernel {
    explicit OffKernel(const FilterState *const *) {}
    T step(T x) const { return x; }
    void store(FilterState *const *) const {}
};

template <int Mode, class T = float>
struct KernelFor {
    using type = SvfKernel<Mode, T>;
};
template <class T>
struct KernelFor<FILTER_OFF, T> {
    using type = OffKernel<T>;
};
template <class T>
struct KernelFor<FILTER_LADDER_LOW, T> {
    using type = LadderKernel<false, T>;
};
template <class T>
struct KernelFor<FILTER_LADDER_HIGH, T> {
    using type = LadderKernel<true, T>;
};

} // namespace filter_kernels
