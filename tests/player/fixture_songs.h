// Fixture songs for the player and tool tests, built with the song writer.
#pragma once

#include "player/song_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The image of `song`; fails the calling test when the writer refuses it.
inline std::vector<std::uint8_t> write_fixture(const SongDescription &song) {
    std::vector<std::uint8_t> image;
    std::string error;
    EXPECT_TRUE(song_write_image(song, &image, &error)) << error;
    return image;
}

// A song without events whose program 0 is an audible sine voice: quick attack, held sustain, short
// release, centred, at channel volume 100, through dry global effects with the high cut open.
inline SongDescription sounding_song() {
    SongDescription s;
    s.ticks_per_beat = 128;
    SongPatch p;
    p.voice[VP_PAN] = 64;                       // pan: centre
    p.voice[VP_TRANSPOSE] = 64;                 // transpose: none
    p.voice[VP_OSC1 + OSC_P_MODE] = 3;          // oscillator 1: sine
    p.voice[VP_OSC1 + OSC_P_TRANSPOSE] = 64;    // oscillator 1 transpose: none
    p.voice[VP_OSC1 + OSC_P_DETUNE] = 64;       // oscillator 1 detune: none
    p.voice[VP_OSC1 + OSC_P_VOLUME] = 100;      // oscillator 1 volume
    p.voice[VP_ENV1 + ENV_P_ATTACK] = 0;        // envelope 1 attack: one frame
    p.voice[VP_ENV1 + ENV_P_DECAY] = 64;        // decay
    p.voice[VP_ENV1 + ENV_P_SUSTAIN] = 100;     // sustain level
    p.voice[VP_ENV1 + ENV_P_SUSTAIN_TIME] = 64; // sustain held
    p.voice[VP_ENV1 + ENV_P_RELEASE] = 40;      // release
    p.voice[VP_ENV1 + ENV_P_AMPLIFY] = 127;     // amplify
    p.voice[VP_ENV2 + ENV_P_AMPLIFY] = 127;
    p.channel[CP_VOLUME] = 100; // channel volume
    p.polyphony = 8;
    s.patches = {p};
    s.globals_block.assign(23, 0);
    s.globals_block[GP_REVERB] = 114;                   // reverb decay, with no reverb input (byte 3 = 0)
    s.globals_block[GP_DELAY + MODDELAY_P_AMOUNT] = 64; // global delay dry
    s.globals_block[GP_DELAY + MODDELAY_P_FEEDBACK] = 64;
    s.globals_block[GP_HIGH_CUT] = 127; // high cut off
    return s;
}
