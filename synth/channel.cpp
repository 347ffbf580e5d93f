/*
 * Runs one synthesizer channel's effect strip. channel_fx_set turns the 29 parameter floats into
 * gains and unit settings. channel_fx_process then works in place on the channel's stereo block:
 * aux receives, input DC filter, compressor, bass boost, distortion, output DC filter and chorus
 * in an order chosen by fx_order, then the sends and the main mix. The SynthState wrappers pick
 * channel ch's record and parameters; channel_process always works on the shared channel_buffer.
 */
#include "synth/channel.h"

#include "synth/numeric.h"
#include "synth/synth_state.h"

#include <cmath>

namespace {

// A gain of exactly +0.0 skips the step it controls.
inline bool is_nonzero(float x) {
    // Only the bit pattern is compared, so -0.0 and NaN both count as nonzero and still run their
    // step.
    return float_bits(x) != 0;
}

// Filters one side of the interleaved block: every second float starting at `side`, with history
// slot [side]. The sides share no state, so the left-then-right order in boost_process does not
// change the result.
void boost_side(BassBoost *b, float *block, int n, int side) {
    const float a1 = b->a1, a2 = b->a2, b0 = b->b0, b1 = b->b1, b2 = b->b2;
    float x1 = b->x1[side], x2 = b->x2[side], y1 = b->y1[side], y2 = b->y2[side];
    for (int k = 0; k < n; ++k) {
        float x = block[2 * k + side] + ANTI_DENORMAL;
        float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        block[2 * k + side] = y;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
    }
    // Without this write-back the next block would start from stale history and produce a
    // discontinuity.
    b->x1[side] = x1;
    b->x2[side] = x2;
    b->y1[side] = y1;
    b->y2[side] = y2;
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
    // Handles the remainder when count is not a multiple of 4: count 10 runs two groups of four,
    // then two single steps.
    for (; i < count; ++i) dst[i] += src[i] * gain;
}

// mono bus += (L + R) x gain; the sides are summed, not averaged.
void add_mono_send(float *__restrict bus, const float *__restrict block, float gain, int n) {
    // The mono bus is indexed by frame (n floats), while the block is interleaved (2n floats).
    for (int k = 0; k < n; ++k) bus[k] += (block[2 * k] + block[2 * k + 1]) * gain;
}

} // namespace

void boost_set(BassBoost *b, float c8, const SynthRate *rate) {
    b->enabled = float_to_int32(c8);
    if (b->enabled == 0) return;
    const float A = exp2(c8 / 128.0f);
    const float s = rate->boost_sin, c = rate->boost_cos;
    const float beta = std::sqrt((A * A + 1.0f) - (A - 1.0f) * (A - 1.0f)) * s;
    const float a0 = (A + 1.0f) + (A - 1.0f) * c + beta;
    b->a1 = -2.0f * ((A - 1.0f) + (A + 1.0f) * c) / a0;
    b->a2 = ((A + 1.0f) + (A - 1.0f) * c - beta) / a0;
    b->b0 = A * ((A + 1.0f) - (A - 1.0f) * c + beta) / a0;
    b->b1 = 2.0f * A * ((A - 1.0f) - (A + 1.0f) * c) / a0;
    b->b2 = A * ((A + 1.0f) - (A - 1.0f) * c - beta) / a0;
}

void boost_process(BassBoost *b, float *block, int n) {
    if (b->enabled == 0) return;
    boost_side(b, block, n, 0);
    boost_side(b, block, n, 1);
}

void channel_fx_init(ChannelFx *c) {
    dist_reset(&c->distortion);
    moddelay_init(&c->chorus);
    c->compressor.mode = COMP_PEAK_STEREO;
    dc_reset(&c->input_dc);
    dc_reset(&c->output_dc);
}

