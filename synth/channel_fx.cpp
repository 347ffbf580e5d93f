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

// mono bus += (L + R) x gain; the sides are summed, not averaged.
void add_mono_send(float *__restrict bus, const float *__restrict block, float gain, int n) {
    for (int k = 0; k < n; ++k) bus[k] += (block[2 * k] + block[2 * k + 1]) * gain;
}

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
    const int count = 2 * n;
    if (c->fx_order == 0) moddelay_process(&c->chorus, block, n);
    if (is_nonzero(c->reverb_send)) add_mono_send(buses->reverb_bus, block, c->reverb_send, n);
    if (is_nonzero(c->delay_send)) add_mono_send(buses->delay_bus, block, c->delay_send, n);
    if (is_nonzero(c->aux_a_send)) add_scaled(buses->aux_bus_a, block, c->aux_a_send, count);
    if (is_nonzero(c->aux_b_send)) add_scaled(buses->aux_bus_b, block, c->aux_b_send, count);
    add_scaled(buses->main_bus, block, c->volume, count);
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
