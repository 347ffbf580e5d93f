// Channel effects: per channel an input DC filter, compressor, bass boost, distortion, output DC
// filter and chorus over the channel's stereo block, then the sends to the reverb, delay and aux
// buses and the mix into the main bus at the channel volume.
#pragma once
#include "synth/boost.h"
#include "synth/comp.h"
#include "synth/dc.h"
#include "synth/dist.h"
#include "synth/moddelay.h"
#include "synth/patch_layout.h"

#include <cstdint>

constexpr int CHORUS_LENGTH = 2048; // samples per chorus line and side
constexpr std::int32_t CHORUS_MASK = CHORUS_LENGTH - 1;

struct ChannelFx {
    float volume;          // c0/128 x 0.6
    float reverb_send;     // c5/128 x 0.6 x volume (post-fader)
    float delay_send;      // c6/128 x 0.6 x volume (post-fader)
    float aux_a_send;      // c3/128 x 0.6 (pre-fader)
    float aux_b_send;      // c4/128 x 0.6 (pre-fader)
    float aux_a_receive;   // c1/128
    float aux_b_receive;   // c2/128
    std::int32_t fx_order; // 0: distortion before chorus; otherwise chorus first
    DcFilterState input_dc;
    BassBoost bass_boost;
    DistortionState distortion;
    DcFilterState output_dc;
    ModDelay chorus;
    Compressor compressor;
};

// The buses one channel step reads and writes, each with room for the frame
// (stereo ones interleaved). No two of them, nor the channel's block, overlap.
struct ChannelBuses {
    float *main_bus;     // stereo
    float *reverb_bus;   // mono
    float *delay_bus;    // mono
    float *aux_bus_a;    // stereo
    float *aux_bus_b;    // stereo
    float *level_buffer; // stereo scratch for the compressor
};

// Unit-level operations on one channel record.
// Initial state: the chorus lines (already attached) cleared, distortion and DC
// filters reset, compressor mode 2; every other field is expected to be zero
// already.
void channel_fx_init(ChannelFx *c);
// params: c0..c28, each 0..128.
void channel_fx_set(ChannelFx *c, const float params[CHANNEL_PARAM_COUNT], const SynthRate *rate);
// The channel step over the channel's n-frame stereo block, in place, then the
// sends and the mix.
void channel_fx_process(ChannelFx *c, float *block, const ChannelBuses *buses, int n);

// The same step in stages, so that the DC filters of several channels can run side by side
// (dc_filter_stereo_many): receive, input_dc, middle, output_dc, finish is channel_fx_process.
// Receive: the aux buses into the block.
void channel_fx_receive(const ChannelFx *c, float *block, const ChannelBuses *buses, int n);
// After the input DC filter: compressor, bass boost, and the effects before the output DC filter.
void channel_fx_middle(ChannelFx *c, float *block, const ChannelBuses *buses, int n);
// After the output DC filter: the chorus where it comes last, then the sends and the mix.
void channel_fx_finish(ChannelFx *c, float *block, const ChannelBuses *buses, int n);
// True when the receive reads an aux bus.
bool channel_fx_receives_aux(const ChannelFx *c);
// True when the finish writes an aux bus.
bool channel_fx_sends_aux(const ChannelFx *c);
