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
