#include "synth/reverb.h"

#include "synth/numeric.h"

#include <cfenv>
#include <cstring>

namespace {

// Base gains of the four combs and two all-passes, raised to the decay exponent by reverb_set.
constexpr float REVERB_BASE_GAIN[6] = {
    0x1.eec9f6p-1f, // 0.96638459, bits 0x3F7764FB
    0x1.ea9768p-1f, // 0.95818639, bits 0x3F754BB4
    0x1.e8565ep-1f, // 0.95378393, bits 0x3F742B2F
    0x1.e6e0b6p-1f, // 0.95093316, bits 0x3F73705B
    0x1.fd0fa8p-1f, // 0.99426007, bits 0x3F7E87D4
    0x1.feffb8p-1f, // 0.99804473, bits 0x3F7F7FDC
};

constexpr int line_offset(int line) {
    int offset = 0;
    for (int i = 0; i < line; ++i) offset += REVERB_LINE_LENGTHS[i];
    return offset;
}
static_assert(line_offset(12) == REVERB_LINE_TOTAL);

// The working state of one side: line positions, comb damping states, low cut state.
struct ReverbSide {
    std::int32_t p1, p2, p3, p4, p5, p6;
    float s1, s2, s3, s4, low;
};

template <int Side>
[[gnu::always_inline]] inline ReverbSide load_side(const Reverb *r) {
    constexpr int L = 6 * Side;
    return ReverbSide{r->position[L + 0],          r->position[L + 1],          r->position[L + 2],
                      r->position[L + 3],          r->position[L + 4],          r->position[L + 5],
                      r->comb_state[4 * Side],     r->comb_state[4 * Side + 1], r->comb_state[4 * Side + 2],
                      r->comb_state[4 * Side + 3], r->low_cut_state[Side]};
}

template <int Side>
[[gnu::always_inline]] inline void store_side(Reverb *r, const ReverbSide &st) {
    constexpr int L = 6 * Side;
    r->position[L + 0] = st.p1;
    r->position[L + 1] = st.p2;
    r->position[L + 2] = st.p3;
    r->position[L + 3] = st.p4;
    r->position[L + 4] = st.p5;
    r->position[L + 5] = st.p6;
    r->comb_state[4 * Side + 0] = st.s1;
    r->comb_state[4 * Side + 1] = st.s2;
    r->comb_state[4 * Side + 2] = st.s3;
    r->comb_state[4 * Side + 3] = st.s4;
    r->low_cut_state[Side] = st.low;
}

// One sample of one side: four parallel damped combs into two series all-passes and a one-pole low
// cut; returns the output.
template <int Side>
[[gnu::always_inline]] inline float side_step(float *lines, ReverbSide &st, float in, const float g[6],
                                              float damping, float low_cut) {
    constexpr int L = 6 * Side; // first line of this side
    float *const c1 = lines + line_offset(L + 0);
    float *const c2 = lines + line_offset(L + 1);
    float *const c3 = lines + line_offset(L + 2);
    float *const c4 = lines + line_offset(L + 3);
    float *const a1 = lines + line_offset(L + 4);
    float *const a2 = lines + line_offset(L + 5);
    constexpr int n1 = REVERB_LINE_LENGTHS[L + 0], n2 = REVERB_LINE_LENGTHS[L + 1];
    constexpr int n3 = REVERB_LINE_LENGTHS[L + 2], n4 = REVERB_LINE_LENGTHS[L + 3];
    constexpr int n5 = REVERB_LINE_LENGTHS[L + 4], n6 = REVERB_LINE_LENGTHS[L + 5];
    float v = g[0] * c1[st.p1] + in;
    st.s1 = st.s1 + (v - st.s1) * damping;
    c1[st.p1] = st.s1;
    if (++st.p1 == n1) st.p1 = 0;
    v = g[1] * c2[st.p2] - in;
    st.s2 = st.s2 + (v - st.s2) * damping;
    c2[st.p2] = st.s2;
    if (++st.p2 == n2) st.p2 = 0;
    v = g[2] * c3[st.p3] + in;
    st.s3 = st.s3 + (v - st.s3) * damping;
    c3[st.p3] = st.s3;
    if (++st.p3 == n3) st.p3 = 0;
    v = g[3] * c4[st.p4] - in;
    st.s4 = st.s4 + (v - st.s4) * damping;
    c4[st.p4] = st.s4;
    if (++st.p4 == n4) st.p4 = 0;
    const float sum = st.s1 + st.s2 + st.s3 + st.s4;

    float d = a1[st.p5];
    float w = sum + g[4] * d;
    a1[st.p5] = w;
    const float y1 = d - g[4] * w;
    if (++st.p5 == n5) st.p5 = 0;
    d = a2[st.p6];
    w = y1 + g[5] * d;
    a2[st.p6] = w;
    const float y = d - g[5] * w;
    if (++st.p6 == n6) st.p6 = 0;

    st.low = st.low + (y - st.low) * low_cut;
    return y - st.low;
}

} // namespace

void reverb_set(Reverb *r, float p0, float p1, float p2, float p3, const SynthRate *rate) {
    const float rate_correction = rate->rate_correction;
    const float t = 64.0f / (p0 + 1.0f);
    const float x = t * t * rate_correction;
    for (int i = 0; i < 6; ++i) r->gain[i] = power(REVERB_BASE_GAIN[i], x);
    r->damping = p1 / 128.0f * rate_correction;
    const float q = p2 / 128.0f;
    r->low_cut = q * q * q * q * rate_correction;
    r->input_gain = p3 / 128.0f;
}

void reverb_clear(Reverb *r) {
    std::memset(r->position, 0, sizeof r->position);
    std::memset(r->comb_state, 0, sizeof r->comb_state);
    std::memset(r->low_cut_state, 0, sizeof r->low_cut_state);
    std::memset(r->lines, 0, sizeof r->lines);
}

void reverb_process(Reverb *r, const float *send, float *out, int n) {
    // A tail that has decayed to the edge of the float range is traded for zeros: the underflow flag
    // is cleared here and read right after the block, with nothing else in between. The two sides
    // share only their input and run in one loop, so that their serial chains overlap.
    std::feclearexcept(FE_UNDERFLOW);
    const float g[6] = {r->gain[0], r->gain[1], r->gain[2], r->gain[3], r->gain[4], r->gain[5]};
    const float input_gain = r->input_gain, damping = r->damping, low_cut = r->low_cut;
    ReverbSide left = load_side<0>(r), right = load_side<1>(r);
    for (int k = 0; k < n; ++k) {
        const float in = send[k] * input_gain + ANTI_DENORMAL;
        out[2 * k] += side_step<0>(r->lines, left, in, g, damping, low_cut);
        out[2 * k + 1] += side_step<1>(r->lines, right, in, g, damping, low_cut);
    }
    store_side<0>(r, left);
    store_side<1>(r, right);
    if (std::fetestexcept(FE_UNDERFLOW)) reverb_clear(r);
}
