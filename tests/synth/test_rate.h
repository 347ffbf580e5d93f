// The rate constants unit tests hand to the units they drive directly.
#pragma once
#include "synth/rate.h"

#include <cstdint>

inline SynthRate make_rate(std::int32_t sample_rate) {
    SynthRate r{};
    rate_set(&r, sample_rate);
    return r;
}

inline const SynthRate TEST_RATE = make_rate(44100);
