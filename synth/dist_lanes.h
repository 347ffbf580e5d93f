// The distortion's vector loops, LANES samples per step with exactly the scalar loops' operations
// per sample (dist.cpp is the definition). Each returns the samples it rendered, whole steps only;
// the scalar loop finishes. Included by dist.cpp once per path through synth/lanes_paths.h.

// Eight lanes only: computing both arctangent forms for every lane, with two-lane double arithmetic,
// costs four lanes more than the scalar loop's branch (measured), so the SSE path leaves it to that.
int overdrive_lanes([[maybe_unused]] float gain, [[maybe_unused]] float bias, [[maybe_unused]] float scale,
                    [[maybe_unused]] const float *in, [[maybe_unused]] float *out,
                    [[maybe_unused]] int count) {
#if LANES == 8
    int i = 0;
    for (; i + LANES <= count; i += LANES)
        store_vf(out + i, fast_atan_v(load_vf(in + i) * gain + bias) * scale);
    return i;
#else
    return 0;
#endif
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
