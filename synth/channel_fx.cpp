#include "synth/channel_fx.h"

#include "synth/numeric.h"

#include <cmath>

namespace {

// A gain of exactly +0.0 skips the step it controls.
inline bool is_nonzero(float x) {
    return float_bits(x) != 0;
}

// dst += src x gain over `count` floats. Written four at a time so the compiler can use packed
// arithmetic; every element gets the same single multiply and add as in a plain loop.
void add_scaled(float *__restrict dst, const float *__restrict src, float gain, int count) {
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        dst[i] += src[i] * gain;
        dst[i + 1] += src[i + 1] * gain;
        dst[i + 2] += src[i + 2] * gain;
        dst[i + 3] += src[i + 3] * gain;
    }
    for (; i < count; ++i) dst[i] += src[i] * gain;
}

// All sends and the mix in one pass over the block. Each bus gets exactly the operations of its own
// pass (a mono send adds (L + R) x gain, a stereo one L x gain and R x gain); a send whose gain is
// +0.0 leaves its bus untouched, hence one loop per set of live sends.
enum SendBits { SEND_REVERB = 1, SEND_DELAY = 2, SEND_AUX_A = 4, SEND_AUX_B = 8 };

template <int Sends>
void send_and_mix(const ChannelFx *c, const float *__restrict block, const ChannelBuses *buses, int n) {
    float *__restrict main_bus = buses->main_bus;
    float *__restrict reverb = buses->reverb_bus;
    float *__restrict delay = buses->delay_bus;
    float *__restrict aux_a = buses->aux_bus_a;
    float *__restrict aux_b = buses->aux_bus_b;
    const float reverb_send = c->reverb_send, delay_send = c->delay_send;
    const float aux_a_send = c->aux_a_send, aux_b_send = c->aux_b_send, volume = c->volume;
    for (int k = 0; k < n; ++k) {
        const float l = block[2 * k], r = block[2 * k + 1];
        if constexpr ((Sends & (SEND_REVERB | SEND_DELAY)) != 0) {
            const float mono = l + r; // the sides are summed, not averaged
            if constexpr ((Sends & SEND_REVERB) != 0) reverb[k] += mono * reverb_send;
            if constexpr ((Sends & SEND_DELAY) != 0) delay[k] += mono * delay_send;
        }
        if constexpr ((Sends & SEND_AUX_A) != 0) {
            aux_a[2 * k] += l * aux_a_send;
            aux_a[2 * k + 1] += r * aux_a_send;
        }
        if constexpr ((Sends & SEND_AUX_B) != 0) {
            aux_b[2 * k] += l * aux_b_send;
            aux_b[2 * k + 1] += r * aux_b_send;
        }
        main_bus[2 * k] += l * volume;
        main_bus[2 * k + 1] += r * volume;
    }
}

using SendPass = void (*)(const ChannelFx *, const float *, const ChannelBuses *, int);
constexpr SendPass SEND_PASSES[16] = {
    send_and_mix<0>,  send_and_mix<1>,  send_and_mix<2>,  send_and_mix<3>,
    send_and_mix<4>,  send_and_mix<5>,  send_and_mix<6>,  send_and_mix<7>,
    send_and_mix<8>,  send_and_mix<9>,  send_and_mix<10>, send_and_mix<11>,
    send_and_mix<12>, send_and_mix<13>, send_and_mix<14>, send_and_mix<15>,
};

} // namespace

void channel_fx_init(ChannelFx *c) {
    dist_reset(&c->distortion);
    moddelay_init(&c->chorus);
    c->compressor.mode = COMP_PEAK_STEREO;
    dc_reset(&c->input_dc);
    dc_reset(&c->output_dc);
}

void channel_fx_set(ChannelFx *c, const float p[CHANNEL_PARAM_COUNT], const SynthRate *rate) {
    c->volume = p[CP_VOLUME] / 128.0f * SEND_LEVEL;
    c->aux_a_receive = p[CP_AUX_A_RECEIVE] / 128.0f;
    c->aux_b_receive = p[CP_AUX_B_RECEIVE] / 128.0f;
    c->aux_a_send = p[CP_AUX_A_SEND] / 128.0f * SEND_LEVEL;
    c->aux_b_send = p[CP_AUX_B_SEND] / 128.0f * SEND_LEVEL;
    c->reverb_send = p[CP_REVERB_SEND] / 128.0f * SEND_LEVEL * c->volume;
    c->delay_send = p[CP_DELAY_SEND] / 128.0f * SEND_LEVEL * c->volume;
    c->fx_order = float_to_int32(p[CP_FX_ORDER]);
    dist_set(&c->distortion, p + CP_DISTORTION, rate);
    moddelay_set(&c->chorus, p + CP_CHORUS, rate);
    comp_set(&c->compressor, p + CP_COMPRESSOR);
    boost_set(&c->bass_boost, p[CP_BASS_BOOST], rate);
    dc_set(&c->input_dc, rate->dc_coefficient);
    dc_set(&c->output_dc, rate->dc_coefficient);
}

void channel_fx_receive(const ChannelFx *c, float *block, const ChannelBuses *buses, int n) {
    const int count = 2 * n;
    if (is_nonzero(c->aux_a_receive)) add_scaled(block, buses->aux_bus_a, c->aux_a_receive, count);
    if (is_nonzero(c->aux_b_receive)) add_scaled(block, buses->aux_bus_b, c->aux_b_receive, count);
}

void channel_fx_middle(ChannelFx *c, float *block, const ChannelBuses *buses, int n) {
    comp_process(&c->compressor, block, n, buses->level_buffer);
    boost_process(&c->bass_boost, block, n);
    if (c->fx_order != 0) moddelay_process(&c->chorus, block, n);
    dist_render_stereo(&c->distortion, block, block, n);
}

void channel_fx_finish(ChannelFx *c, float *block, const ChannelBuses *buses, int n) {
    if (c->fx_order == 0) moddelay_process(&c->chorus, block, n);
    const int sends =
        (is_nonzero(c->reverb_send) ? SEND_REVERB : 0) | (is_nonzero(c->delay_send) ? SEND_DELAY : 0) |
        (is_nonzero(c->aux_a_send) ? SEND_AUX_A : 0) | (is_nonzero(c->aux_b_send) ? SEND_AUX_B : 0);
    SEND_PASSES[sends](c, block, buses, n);
}

bool channel_fx_receives_aux(const ChannelFx *c) {
    return is_nonzero(c->aux_a_receive) || is_nonzero(c->aux_b_receive);
}

bool channel_fx_sends_aux(const ChannelFx *c) {
    return is_nonzero(c->aux_a_send) || is_nonzero(c->aux_b_send);
}

// Either order ends with the output DC filter or has only the chorus after it: distortion, DC
// filter, chorus; or chorus, distortion, DC filter.
void channel_fx_process(ChannelFx *c, float *block, const ChannelBuses *buses, int n) {
    channel_fx_receive(c, block, buses, n);
    dc_filter_stereo(&c->input_dc, block, block, n);
    channel_fx_middle(c, block, buses, n);
    dc_filter_stereo(&c->output_dc, block, block, n);
    channel_fx_finish(c, block, buses, n);
}