void channel_fx_set(ChannelFx *c, const float p[CHANNEL_PARAM_COUNT], const SynthRate *rate) {
    // Volume must be set first, because the reverb and delay sends below multiply by it. For
    // example, volume 64 and reverb 128 give reverb_send = SEND_LEVEL x (0.5 x SEND_LEVEL).
    c->volume = p[CP_VOLUME] / 128.0f * SEND_LEVEL;
    c->aux_a_receive = p[CP_AUX_A_RECEIVE] / 128.0f;
    c->aux_b_receive = p[CP_AUX_B_RECEIVE] / 128.0f;
    c->aux_a_send = p[CP_AUX_A_SEND] / 128.0f * SEND_LEVEL;
    c->aux_b_send = p[CP_AUX_B_SEND] / 128.0f * SEND_LEVEL;
    c->reverb_send = p[CP_REVERB_SEND] / 128.0f * SEND_LEVEL * c->volume;
    c->delay_send = p[CP_DELAY_SEND] / 128.0f * SEND_LEVEL * c->volume;
    // Any nonzero order puts the chorus first.
    c->fx_order = float_to_int32(p[CP_FX_ORDER]);
    dist_set(&c->distortion, p + CP_DISTORTION, rate);
    moddelay_set(&c->chorus, p + CP_CHORUS, rate);
    comp_set(&c->compressor, p + CP_COMPRESSOR);
    boost_set(&c->bass_boost, p[CP_BASS_BOOST], rate);
    dc_set(&c->input_dc, rate->dc_coefficient);
    dc_set(&c->output_dc, rate->dc_coefficient);
}

void channel_fx_process(ChannelFx *c, float *block, const ChannelBuses *buses, int n) {
    const int count = 2 * n;
    // Aux buses are mixed in before any filtering. A channel that also sends to the same aux bus
    // later therefore adds back a processed copy of what it received.
    if (is_nonzero(c->aux_a_receive)) add_scaled(block, buses->aux_bus_a, c->aux_a_receive, count);
    if (is_nonzero(c->aux_b_receive)) add_scaled(block, buses->aux_bus_b, c->aux_b_receive, count);
    dc_filter_stereo(&c->input_dc, block, block, n);
    // level_buffer is scratch for the compressor and holds nothing between calls.
    comp_process(&c->compressor, block, n, buses->level_buffer);
    boost_process(&c->bass_boost, block, n);
    // In both orders the output DC filter comes right after the distortion, so the distortion
    // output is always DC-filtered before the sends.
    if (c->fx_order == 0) {
        dist_render_stereo(&c->distortion, block, block, n);
        dc_filter_stereo(&c->output_dc, block, block, n);
        moddelay_process(&c->chorus, block, n);
    } else {
        moddelay_process(&c->chorus, block, n);
        dist_render_stereo(&c->distortion, block, block, n);
        dc_filter_stereo(&c->output_dc, block, block, n);
    }
    // The sends take the fully processed block. The main mix below runs unconditionally, even at
    // volume 0.
    if (is_nonzero(c->reverb_send)) add_mono_send(buses->reverb_bus, block, c->reverb_send, n);
    if (is_nonzero(c->delay_send)) add_mono_send(buses->delay_bus, block, c->delay_send, n);
    if (is_nonzero(c->aux_a_send)) add_scaled(buses->aux_bus_a, block, c->aux_a_send, count);
    if (is_nonzero(c->aux_b_send)) add_scaled(buses->aux_bus_b, block, c->aux_b_send, count);
    add_scaled(buses->main_bus, block, c->volume, count);
}

void channel_init(SynthState *s, int ch) {
    channel_fx_init(&s->channels[ch]);
}

void channel_prepare(SynthState *s, int ch) {
    // The parameters must be refreshed before channel_set reads them; channel_set alone reuses
    // whatever is already stored in channel_params.
    synth_refresh_channel_params(s, ch, s->channel_params[ch]);
    channel_set(s, ch);
}

void channel_set(SynthState *s, int ch) {
    channel_fx_set(&s->channels[ch], s->channel_params[ch], &s->rate);
}

void channel_process(SynthState *s, int ch, int n) {
    const ChannelBuses buses{s->main_bus,  s->reverb_bus, s->delay_bus,
                             s->aux_bus_a, s->aux_bus_b,  s->level_buffer};
    // channel_buffer is shared by all channels, so each channel's voices must be summed into it
    // and processed before the next channel uses it.
    channel_fx_process(&s->channels[ch], s->channel_buffer, &buses, n);
}
