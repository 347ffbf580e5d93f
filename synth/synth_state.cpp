#include "synth/synth_state.h"

#include "synth/numeric.h"

#include <cstring>
#include <immintrin.h>

namespace {

std::uint32_t read_u32_le(const std::uint8_t *p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Patch bytes as parameters, n bytes (a multiple of 16) sixteen at a time. Patches hold 0..127; a
// byte above 128 in a foreign song is held at 128, the top of the parameter scale, because beyond it
// some settings have no sound meaning (the pan gain takes the square root of a negative number;
// filters and the noise filter run unstable), and the resulting NaN would poison the channel effects
// and the reverb for the rest of the song.
void patch_values(const std::uint8_t *bytes, float *out, int n) {
    const __m128i top = _mm_set1_epi8(static_cast<char>(128));
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < n; i += 16) {
        const __m128i b = _mm_min_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i)), top);
        const __m128i lo = _mm_unpacklo_epi8(b, zero), hi = _mm_unpackhi_epi8(b, zero);
        const __m128i words[4] = {_mm_unpacklo_epi16(lo, zero), _mm_unpackhi_epi16(lo, zero),
                                  _mm_unpacklo_epi16(hi, zero), _mm_unpackhi_epi16(hi, zero)};
        for (int k = 0; k < 4; ++k) _mm_storeu_ps(out + i + 4 * k, _mm_cvtepi32_ps(words[k]));
    }
}

// Value of modulation source `source` for voice `voice` on channel `ch`.
float mod_source(const SynthState *s, int ch, const VoiceState *voice, std::uint8_t source) {
    if (source == MOD_SRC_VELOCITY) return voice->velocity;
    if (source < MOD_SRC_ENV1) return static_cast<float>(s->channel_controls[ch][source]);
    switch (source) {
    case MOD_SRC_ENV1:
        return voice->env1.output;
    case MOD_SRC_ENV2:
        return voice->env2.output;
    case MOD_SRC_LFO1:
        return voice->lfo1.output;
    case MOD_SRC_LFO2:
        return voice->lfo2.output;
    default:
        return static_cast<float>((voice->note - 48) * 2);
    }
}

// Adds every entry whose destination lies in [first, first + count) into params[destination - first],
// clamping each sum to 0..128. Later entries see the results of earlier ones.
void apply_mod_entries(const SynthState *s, const std::uint8_t *patch, int ch, const VoiceState *voice,
                       int first, int count, float *params) {
    const int entries = patch[PATCH_MOD_COUNT];
    const std::uint8_t *entry = patch + PATCH_HEADER_SIZE;
    for (int i = 0; i < entries; ++i, entry += MOD_ENTRY_SIZE) {
        const ModEntry m{entry[0], entry[1], entry[2]};
        if (m.destination < first || m.destination >= first + count) continue;
        const float factor = static_cast<float>(m.amount - 64) * 0.0078125f * 2.0f;
        float sum = params[m.destination - first] + mod_source(s, ch, voice, m.source) * factor;
        if (!(sum > 0.0f)) sum = 0.0f; // negative results and -0.0 become +0.0
        if (sum > PARAM_MAX) sum = PARAM_MAX;
        params[m.destination - first] = sum;
    }
}

} // namespace

std::uint32_t synth_next_seed(SynthState *s) {
    const SeedSource &source = s->seed_source;
    return static_cast<std::uint32_t>(source.read != nullptr ? source.read() : source.fixed);
}

const std::uint8_t *synth_find_patch(const SynthState *s, std::uint32_t program) {
    if (s->patch_map == nullptr) return nullptr;
    const std::uint64_t size = s->patch_map_size;
    const std::uint64_t entry = 4ull * program;
    if (entry + 4 > size) return nullptr;
    const std::uint64_t offset = read_u32_le(s->patch_map + entry);
    if (offset + PATCH_HEADER_SIZE > size) return nullptr;
    const std::uint8_t *patch = s->patch_map + offset;
    if (offset + PATCH_HEADER_SIZE + static_cast<std::uint64_t>(MOD_ENTRY_SIZE) * patch[PATCH_MOD_COUNT] >
        size)
        return nullptr;
    return patch;
}

void synth_refresh_voice(SynthState *s, int v) {
    const int ch = s->voice_channel[v];
    if (ch == VOICE_FREE) return;
    // The voice parameters and the bytes after them in whole vector steps: every patch's fixed part
    // extends past the voice parameters, and only the first VOICE_PARAM_COUNT are used.
    constexpr int SPAN = 64;
    static_assert(SPAN >= VOICE_PARAM_COUNT && SPAN <= PATCH_HEADER_SIZE);
    float params[SPAN];
    constexpr std::size_t used = sizeof(float) * VOICE_PARAM_COUNT;
    VoiceState *voice = &s->voices[v];
    const std::uint8_t *patch = synth_find_patch(s, s->channel_controls[ch][0]);
    if (patch == nullptr) {
        // Unreachable through MIDI (a channel without a patch never starts a voice); kept silent.
        std::memset(params, 0, sizeof params);
    } else {
        patch_values(patch, params, SPAN);
        apply_mod_entries(s, patch, ch, voice, 0, VOICE_PARAM_COUNT, params);
    }
    if (s->voice_settings_current[v] == 0) {
        voice_set(voice, params, &s->rate);
        s->voice_settings_current[v] = 1;
    } else if (std::memcmp(params, s->voice_params[v], used) != 0) {
        voice_update(voice, params, s->voice_params[v], &s->rate);
    } else {
        return;
    }
    std::memcpy(s->voice_params[v], params, used);
}

