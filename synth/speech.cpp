#include "synth/speech.h"

#include "synth/numeric.h"
#include "synth/rate.h" // RATE_MIN, RATE_MAX
#include "synth/speech_tables.h"
#include "synth/speech_text.h"

#include <cmath>
#include <cstdint>

namespace {

// Level to linear gain: level 70 is unity, 6 steps per octave. 0x1.555556p-3f is 0.16666667 (0x3E2AAAAB).
constexpr float LEVEL_STEP = 0x1.555556p-3f;
// Coefficient of the two one-pole high-passes: 0.012 (0x3C449BA6).
constexpr float HIGHPASS_COEFFICIENT = 0x1.89374cp-7f;

constexpr float OUTPUT_FREQUENCY = 12000.0f; // Hz
constexpr float OUTPUT_BANDWIDTH = 4000.0f;  // Hz
constexpr float OUTPUT_GAIN = 2.0f;

// Fixed frequency and bandwidth of resonators 4, 5 and 6 (Hz), and the nasal bandwidth.
constexpr float NASAL_BANDWIDTH = 100.0f;
constexpr float FIXED_FREQUENCY[3] = {3200.0f, 4000.0f, 6000.0f};
constexpr float FIXED_BANDWIDTH[3] = {200.0f, 500.0f, 800.0f};

float level_gain(float level) {
    return power(2.0f, (level - 70.0f) * LEVEL_STEP);
}

// The frame of phoneme cur gliding towards src: every table value is cur + (src - cur) * t.
void compute_frame(const SpeechVoice *v, int cur, int src, float t, FormantFrame *out) {
    const float *c = PhonemeTable[cur];
    const float *s = PhonemeTable[src];
    auto at = [&](int col) { return c[col] + (s[col] - c[col]) * t; };
    const float scale = v->formant_scale;
    float *f = out->values;

    speech_resonator_coefficients(v, at(PH_FN) * scale, NASAL_BANDWIDTH, level_gain(at(PH_AN)), f + 0);
    speech_resonator_coefficients(v, at(PH_F1) * scale, at(PH_B1), level_gain(at(PH_A1)), f + 3);
    speech_resonator_coefficients(v, at(PH_F2) * scale, at(PH_B2), level_gain(at(PH_A2)), f + 6);
    speech_resonator_coefficients(v, at(PH_F3) * scale, at(PH_B3), level_gain(at(PH_A3)), f + 9);
    const float fixed_level[3] = {at(PH_A4), at(PH_A5), at(PH_A5)};
    for (int i = 0; i < 3; ++i) {
        speech_resonator_coefficients(v, FIXED_FREQUENCY[i] * scale, FIXED_BANDWIDTH[i],
                                      level_gain(fixed_level[i]), f + 12 + 3 * i);
    }
    f[FRAME_VOICING_GAIN] = level_gain(at(PH_AV));
    f[FRAME_ASPIRATION_GAIN] = level_gain(at(PH_AH));
    f[FRAME_FRICATION_GAIN] = level_gain(at(PH_AF));
    f[FRAME_BYPASS_GAIN] = level_gain(at(PH_AB));
}

} // namespace

void speech_set_rate(SpeechVoice *v, std::int32_t sample_rate) {
    // Taken as unsigned and kept inside the range the other rate constants support.
    std::uint32_t sr = static_cast<std::uint32_t>(sample_rate);
    if (sr < static_cast<std::uint32_t>(RATE_MIN)) sr = RATE_MIN;
    if (sr > static_cast<std::uint32_t>(RATE_MAX)) sr = RATE_MAX;
    v->two_pi_over_rate = exact_div(TWO_PI_DOUBLE, static_cast<double>(sr));
    v->minus_pi_over_rate = -0.5f * v->two_pi_over_rate;
}

void speech_resonator_coefficients(const SpeechVoice *v, float f, float w, float g, float out[3]) {
    // The transcendental functions are evaluated in double and rounded once to single precision.
    const float r = exact_exp(static_cast<double>(w * v->minus_pi_over_rate));
    const float c = -(r * r);
    const float b = 2.0f * r * exact_cos(static_cast<double>(f * v->two_pi_over_rate));
    out[0] = (1.0f - b - c) * g;
    out[1] = b;
    out[2] = c;
}

void speech_init(SpeechVoice *v) {
    // The phoneme table is stored expanded; nothing to build.
    speech_reset(v);
    v->formant_scale = 1.0f;
    v->frame_ticks = 3;
    speech_text_select(v, v->texts[0]);
    v->previous_voiced = 0.0f;
    speech_resonator_coefficients(v, OUTPUT_FREQUENCY, OUTPUT_BANDWIDTH, OUTPUT_GAIN, v->output_coefficients);
}

void speech_reset(SpeechVoice *v) {
    compute_frame(v, PAUSE_PHONEME, PAUSE_PHONEME, 0.0f, &v->current);
    compute_frame(v, PAUSE_PHONEME, PAUSE_PHONEME, 0.0f, &v->target);
    v->previous_phoneme = PAUSE_PHONEME;
    v->current_phoneme = PAUSE_PHONEME;
    v->sequence_position = 4;
}

void speech_set_texts(SpeechVoice *v, const std::uint8_t *const texts[SPEECH_TABLE_SIZE],
                      const std::uint8_t *image_end) {
    for (int i = 0; i < SPEECH_TEXT_SLOTS; ++i) v->texts[i] = texts != nullptr ? texts[i] : nullptr;
    v->texts_end = image_end;
    // Unlike a controller selection, a null text 0 stays null and stops the walker.
    v->text_start = v->texts[0];
    v->text_position = v->texts[0];
    v->text_end = image_end;
}

