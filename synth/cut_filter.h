// Low and high cut of the global chain: two one-pole filters in series over the stereo main bus.
#pragma once
#include "synth/dc.h"
#include "synth/moddelay.h"

struct CutFilter {
    float low_cut;       // coefficient, ((p11 + 1)/128)^2
    float low_state[2];  // left, right
    float high_cut;      // coefficient, ((p12 + 1)/128)^2; exactly 1.0 switches the high cut off
    float high_state[2]; // left, right
};

// low, high: the globals bytes 0..127. The coefficients are ((byte + 1) / 128)^2; a high byte of 127
// (coefficient exactly 1) switches the high cut off.
void cut_filter_set(CutFilter *f, float low, float high);

// In place over n interleaved stereo frames.
void cut_filter_process(CutFilter *f, float *block, int n);

// The DC filter `dc` (dc_filter_stereo), then the cut filters, in one pass over n interleaved stereo
// frames in place: per sample and side exactly the operations of the two passes one after the other.
void cut_filter_process_after_dc(CutFilter *f, DcFilterState *dc, float *block, int n);

// The global delay (moddelay_process_send of `send` into the block), then the DC filter and the cut
// filters as above, in one pass: per sample and side exactly the operations of the three passes one
// after the other. The delay's work fills the time the filters' serial chains leave idle.
void cut_filter_process_after_delay_dc(CutFilter *f, DcFilterState *dc, ModDelay *delay, const float *send,
                                       float *block, int n);
