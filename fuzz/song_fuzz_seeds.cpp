// Writes starting images for song_fuzz into the folder given as the argument.
#include "player/song_writer.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Both seed patches come from here and differ only in `polyphony`, so switching program between
// them also changes how many voices a channel may hold; each `mods` entry is three bytes.
SongPatch sine_patch(std::uint8_t polyphony) {
    SongPatch p;
    p.voice[VP_PAN] = 64;
    p.voice[VP_TRANSPOSE] = 64;
    p.voice[VP_OSC1 + OSC_P_MODE] = 3;
    p.voice[VP_OSC1 + OSC_P_TRANSPOSE] = 64;
    p.voice[VP_OSC1 + OSC_P_DETUNE] = 64;
    p.voice[VP_OSC1 + OSC_P_VOLUME] = 100;
    p.voice[VP_ENV1 + ENV_P_DECAY] = 64;
    p.voice[VP_ENV1 + ENV_P_SUSTAIN] = 100;
    p.voice[VP_ENV1 + ENV_P_SUSTAIN_TIME] = 64;
    p.voice[VP_ENV1 + ENV_P_RELEASE] = 40;
    p.voice[VP_ENV1 + ENV_P_AMPLIFY] = 127;
    p.channel[CP_VOLUME] = 100;
    p.polyphony = polyphony;
    p.mods = {{0, 127, 37}, {7, 127, 59}, {10, 65, 4}};
    return p;
}

// Writes the image to `dir/name` and returns false on a writer error (its message goes to stderr)
// or on any open, write or close failure; `ok` is taken before `fclose` so the handle is closed
// even after a short write.
bool save(const std::string &dir, const char *name, const SongDescription &song) {
    std::vector<std::uint8_t> image;
    std::string error;
    if (!song_write_image(song, &image, &error)) {
        std::fprintf(stderr, "%s: %s\n", name, error.c_str());
        return false;
    }
    const std::string path = dir + "/" + name;
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
    return std::fclose(f) == 0 && ok;
}

} // namespace

// Exit status: 2 for wrong usage, 1 when any seed failed, 0 otherwise; `ok &=` keeps going so
// every seed is still attempted.
int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: song_fuzz_seeds FOLDER\n");
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = true;

    SongDescription empty;
    ok &= save(dir, "empty", empty);

    SongDescription s;
    s.ticks_per_beat = 4;
    s.end_tick = 40;
    s.globals = {{0, 371519, 4, 4, 8}, {8, 250000, 3, 4, 8}};
    s.globals_block.assign(23, 0);
    s.globals_block[GP_REVERB] = 114;
    s.globals_block[GP_REVERB + 3] = 40;
    s.globals_block[GP_DELAY + MODDELAY_P_AMOUNT] = 64;
    s.globals_block[GP_DELAY + MODDELAY_P_FEEDBACK] = 64;
    s.globals_block[GP_HIGH_CUT] = 127;
    s.patches = {sine_patch(4), sine_patch(2)};
    // Channels 0, 3 and 15 get the same events; the first program entry is `ch & 1`, giving 0 for
    // channel 0 and 1 for channels 3 and 15.
    for (int ch : {0, 3, 15}) {
        SongChannel &c = s.channels[ch];
        c.programs = {{0, static_cast<std::uint8_t>(ch & 1)}, {12, 1}};
        c.notes = {{0, 60, 100}, {0, 64, 90}, {0, 67, 80}, {6, 60, 0}, {9, 72, 120}, {20, 72, 0}};
        c.pitch_bends = {{2, 0, 64}, {5, 127, 70}};
        c.controllers[0] = {{1, 64}, {1, 80}};
        c.controllers[6] = {{3, 100}};
    }
    s.speech_texts = {"!hello", "!wor!ld"};
    ok &= save(dir, "small", s);

    // Each `save` writes `s` as it is at that moment, so this third seed is the second one with
    // one tick per beat, no speech texts and a 5-byte globals block.
    s.ticks_per_beat = 1;
    s.speech_texts.clear();
    s.globals_block.resize(5);
    ok &= save(dir, "short_globals", s);
    return ok ? 0 : 1;
}
