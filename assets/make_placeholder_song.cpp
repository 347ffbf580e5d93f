// Writes the placeholder background song: twelve bars of a four-chord loop at 120 bpm for bass, pad,
// arpeggio and hi-hat, so that the sound path from the embedded image to the device is exercised
// through oscillators, filters, envelopes, LFOs, distortion, chorus, reverb and delay.
// Usage: make_placeholder_song OUTPUT
#include "player/song_writer.h"
#include "synth/dist.h"
#include "synth/filter.h"
#include "synth/lfo.h"
#include "synth/osc.h"
#include "synth/patch_layout.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int BEAT = 128; // ticks per beat
constexpr int BAR = 4 * BEAT;
constexpr int BARS = 12;

// Neutral settings every patch starts from: centred, untransposed oscillators, open filters,
// a held amplitude envelope.
SongPatch base_patch() {
    SongPatch p;
    p.voice[VP_PAN] = 64;
    p.voice[VP_TRANSPOSE] = 64;
    for (int osc : VP_OSC) {
        p.voice[osc + OSC_P_TRANSPOSE] = 64;
        p.voice[osc + OSC_P_DETUNE] = 64;
        p.voice[osc + OSC_P_COLOUR] = 64;
    }
    p.voice[VP_FILTER1 + FILTER_P_CUTOFF] = 127;
    p.voice[VP_FILTER2 + FILTER_P_CUTOFF] = 127;
    p.voice[VP_BALANCE] = 64;
    p.voice[VP_DISTORTION + DIST_P_GAIN] = 32;
    p.voice[VP_ENV1 + ENV_P_DECAY] = 64;
    p.voice[VP_ENV1 + ENV_P_SUSTAIN] = 110;
    p.voice[VP_ENV1 + ENV_P_SUSTAIN_TIME] = 64;
    p.voice[VP_ENV1 + ENV_P_RELEASE] = 50;
    p.voice[VP_ENV1 + ENV_P_AMPLIFY] = 127;
    p.voice[VP_ENV2 + ENV_P_SUSTAIN_TIME] = 64;
    p.channel[CP_VOLUME] = 90;
    p.channel[CP_CHORUS + MODDELAY_P_AMOUNT] = 64; // dry
    p.channel[CP_CHORUS + MODDELAY_P_FEEDBACK] = 64;
    p.channel[CP_CHORUS + MODDELAY_P_PHASE_OFFSET] = 64;
    p.channel[CP_COMPRESSOR + COMP_P_OUTPUT_GAIN] = 64;
    p.polyphony = 4;
    return p;
}

// A sawtooth through a resonant low-pass swept by a triangle LFO, slightly overdriven.
SongPatch bass() {
    SongPatch p = base_patch();
    p.voice[VP_OSC1 + OSC_P_MODE] = OSC_TRI_SAW;
    p.voice[VP_OSC1 + OSC_P_COLOUR] = 0;
    p.voice[VP_OSC1 + OSC_P_VOLUME] = 110;
    p.voice[VP_FILTER1 + FILTER_P_MODE] = FILTER_LOW;
    p.voice[VP_FILTER1 + FILTER_P_CUTOFF] = 50;
    p.voice[VP_FILTER1 + FILTER_P_RESONANCE] = 70;
    p.voice[VP_DISTORTION + DIST_P_MODE] = DIST_OVERDRIVE;
    p.voice[VP_DISTORTION + DIST_P_GAIN] = 36;
    p.voice[VP_DISTORTION + DIST_P_PARAM1] = 90;
    p.voice[VP_DISTORTION + DIST_P_PARAM2] = 64;
    p.voice[VP_ENV1 + ENV_P_DECAY] = 50;
    p.voice[VP_ENV1 + ENV_P_SUSTAIN] = 80;
    p.voice[VP_ENV1 + ENV_P_RELEASE] = 30;
    p.voice[VP_LFO1 + LFO_P_WAVE] = LFO_WAVE_TRIANGLE;
    p.voice[VP_LFO1 + LFO_P_RATE] = 30;
    p.voice[VP_LFO1 + LFO_P_AMPLIFY] = 127;
    p.mods = {{MOD_SRC_LFO1, 90, VP_FILTER1 + FILTER_P_CUTOFF}};
    p.channel[CP_VOLUME] = 80;
    p.channel[CP_REVERB_SEND] = 10;
    return p;
}

// Pulse and detuned sine with a slow attack, through the channel's chorus into the reverb.
SongPatch pad() {
    SongPatch p = base_patch();
    p.voice[VP_OSC1 + OSC_P_MODE] = OSC_PULSE;
    p.voice[VP_OSC1 + OSC_P_COLOUR] = 40;
    p.voice[VP_OSC1 + OSC_P_VOLUME] = 50;
    p.voice[VP_OSC2 + OSC_P_MODE] = OSC_SINE;
    p.voice[VP_OSC2 + OSC_P_DETUNE] = 70;
    p.voice[VP_OSC2 + OSC_P_VOLUME] = 70;
    p.voice[VP_FILTER1 + FILTER_P_MODE] = FILTER_LOW;
    p.voice[VP_FILTER1 + FILTER_P_CUTOFF] = 80;
    p.voice[VP_ENV1 + ENV_P_ATTACK] = 70;
    p.voice[VP_ENV1 + ENV_P_RELEASE] = 75;
    p.voice[VP_LFO2 + LFO_P_WAVE] = LFO_WAVE_SINE;
    p.voice[VP_LFO2 + LFO_P_RATE] = 50;
    p.voice[VP_LFO2 + LFO_P_AMPLIFY] = 127;
    p.mods = {{MOD_SRC_LFO2, 68, VP_OSC1 + OSC_P_COLOUR}};
    p.polyphony = 8;
    p.channel[CP_VOLUME] = 60;
    p.channel[CP_REVERB_SEND] = 70;
    p.channel[CP_CHORUS + MODDELAY_P_AMOUNT] = 90;
    p.channel[CP_CHORUS + MODDELAY_P_FEEDBACK] = 70;
    p.channel[CP_CHORUS + MODDELAY_P_LEFT_LENGTH] = 3;
    p.channel[CP_CHORUS + MODDELAY_P_RIGHT_LENGTH] = 4;
    p.channel[CP_CHORUS + MODDELAY_P_RATE] = 60;
    p.channel[CP_CHORUS + MODDELAY_P_DEPTH] = 50;
    p.channel[CP_CHORUS + MODDELAY_P_PHASE_OFFSET] = 80;
    return p;
}

