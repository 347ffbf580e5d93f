/*
 * Runs the global chain's low and high cut over interleaved stereo frames, optionally after the
 * global delay and a DC filter in the same pass. Per side, a one-pole low-pass follows the input
 * and the difference between input and low-pass is the low-cut output; when the high cut is on,
 * that difference also passes through a second one-pole low-pass. cut_filter_set turns the two
 * bytes into squared coefficients. Each process entry point picks one cut_both instance by whether
 * the high cut is off and which stages run first; cut_both loads all state into locals, runs the
 * loop, and writes the state back.
 */
#include "synth/cut_filter.h"

#include "synth/numeric.h"

namespace {

// Both sides in one loop, so that their serial chains overlap, after the DC filter `dc` if there is
// one and before it the global delay if there is one; per side the operations are those of a loop
// over that side alone.
template <bool HighCut, bool WithDc, bool WithDelay = false>
void cut_both(CutFilter *f, DcFilterState *dc, float *block, int n, ModDelay *delay = nullptr,
              const float *send = nullptr) {
    const float lc = f->low_cut, hc = f->high_cut;
    float low_l = f->low_state[0], high_l = f->high_state[0];
    float low_r = f->low_state[1], high_r = f->high_state[1];
    // R is read only in the DC instances; the zero only gives the variable a value elsewhere.
    const float R = WithDc ? dc->coefficient : 0.0f;
    float in_l = 0.0f, out_l = 0.0f, in_r = 0.0f, out_r = 0.0f;
    if constexpr (WithDc) {
        in_l = dc->lastInLeft;
        out_l = dc->lastOutLeft;
        in_r = dc->lastInRight;
        out_r = dc->lastOutRight;
    }
    // Without the delay this default run is never stepped or stored.
    ModDelaySendRun run = WithDelay ? ModDelaySendRun(delay) : ModDelaySendRun();
    for (int k = 0; k < n; ++k) {
        float xl = block[2 * k], xr = block[2 * k + 1];
        if constexpr (WithDelay) {
            float wet_l, wet_r;
            run.step(send[k], wet_l, wet_r);
            xl = xl + wet_l;
            xr = xr + wet_r;
        }
        if constexpr (WithDc) {
            xl = dc_filter_step(xl, in_l, out_l, R);
            xr = dc_filter_step(xr, in_r, out_r, R);
        }
        // hl is taken before low_l moves, so the low-pass output lags the input by one sample.
        const float hl = xl - low_l;
        const float hr = xr - low_r;
        low_l = low_l + lc * hl;
        low_r = low_r + lc * hr;
        // With the high cut off, high_state is neither read nor written, so it keeps its last
        // value.
        if constexpr (HighCut) {
            high_l = high_l + hc * (hl - high_l);
            high_r = high_r + hc * (hr - high_r);
            block[2 * k] = high_l;
            block[2 * k + 1] = high_r;
        } else {
            block[2 * k] = hl;
            block[2 * k + 1] = hr;
        }
    }
    f->low_state[0] = low_l;
    f->high_state[0] = high_l;
    f->low_state[1] = low_r;
    f->high_state[1] = high_r;
    if constexpr (WithDc) {
        dc->lastInLeft = in_l;
        dc->lastOutLeft = out_l;
        dc->lastInRight = in_r;
        dc->lastOutRight = out_r;
    }
    if constexpr (WithDelay) run.store(delay);
}

} // namespace

void cut_filter_set(CutFilter *f, float low, float high) {
    // Byte 127 gives (128 / 128)^2 = 1.0 exactly, which switches the high cut off. Byte 63 gives
    // 0.5^2 = 0.25, and byte 0 gives (1/128)^2, about 6.1e-5.
    const float l = (low + 1.0f) * 0.0078125f;
    const float h = (high + 1.0f) * 0.0078125f;
    f->low_cut = l * l;
    f->high_cut = h * h;
}

void cut_filter_process(CutFilter *f, float *block, int n) {
    // The bit patterns are compared, so only an exact 1.0 selects the path without the high cut.
    if (float_bits(f->high_cut) == float_bits(1.0f)) {
        cut_both<false, false>(f, nullptr, block, n);
    } else {
        cut_both<true, false>(f, nullptr, block, n);
    }
}

void cut_filter_process_after_dc(CutFilter *f, DcFilterState *dc, float *block, int n) {
    if (float_bits(f->high_cut) == float_bits(1.0f))
        cut_both<false, true>(f, dc, block, n);
    else
        cut_both<true, true>(f, dc, block, n);
}

void cut_filter_process_after_delay_dc(CutFilter *f, DcFilterState *dc, ModDelay *delay, const float *send,
                                       float *block, int n) {
    const bool high = float_bits(f->high_cut) != float_bits(1.0f);
    // When the delay is off, the delay stage is left out entirely and `send` is never read.
    if (moddelay_is_off(delay)) {
        if (high)
            cut_both<true, true>(f, dc, block, n);
        else
            cut_both<false, true>(f, dc, block, n);
    } else if (high) {
        cut_both<true, true, true>(f, dc, block, n, delay, send);
    } else {
        cut_both<false, true, true>(f, dc, block, n, delay, send);
    }
}