void speech_tick(SpeechVoice *v) {
    if (v->wait_note_off != 0 || v->wait_note_on != 0 || v->text_position == nullptr) return;

    if (v->tick_countdown <= 0) {
        v->tick_countdown = v->frame_ticks;
        if (v->frames_left <= 0) {
            if (!speech_text_next_item(v)) return;
            speech_text_start_phoneme(v);
        }
        v->frames_left -= 1;
    }
    v->tick_countdown -= 1;

    // Remaining fraction of the phoneme: just below 1 at its first tick, exactly 0 at its last.
    const std::int64_t ticks_left =
        static_cast<std::int64_t>(v->frames_left) * v->frame_ticks + v->tick_countdown;
    const float r = static_cast<float>(ticks_left) * v->step;
    const float rank_previous = PhonemeTable[v->previous_phoneme][PH_RANK];
    const float rank_current = PhonemeTable[v->current_phoneme][PH_RANK];
    const float t = r == 0.0f ? 0.0f : power(r, rank_previous / rank_current);
    // Phonemes of distant ranks do not glide: the target jumps to the current phoneme.
    const int source =
        std::fabs(rank_current - rank_previous) <= 8.0f ? v->previous_phoneme : v->current_phoneme;
    compute_frame(v, v->current_phoneme, source, t, &v->target);
}

namespace {

inline float resonate(const float *abc, SpeechResonator *h, float x) {
    const float y = (abc[2] * h->y2 + abc[1] * h->y1) + abc[0] * x;
    h->y2 = h->y1;
    h->y1 = y;
    return y;
}

// speech_noise on a seed and state held in locals.
inline float noise_step(std::uint32_t &seed, float &state) {
    seed = next_random(seed);
    state = random_to_bipolar(seed) + 0.75f * state;
    return 0.25f * state;
}

} // namespace

float speech_noise(SpeechVoice *v) {
    return noise_step(v->noise_seed, v->noise_state);
}

void speech_process(SpeechVoice *v, float *block, std::int32_t n) {
    if (n <= 0) return;
    // Frame values, histories and noise live in locals for the block and are written back once.
    float cur[FRAME_VALUE_COUNT];
    const float *target = v->target.values;
    const float inv_n = 1.0f / static_cast<float>(n);
    float delta[FRAME_VALUE_COUNT];
    for (int j = 0; j < FRAME_VALUE_COUNT; ++j) {
        cur[j] = v->current.values[j];
        delta[j] = (target[j] - cur[j]) * inv_n;
    }

    float out_abc[3] = {v->output_coefficients[0], v->output_coefficients[1], v->output_coefficients[2]};
    SpeechResonator res[SPEECH_RESONATOR_COUNT];
    for (int i = 0; i < SPEECH_RESONATOR_COUNT; ++i) res[i] = v->resonators[i];
    SpeechResonator output = v->output;
    std::uint32_t seed = v->noise_seed;
    float noise = v->noise_state;
    float previous_voiced = v->previous_voiced;
    float hp1 = v->highpass1;
    float hp2 = v->highpass2;

    for (std::int32_t k = 0; k < n; ++k) {
        for (int j = 0; j < FRAME_VALUE_COUNT; ++j) cur[j] += delta[j];
        const float s = block[2 * k]; // the right side is not read

        const float voiced =
            noise_step(seed, noise) * cur[FRAME_ASPIRATION_GAIN] + cur[FRAME_VOICING_GAIN] * s;
        float m = resonate(cur + 3, &res[1], voiced) + resonate(cur + 0, &res[0], voiced);
        const float u = noise_step(seed, noise) * cur[FRAME_FRICATION_GAIN] + voiced - previous_voiced;
        previous_voiced = voiced;
        for (int i = 2; i < SPEECH_RESONATOR_COUNT; ++i) m = resonate(cur + 3 * i, &res[i], u) - m;

        const float h1 = cur[FRAME_BYPASS_GAIN] * u - m - hp1;
        hp1 += HIGHPASS_COEFFICIENT * h1;
        const float h2 = h1 - hp2;
        hp2 += HIGHPASS_COEFFICIENT * h2;
        const float out = resonate(out_abc, &output, h2) - h2;

        block[2 * k] = out;
        block[2 * k + 1] = out;
    }

    for (int j = 0; j < FRAME_VALUE_COUNT; ++j) v->current.values[j] = cur[j];
    for (int i = 0; i < SPEECH_RESONATOR_COUNT; ++i) v->resonators[i] = res[i];
    v->output = output;
    v->noise_seed = seed;
    v->noise_state = noise;
    v->previous_voiced = previous_voiced;
    v->highpass1 = hp1;
    v->highpass2 = hp2;
}

void speech_note_on(SpeechVoice *v) {
    v->wait_note_on = 0;
}

void speech_note_off(SpeechVoice *v) {
    v->wait_note_off = 0;
}

void speech_control(SpeechVoice *v, int controller, int value) {
    if (value < 0) return;
    if (controller == 4) {
        if (value <= 62) {
            // The running phoneme's frames are still counted down, now on the pause phoneme.
            speech_reset(v);
            speech_text_select(v, v->texts[value]);
        } else {
            const int ticks = value - 63;
            v->frame_ticks = ticks > 0 ? ticks : 1; // 0 ticks per frame would stall the glide
        }
    } else if (controller == 5) {
        v->formant_scale = power(2.0f, static_cast<float>(value - 64) * 0.0078125f);
    }
}
