// Loading a song image file into the player, and measuring the song's length.
#include "player/playback.h"
#include "player/sequencer.h"
#include "tools/qmsong.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Reads the whole file; false with errno set when it cannot be opened or read (a folder, for one,
// opens but fails to read).
bool read_file(const std::string &path, std::vector<std::uint8_t> *out) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    out->clear();
    unsigned char chunk[65536];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out->insert(out->end(), chunk, chunk + n);
    const bool ok = std::ferror(f) == 0;
    const int error = errno;
    std::fclose(f);
    errno = error;
    return ok;
}

} // namespace

int qmsong_load(const std::string &path, std::vector<std::uint8_t> *image) {
    if (!read_file(path, image)) {
        std::fprintf(stderr, "qmsong: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
        return EXIT_IO;
    }
    const char *reason = "";
    if (!song_load(image->data(), image->size(), &reason)) {
        std::fprintf(stderr, "qmsong: %s: rejected song image: %s\n", path.c_str(), reason);
        return EXIT_USAGE;
    }
    return 0;
}

SongSpan qmsong_measure(const SongLayout &layout) {
    static Sequencer seq;
    static MidiBuffer midi;
    sequencer_rewind(&seq, &layout, SONG_SAMPLE_RATE);
    seq.state.store(PlaybackState::Playing);
    SongSpan span{0, 0};
    while (seq.state.load() == PlaybackState::Playing) {
        sequencer_tick(&seq, &layout, SONG_SAMPLE_RATE, &midi, nullptr, nullptr);
        ++span.calls;
        if (seq.state.load() == PlaybackState::Playing)
            span.samples += samples_to_next_event(seq.next_tick, seq.current_tick, seq.tempo_factor,
                                                  layout.tick_divisor, &seq.sample_remainder);
    }
    return span;
}
