#include "synth/render.h"

#include "synth/cpu_path.h"
#include "synth/numeric.h"
#include "synth/synth_state.h"

#include <cstring>

namespace {

void copy_interleaved(float *out, const float *src, int n, bool add) {
    if (add) {
        for (int i = 0; i < 2 * n; ++i) out[i] += src[i];
    } else {
        for (int i = 0; i < 2 * n; ++i) out[i] = src[i];
    }
}

void copy_split(float *left, float *right, const float *src, int n, bool add) {
    if (add) {
        for (int k = 0; k < n; ++k) {
            left[k] += src[2 * k];
            right[k] += src[2 * k + 1];
        }
    } else {
        for (int k = 0; k < n; ++k) {
            left[k] = src[2 * k];
            right[k] = src[2 * k + 1];
        }
    }
}

// Rebuilds the channel's parameters from its patch and modulation, then sets its strip.
// Unchanged parameters (bitwise) leave the strip's settings as they are: channel_fx_set derives
// them from the parameters alone.
void channel_prepare(SynthState *s, int ch) {
    float params[CHANNEL_PARAM_COUNT];
    synth_refresh_channel_params(s, ch, params);
    if (s->channel_settings_current[ch] != 0 &&
        std::memcmp(params, s->channel_params[ch], sizeof params) == 0)
        return;
    std::memcpy(s->channel_params[ch], params, sizeof params);
    channel_fx_set(&s->channels[ch], params, &s->rate);
    s->channel_settings_current[ch] = 1;
}

ChannelBuses channel_buses(SynthState *s) {
    return ChannelBuses{s->main_bus,  s->reverb_bus, s->delay_bus,
                        s->aux_bus_a, s->aux_bus_b,  s->level_buffer};
}

// The strips of a batch of channels (in channel order, each block received already), stage by stage:
// the channels' units are independent of each other, and the sends at the end keep the channel order.
static_assert(CHANNEL_COUNT <= DC_STEREO_MANY);
void run_strips(SynthState *s, const int *batch, int count, int n) {
    const ChannelBuses buses = channel_buses(s);
    DcFilterState *dc[CHANNEL_COUNT] = {};
    float *blocks[CHANNEL_COUNT] = {};
    for (int i = 0; i < count; ++i) {
        dc[i] = &s->channels[batch[i]].input_dc;
        blocks[i] = s->channel_blocks[batch[i]];
    }
    dc_filter_stereo_many(dc, blocks, count, n);
    for (int i = 0; i < count; ++i) {
        channel_fx_middle(&s->channels[batch[i]], blocks[i], &buses, n);
        dc[i] = &s->channels[batch[i]].output_dc;
    }
    dc_filter_stereo_many(dc, blocks, count, n);
    for (int i = 0; i < count; ++i) channel_fx_finish(&s->channels[batch[i]], blocks[i], &buses, n);
}

// The voices of each channel in voice order, gathered once per frame instead of scanning every voice
// for every channel.
struct ChannelVoices {
    std::int32_t count[CHANNEL_COUNT];
    std::int32_t voice[CHANNEL_COUNT][VOICE_COUNT];
};

void gather_channel_voices(const SynthState *s, ChannelVoices *cv) {
    for (int ch = 0; ch < CHANNEL_COUNT; ++ch) cv->count[ch] = 0;
    for (int v = 0; v < VOICE_COUNT; ++v) {
        const std::int32_t ch = s->voice_channel[v];
        if (ch >= 0 && ch < CHANNEL_COUNT) cv->voice[ch][cv->count[ch]++] = v;
    }
}

// The sound of the given voices, rendered together (their filters share vector lanes); each voice
// with a channel block in `blocks` (may be null) is also mixed into it.
void render_sound_group(SynthState *s, const int *group, int count, int n, float *const blocks[] = nullptr) {
    VoiceState *voices[VOICE_COUNT];
    float *buffers[VOICE_COUNT];
    float *second[VOICE_COUNT];
    for (int l = 0; l < count; ++l) {
        voices[l] = &s->voices[group[l]];
        buffers[l] = s->voice_sound[group[l]];
        second[l] = s->voice_second_buffer; // used one voice at a time
    }
    voice_render_mix_group(voices, count, n, buffers, second, blocks, s->aux_bus_a, s->aux_bus_b);
}

} // namespace

void synth_render_independent_voices(SynthState *s, std::int32_t n, std::uint8_t mixed[]) {
    // A channel mixes here only when none of its voices waits for the aux buses: its voices then all
    // render in this group, in ascending voice order, which is the channel's own mix order.
    const bool fuse = cpu_path_current() != CPU_PATH_SCALAR;
    bool reads_aux[CHANNEL_COUNT] = {};
    bool sounds[CHANNEL_COUNT] = {};
    for (int v = 0; v < VOICE_COUNT; ++v) {
        const std::int32_t ch = s->voice_channel[v];
        if (ch < 0 || ch >= CHANNEL_COUNT) continue;
        if (voice_reads_aux(&s->voices[v]))
            reads_aux[ch] = true;
        else
            sounds[ch] = true;
    }
    for (int ch = 0; ch < CHANNEL_COUNT; ++ch) {
        mixed[ch] = fuse && sounds[ch] && !reads_aux[ch] ? 1 : 0;
        if (mixed[ch] != 0) std::memset(s->channel_blocks[ch], 0, sizeof(float) * 2 * n);
    }
    int group[VOICE_COUNT];
    float *blocks[VOICE_COUNT];
    int count = 0;
    for (int v = 0; v < VOICE_COUNT; ++v) {
        const std::int32_t ch = s->voice_channel[v];
        if (ch < 0 || ch >= CHANNEL_COUNT || voice_reads_aux(&s->voices[v])) continue;
        blocks[count] = mixed[ch] != 0 ? s->channel_blocks[ch] : nullptr;
        group[count++] = v;
    }
    if (count > 0) render_sound_group(s, group, count, n, blocks);
}

