#include "synth/comp.h"

#include "synth/numeric.h"

#include <cmath>
#include <cstring>

namespace {

constexpr float PEAK_DECAY = 0x1.ffe5cap-1f;    // 0.9998000264167786, bits 0x3F7FF2E5
constexpr float RMS_SCALE = 0x1.6a09e6p-7f;     // 0.011048543266952038 ~ 1/sqrt(8192), bits 0x3C3504F3
constexpr float MS_TO_SAMPLES = 0x1.60ccccp+5f; // 44.099998474121094, bits 0x42306666; not rate-scaled

// The running RMS sums can drift below zero by float cancellation after a loud passage; the square
// root of a negative sum would be NaN and the gain would stay NaN for good. The stored sum is kept.
inline float rms_root(float sum) {
    return std::sqrt(sum > 0.0f ? sum : 0.0f);
}

// The four detectors, one sample at a time: each gives the levels of the left and right side for
// the sample (x_l, x_r). Their working state lives in locals between load and store.
struct PeakLinked {
    float peak, input_gain;
    explicit PeakLinked(const Compressor *c) : peak(c->peak_left), input_gain(c->input_gain) {}
    void store(Compressor *c) const { c->peak_left = peak; }
    [[gnu::always_inline]] void step(float xl, float xr, float &ll, float &lr) {
        const float m = (xl + xr) * 0.5f;
        peak = peak * PEAK_DECAY + ANTI_DENORMAL;
        const float a = std::fabs(m);
        if (a > peak) peak = a;
        ll = lr = peak * input_gain;
    }
};

struct RmsLinked {
    float sum, input_gain;
    std::int32_t pos;
    float *ring;
    explicit RmsLinked(Compressor *c)
        : sum(c->rms_sum_left), input_gain(c->input_gain), pos(c->rms_position), ring(c->rms_ring) {}
    void store(Compressor *c) const {
        c->rms_sum_left = sum;
        c->rms_position = pos;
    }
    [[gnu::always_inline]] void step(float xl, float xr, float &ll, float &lr) {
        const float m = (xl + xr) * 0.5f + ANTI_DENORMAL;
        const float sq = m * m;
        sum = sum - ring[pos] + sq;
        ring[pos] = sq;
        ll = lr = rms_root(sum) * RMS_SCALE * input_gain;
        pos = (pos + 1) & (COMP_RMS_WINDOW - 1);
    }
};

struct PeakStereo {
    float peak_l, peak_r, input_gain;
    explicit PeakStereo(const Compressor *c)
        : peak_l(c->peak_left), peak_r(c->peak_right), input_gain(c->input_gain) {}
    void store(Compressor *c) const {
        c->peak_left = peak_l;
        c->peak_right = peak_r;
    }
    [[gnu::always_inline]] void step(float xl, float xr, float &ll, float &lr) {
        peak_l = peak_l * PEAK_DECAY + ANTI_DENORMAL;
        float a = std::fabs(xl);
        if (a > peak_l) peak_l = a;
        ll = peak_l * input_gain;
        peak_r = peak_r * PEAK_DECAY + ANTI_DENORMAL;
        a = std::fabs(xr);
        if (a > peak_r) peak_r = a;
        lr = peak_r * input_gain;
    }
};

// The bias goes into the running sums and is never taken out: on silence they creep up by 2^-18 per
// sample.
struct RmsStereo {
    float sum_l, sum_r, input_gain;
    std::int32_t pos;
    float *ring;
    explicit RmsStereo(Compressor *c)
        : sum_l(c->rms_sum_left), sum_r(c->rms_sum_right), input_gain(c->input_gain), pos(c->rms_position),
          ring(c->rms_ring) {}
    void store(Compressor *c) const {
        c->rms_sum_left = sum_l;
        c->rms_sum_right = sum_r;
        c->rms_position = pos;
    }
    [[gnu::always_inline]] void step(float xl, float xr, float &ll, float &lr) {
        sum_l = sum_l - ring[2 * pos] + ANTI_DENORMAL;
        float sq = xl * xl;
        sum_l = sum_l + sq;
        ring[2 * pos] = sq;
        ll = rms_root(sum_l) * RMS_SCALE * input_gain;
        sum_r = sum_r - ring[2 * pos + 1] + ANTI_DENORMAL;
        sq = xr * xr;
        sum_r = sum_r + sq;
        ring[2 * pos + 1] = sq;
        lr = rms_root(sum_r) * RMS_SCALE * input_gain;
        pos = (pos + 1) & (COMP_RMS_WINDOW - 1);
    }
};

// The detector and the gain pass in one loop: the levels of sample k are complete before its gain
// step, as after a whole detector pass, and the detector's serial chain runs beside the two gain
// chains. Each side starts from the same stored lookahead position, keeps its own gain and touches
// only its own slots of the line, so per side the operations are those of a pass over that side
// alone. The levels still go to `level` (one frame of scratch).
template <class Detector>
void compress(Compressor *c, float *block, int n, float *level) {
    Detector detector(c);
    float *line = c->line;
    std::int32_t pos = c->lookahead_position;
    const std::int32_t lookahead = c->lookahead;
    const float input_gain = c->input_gain, output_gain = c->output_gain;
    const float ratio = c->ratio, attack = c->attack, release = c->release;
    float gain_l = c->gain_left, gain_r = c->gain_right;
    for (int k = 0; k < n; ++k) {
        const float xl = block[2 * k], xr = block[2 * k + 1];
        float ll, lr;
        detector.step(xl, xr, ll, lr);
        level[2 * k] = ll;
        level[2 * k + 1] = lr;
        const float dl = line[2 * pos], dr = line[2 * pos + 1];
        line[2 * pos] = xl * input_gain;
        line[2 * pos + 1] = xr * input_gain;
        pos = pos + 1;
        if (pos > lookahead) pos = 0;
        const float target_l = ll < 1.0f ? 1.0f : 1.0f / (1.0f + (ll - 1.0f) * ratio);
        const float target_r = lr < 1.0f ? 1.0f : 1.0f / (1.0f + (lr - 1.0f) * ratio);
        const float rl = target_l < gain_l ? attack : release;
        const float rr = target_r < gain_r ? attack : release;
        gain_l = gain_l + (target_l - gain_l) * rl;
        gain_r = gain_r + (target_r - gain_r) * rr;
        block[2 * k] = dl * output_gain * gain_l;
        block[2 * k + 1] = dr * output_gain * gain_r;
    }
    detector.store(c);
    c->gain_left = gain_l;
    c->gain_right = gain_r;
    c->lookahead_position = pos;
}

} // namespace