void synth_refresh_channel_params(SynthState *s, int ch, float out[CHANNEL_PARAM_COUNT]) {
    const std::uint8_t *patch = synth_find_patch(s, s->channel_controls[ch][0]);
    if (patch == nullptr) {
        for (int k = 0; k < CHANNEL_PARAM_COUNT; ++k) out[k] = 0.0f;
        return;
    }
    // The channel parameters within 32 bytes of the patch's fixed part, converted in whole steps.
    constexpr int FIRST = PATCH_CHANNEL_PARAMS - 3;
    static_assert(FIRST >= 0 && FIRST + 32 <= PATCH_HEADER_SIZE && 3 + CHANNEL_PARAM_COUNT <= 32);
    float values[32];
    patch_values(patch + FIRST, values, 32);
    std::memcpy(out, values + (PATCH_CHANNEL_PARAMS - FIRST), sizeof(float) * CHANNEL_PARAM_COUNT);
    const VoiceState *voice = &s->voices[s->channel_last_voice[ch]];
    apply_mod_entries(s, patch, ch, voice, PATCH_CHANNEL_PARAMS, CHANNEL_PARAM_COUNT, out);
}

namespace {

// Initialisation on the zeroed state: the units whose resting state is not all zero. The cut
// filters stay zero, so the global chain is silent until synth_set_globals.
void channel_init(SynthState *s, int ch) {
    moddelay_attach(&s->channels[ch].chorus, s->channel_delay_lines[ch][0], s->channel_delay_lines[ch][1],
                    CHORUS_MASK);
    channel_fx_init(&s->channels[ch]);
}

void global_effects_init(SynthState *s) {
    reverb_clear(&s->reverb);
    moddelay_attach(&s->global_delay, s->global_delay_lines[0], s->global_delay_lines[1], GLOBAL_DELAY_MASK);
    moddelay_init(&s->global_delay);
    s->main_compressor.mode = COMP_PEAK_STEREO;
    dc_set(&s->main_dc, s->rate.dc_coefficient);
    dc_reset(&s->main_dc);
}

} // namespace

void synth_set_globals(SynthState *s, const std::uint8_t *globals_block) {
    // Bytes above 127 are outside the song format. Taken as they are, they drive the cut filters, the
    // reverb's damping and low cut and the delay feedback past 1, the chain grows without bound and
    // the first infinity leaves NaN in main_bus for the rest of the song; they are held at 127.
    float *p = s->global_settings;
    for (int i = 0; i < GLOBALS_BLOCK_SIZE; ++i)
        p[i] = static_cast<float>(globals_block[i] > GLOBALS_BYTE_MAX ? GLOBALS_BYTE_MAX : globals_block[i]);
    reverb_set(&s->reverb, p[GP_REVERB], p[GP_REVERB + 1], p[GP_REVERB + 2], p[GP_REVERB + 3], &s->rate);
    moddelay_set(&s->global_delay, p + GP_DELAY, &s->rate);
    comp_set(&s->main_compressor, p + GP_COMPRESSOR);
    cut_filter_set(&s->cut_filter, p[GP_LOW_CUT], p[GP_HIGH_CUT]);
}

void synth_init(SynthState *s, const std::uint8_t *patch_map, std::uint32_t patch_map_size,
                std::int32_t sample_rate) {
    const SeedSource seeds = s->seed_source;
    std::memset(s, 0, sizeof(SynthState));
    s->seed_source = seeds;
    s->sample_rate = sample_rate;
    rate_set(&s->rate, sample_rate);
    speech_set_rate(&s->speech, sample_rate);
    s->patch_map = patch_map;
    s->patch_map_size = patch_map != nullptr ? patch_map_size : 0;
    for (int v = 0; v < VOICE_COUNT; ++v) {
        s->voice_channel[v] = VOICE_FREE;
        const std::uint32_t lfo1_seed = synth_next_seed(s);
        voice_reset(&s->voices[v], lfo1_seed, synth_next_seed(s));
    }
    for (int ch = 0; ch < CHANNEL_COUNT; ++ch) {
        s->channel_controls[ch][7] = 127;
        channel_init(s, ch);
    }
    global_effects_init(s);
    speech_init(&s->speech);
}
