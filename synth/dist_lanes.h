// The distortion's vector loops, LANES samples per step with exactly the scalar loops' operations
// per sample (dist.cpp is the definition). Each returns the samples it rendered, whole steps only;
// the scalar loop finishes. Included by dist.cpp once per path through synth/lanes_paths.h.

int overdrive_lanes(float gain, float bias, float scale, const float *in, float *out, int count) {
    int i = 0;
    for (; i + LANES <= count; i += LANES)
        store_vf(out + i, fast_atan_v(load_vf(in + i) * gain + bias) * scale);
    return i;
}