void comp_set(Compressor *c, const float k[COMP_PARAM_COUNT]) {
    // Only 0 and 1 are meaningful for the stereo switch; any other value would mix its bits into the
    // detector selection, so every nonzero value means separate sides.
    std::int32_t stereo = float_to_int32(k[COMP_P_STEREO]) != 0 ? 1 : 0;
    std::int32_t mode = ((float_to_int32(k[COMP_P_MODE]) - 1) & 5) + 2 * stereo;
    if (mode != c->previous_mode) {
        c->previous_mode = mode;
        c->peak_left = c->peak_right = 0.0f;
        c->rms_sum_left = c->rms_sum_right = 0.0f;
        std::memset(c->rms_ring, 0, sizeof c->rms_ring);
        c->gain_left = c->gain_right = 1.0f;
    }
    c->mode = mode;

    // Parameters of at most 128 ask for at most 5645 frames; larger ones (a globals byte above 127 is
    // outside the song format) are clamped so that the line, which needs lookahead + 1 frames, is
    // never overrun.
    std::int32_t lookahead = float_to_int32(k[COMP_P_LOOKAHEAD] * MS_TO_SAMPLES);
    if (lookahead < 0 || lookahead > COMP_LOOKAHEAD_FRAMES - 1) lookahead = COMP_LOOKAHEAD_FRAMES - 1;
    c->lookahead = lookahead;

    float threshold = 8.0f * exp_curve10(k[COMP_P_THRESHOLD] / 128.0f);
    c->input_gain = 1.0f / threshold;
    float makeup = float_to_int32(k[COMP_P_AUTO_GAIN]) != 0 ? 1.0f : threshold;
    c->output_gain = makeup * exp2((k[COMP_P_OUTPUT_GAIN] - 64.0f) / 16.0f);
    c->ratio = k[COMP_P_RATIO] / 128.0f;
    c->attack = exp2(-12.0f * k[COMP_P_ATTACK] / 128.0f);
    c->release = exp2(-16.0f * k[COMP_P_RELEASE] / 128.0f);
}

void comp_process(Compressor *c, float *block, int n, float *level_buffer) {
    if (c->mode & COMP_OFF_BIT) return;
    switch (c->mode & 3) {
    case COMP_PEAK_LINKED:
        compress<PeakLinked>(c, block, n, level_buffer);
        break;
    case COMP_RMS_LINKED:
        compress<RmsLinked>(c, block, n, level_buffer);
        break;
    case COMP_PEAK_STEREO:
        compress<PeakStereo>(c, block, n, level_buffer);
        break;
    default:
        compress<RmsStereo>(c, block, n, level_buffer);
        break;
    }
}
