#include "synth/cut_filter.h"

#include "synth/numeric.h"

namespace {

template <bool HighCut>
void cut_side(CutFilter *f, float *block, int n, int side) {
    const float lc = f->low_cut, hc = f->high_cut;
    float low = f->low_state[side], high = f->high_state[side];
    for (int k = 0; k < n; ++k) {
        const float h = block[2 * k + side] - low;
        low = low + lc * h;
        if constexpr (HighCut) {
            high = high + hc * (h - high);
            block[2 * k + side] = high;
        } else {
            block[2 * k + side] = h;
        }
    }
    f->low_state[side] = low;
    f->high_state[side] = high;
}

} // namespace

void cut_filter_set(CutFilter *f, float low, float high) {
    const float l = (low + 1.0f) * 0.0078125f;
    const float h = (high + 1.0f) * 0.0078125f;
    f->low_cut = l * l;
    f->high_cut = h * h;
}

void cut_filter_process(CutFilter *f, float *block, int n) {
    if (float_bits(f->high_cut) == float_bits(1.0f)) {
        cut_side<false>(f, block, n, 0);
        cut_side<false>(f, block, n, 1);
    } else {
        cut_side<true>(f, block, n, 0);
        cut_side<true>(f, block, n, 1);
    }
}