void mix_frame(SynthState *s) {
    const int n = s->rate.frame_length;
    std::memset(s->main_bus, 0, sizeof(float) * 2 * n);
    std::memset(s->reverb_bus, 0, sizeof(float) * n);
    std::memset(s->delay_bus, 0, sizeof(float) * n);
    std::memset(s->aux_bus_a, 0, sizeof(float) * 2 * n);
    std::memset(s->aux_bus_b, 0, sizeof(float) * 2 * n);
    ChannelVoices cv;
    gather_channel_voices(s, &cv);
    std::uint8_t mixed[CHANNEL_COUNT];
    synth_render_independent_voices(s, n, mixed);
    // Channels run in batches: the strips of a batch stage by stage, so that their DC filters run side
    // by side. A channel that reads an aux bus (its receive or its voices) starts a new batch when an
    // earlier channel of the batch sends to one, so it hears every earlier channel's send.
    int batch[CHANNEL_COUNT];
    int batch_size = 0;
    bool batch_sends_aux = false;
    for (int ch = 0; ch < CHANNEL_COUNT; ++ch) {
        if (cv.count[ch] == 0) continue;
        ChannelFx *const c = &s->channels[ch];
        bool voices_read_aux = false;
        for (int k = 0; k < cv.count[ch]; ++k)
            voices_read_aux |= voice_reads_aux(&s->voices[cv.voice[ch][k]]);
        if (batch_sends_aux && (voices_read_aux || channel_fx_receives_aux(c))) {
            run_strips(s, batch, batch_size, n);
            batch_size = 0;
            batch_sends_aux = false;
        }
        // The voices that read the aux buses hear the channels mixed so far.
        int aux_group[VOICE_COUNT];
        int aux_count = 0;
        for (int k = 0; k < cv.count[ch]; ++k) {
            const int v = cv.voice[ch][k];
            if (voice_reads_aux(&s->voices[v])) aux_group[aux_count++] = v;
        }
        if (aux_count > 0) render_sound_group(s, aux_group, aux_count, n);
        float *const block = s->channel_blocks[ch];
        if (mixed[ch] == 0) {
            std::memset(block, 0, sizeof(float) * 2 * n);
            // In voice order: the additions are not associative.
            for (int k = 0; k < cv.count[ch]; ++k) {
                const int v = cv.voice[ch][k];
                voice_mix(&s->voices[v], n, s->voice_sound[v], block);
            }
        }
        if (ch == SPEECH_CHANNEL) speech_process(&s->speech, block, n); // the voices become speech
        const ChannelBuses buses = channel_buses(s);
        channel_fx_receive(c, block, &buses, n);
        batch[batch_size++] = ch;
        batch_sends_aux |= channel_fx_sends_aux(c);
    }
    run_strips(s, batch, batch_size, n);
    reverb_process(&s->reverb, s->reverb_bus, s->main_bus, n);
    // The global delay, the main DC filter and the cut filters in one pass.
    cut_filter_process_after_delay_dc(&s->cut_filter, &s->main_dc, &s->global_delay, s->delay_bus,
                                      s->main_bus, n);
    comp_process(&s->main_compressor, s->main_bus, n, s->level_buffer);
}

void synth_render_frame(SynthState *s) {
    for (int v = 0; v < VOICE_COUNT; ++v) {
        if (s->voice_channel[v] == VOICE_FREE) continue;
        synth_refresh_voice(s, v);
        voice_tick(&s->voices[v], &s->rate);
        if (s->voices[v].env1.state == ENV_STAGE_OFF)
            s->voice_channel[v] = VOICE_FREE; // finished: not rendered
    }
    for (int ch = 0; ch < CHANNEL_COUNT; ++ch) channel_prepare(s, ch);
    speech_tick(&s->speech); // the text walks on whether or not channel 15 sounds
    s->frame_remaining = s->rate.frame_length;
    mix_frame(s);
}

void synth_render(SynthState *s, float *out, std::int32_t count, float *out_right, int add) {
    NumericEnvGuard env;
    const bool adding = add != 0;
    while (count > 0) {
        if (s->frame_remaining == 0) synth_render_frame(s);
        const std::int32_t n = count < s->frame_remaining ? count : s->frame_remaining;
        const float *src = s->main_bus + 2 * (s->rate.frame_length - s->frame_remaining);
        count -= n;
        s->frame_remaining -= n;
        if (out_right == nullptr) {
            copy_interleaved(out, src, n, adding);
            out += 2 * n;
        } else {
            copy_split(out, out_right, src, n, adding);
            out += n;
            out_right += n;
        }
    }
}