// A plucked sine an octave up, into the global delay.
SongPatch arpeggio() {
    SongPatch p = base_patch();
    p.voice[VP_PAN] = 84;
    p.voice[VP_OSC1 + OSC_P_MODE] = OSC_SINE;
    p.voice[VP_OSC1 + OSC_P_TRANSPOSE] = 76;
    p.voice[VP_OSC1 + OSC_P_VOLUME] = 90;
    p.voice[VP_ENV1 + ENV_P_DECAY] = 45;
    p.voice[VP_ENV1 + ENV_P_SUSTAIN] = 0;
    p.voice[VP_ENV1 + ENV_P_RELEASE] = 45;
    p.channel[CP_VOLUME] = 55;
    p.channel[CP_DELAY_SEND] = 70;
    p.channel[CP_REVERB_SEND] = 30;
    return p;
}

// Filtered noise with a short decay.
SongPatch hat() {
    SongPatch p = base_patch();
    p.voice[VP_PAN] = 44;
    p.voice[VP_OSC1 + OSC_P_MODE] = OSC_NOISE;
    p.voice[VP_OSC1 + OSC_P_COLOUR] = 100;
    p.voice[VP_OSC1 + OSC_P_VOLUME] = 60;
    p.voice[VP_FILTER1 + FILTER_P_MODE] = FILTER_HIGH;
    p.voice[VP_FILTER1 + FILTER_P_CUTOFF] = 100;
    p.voice[VP_ENV1 + ENV_P_DECAY] = 20;
    p.voice[VP_ENV1 + ENV_P_SUSTAIN] = 0;
    p.voice[VP_ENV1 + ENV_P_RELEASE] = 20;
    p.channel[CP_VOLUME] = 45;
    return p;
}

void note(SongChannel *c, int tick, int length, int key, int velocity) {
    c->notes.push_back({tick, static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(velocity)});
    c->notes.push_back({tick + length, static_cast<std::uint8_t>(key), 0});
}

SongDescription placeholder_song() {
    SongDescription s;
    s.ticks_per_beat = BEAT;
    s.end_tick = BARS * BAR;
    s.globals = {{0, 500000}}; // 120 bpm
    s.patches = {bass(), pad(), arpeggio(), hat()};
    // Reverb and delay on, cuts open, main compressor off.
    s.globals_block = {114, 99, 70, 48, 100, 80, 62, 66, 0, 0, 64, 0, 127, 0, 0, 0, 0, 0, 0, 0, 64, 64};

    const int roots[4] = {45, 41, 48, 43}; // A, F, C, G
    const int chords[4][3] = {{57, 60, 64}, {53, 57, 60}, {55, 60, 64}, {55, 59, 62}};
    for (int ch = 0; ch < 4; ++ch) s.channels[ch].programs = {{0, static_cast<std::uint8_t>(ch)}};
    for (int bar = 0; bar < BARS; ++bar) {
        const int t = bar * BAR, k = bar % 4;
        for (int e = 0; e < 8; ++e)
            note(&s.channels[0], t + e * BEAT / 2, BEAT / 2 - 16, roots[k] + (e % 4 == 3 ? 12 : 0), 100);
        // Pad chord notes start together: their release falls on the next bar's start.
        for (int v = 0; v < 3; ++v)
            s.channels[1].notes.push_back({t, static_cast<std::uint8_t>(chords[k][v]), 80});
        for (int v = 0; v < 3; ++v)
            s.channels[1].notes.push_back({t + BAR - 8, static_cast<std::uint8_t>(chords[k][v]), 0});
        if (bar >= 2)
            for (int e = 0; e < 8; ++e)
                note(&s.channels[2], t + e * BEAT / 2, BEAT / 4, chords[k][e % 3] + 12 * (e / 3 % 2), 90);
        if (bar >= 4)
            for (int e = 0; e < 8; ++e)
                note(&s.channels[3], t + e * BEAT / 2, BEAT / 8, 60, e % 2 ? 70 : 110);
    }
    return s;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_placeholder_song OUTPUT\n");
        return 2;
    }
    std::vector<std::uint8_t> image;
    std::string error;
    if (!song_write_image(placeholder_song(), &image, &error)) {
        std::fprintf(stderr, "make_placeholder_song: %s\n", error.c_str());
        return 1;
    }
    std::FILE *f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(image.data(), 1, image.size(), f) != image.size() || std::fclose(f) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
