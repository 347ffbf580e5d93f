// Reading song inputs (images or sources, compiled in memory), loading them into the player, and
// measuring the song's length.
#include "embedded/embedded_song.h"
#include "player/playback.h"
#include "player/sequencer.h"
#include "song/song_compiler.h"
#include "tools/posix_io.h"
#include "tools/qmsong.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Reads at most SONG_IMAGE_SIZE_MAX + 1 bytes of `fd`, so that a larger input is seen as such without
// being held whole. Returns false with errno set on a read error.
bool read_bounded(int fd, std::vector<std::uint8_t> *out) {
    // Cleared first, so that a reused vector holds only this input.
    out->clear();
    unsigned char chunk[65536];
    // Reads until one byte past the limit at most. With exactly 64 MiB held, `want` is 1, and one
    // more byte ends the loop at SONG_IMAGE_SIZE_MAX + 1, which the caller rejects as too large.
    while (out->size() <= SONG_IMAGE_SIZE_MAX) {
        const std::size_t want = std::min(sizeof chunk, SONG_IMAGE_SIZE_MAX + 1 - out->size());
        const ssize_t n = ::read(fd, chunk, want);
        // A read interrupted by a signal is retried, not reported.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // End of input: whatever was read so far is the whole input.
        if (n == 0) break;
        out->insert(out->end(), chunk, chunk + n);
    }
    return true;
}

// Prints the reason and gives status 1, an input/output failure.
int cannot_read(const std::string &path, const char *why) {
    std::fprintf(stderr, "qmsong: cannot read %s: %s\n", path.c_str(), why);
    return EXIT_IO;
}

// Prints the limit and gives status 2, since an oversized input is treated as rejected rather than
// unreadable.
int too_large(const std::string &path, const char *what) {
    std::fprintf(stderr, "qmsong: %s: rejected %s: larger than %zu bytes (64 MiB)\n", path.c_str(), what,
                 SONG_IMAGE_SIZE_MAX);
    return EXIT_USAGE;
}

} // namespace

// Only regular files are opened: a FIFO without a writer would block, and a device such as /dev/zero
// never ends. The size is checked before reading, and the read stops one byte past the limit in case
// the file grows meanwhile.
int qmsong_read_input(const std::string &path, const char *what, std::vector<std::uint8_t> *image) {
    // Standard input has no size to check beforehand, so only the bounded read limits it.
    if (path == "-") {
        if (!read_bounded(STDIN_FILENO, image)) return cannot_read("standard input", std::strerror(errno));
        return image->size() > SONG_IMAGE_SIZE_MAX ? too_large("standard input", what) : 0;
    }
    // O_NOCTTY keeps a terminal opened here from becoming the controlling terminal, and O_NONBLOCK
    // keeps the open itself from waiting on a FIFO that has no writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_BINARY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return cannot_read(path, std::strerror(errno));
    struct stat st {};
    int status = 0;
    if (::fstat(fd, &st) != 0) {
        status = cannot_read(path, std::strerror(errno));
    } else if (S_ISDIR(st.st_mode)) {
        status = cannot_read(path, std::strerror(EISDIR));
    } else if (!S_ISREG(st.st_mode)) {
        status = cannot_read(path, "not a regular file");
    } else if (static_cast<std::uint64_t>(st.st_size) > SONG_IMAGE_SIZE_MAX) {
        status = too_large(path, what);
    } else if (!read_bounded(fd, image)) {
        status = cannot_read(path, std::strerror(errno));
    } else if (image->size() > SONG_IMAGE_SIZE_MAX) {
        status = too_large(path, what);
    }
    ::close(fd);
    return status;
}

// Fewer than four bytes is never an image and is compiled as source instead. The bytes 60 00 00 00
// read as 96 and count as an image.
bool qmsong_is_image(const std::vector<std::uint8_t> &bytes) {
    if (bytes.size() < 4) return false;
    const std::int32_t ticks_per_beat = read_i32le(bytes.data());
    return ticks_per_beat >= 1 && ticks_per_beat <= 429496;
}

// Prints every diagnostic under `name` and counts only errors. Success is decided by the
// compiler's result, not by the count.
int qmsong_compile(const std::string &name, const std::vector<std::uint8_t> &source,
                   std::vector<std::uint8_t> *image) {
    std::vector<SongDiagnostic> diagnostics;
    const bool ok = song_compile_image(std::string(source.begin(), source.end()), image, &diagnostics);
    int errors = 0;
    for (const SongDiagnostic &d : diagnostics) {
        std::fprintf(stderr, "%s\n", song_diagnostic_text(name, d).c_str());
        errors += d.warning ? 0 : 1;
    }
    if (ok) return 0;
    std::fprintf(stderr, "qmsong: %s: %d error%s in the song source\n", name.c_str(), errors,
                 errors == 1 ? "" : "s");
    return EXIT_USAGE;
}

int qmsong_read_song(const std::string &path, std::vector<std::uint8_t> *image, bool *compiled) {
    *compiled = false;
    // The input is read as "song image" even when it turns out to be source text, so the too-large
    // message names it so.
    if (int status = qmsong_read_input(path, "song image", image)) return status;
    if (qmsong_is_image(*image)) return 0;
    *compiled = true;
    // The text is moved out and `image` is cleared, so that the compiler writes into an empty
    // vector and a failed compile leaves no source bytes behind as an image.
    const std::vector<std::uint8_t> source = std::move(*image);
    image->clear();
    // Standard input is named "<stdin>" in the diagnostics.
    return qmsong_compile(path == "-" ? "<stdin>" : path, source, image);
}

// `compiled` is optional and is always reset first. The embedded song is never compiled, so it
// stays false on that path.
int qmsong_load(const std::string &path, std::vector<std::uint8_t> *image, bool *compiled) {
    bool from_source = false;
    if (compiled) *compiled = false;
    if (path.empty()) {
        // The embedded bytes are copied into the caller's vector, which is what song_load
        // receives, so the caller keeps that vector alive while the song plays.
        image->assign(embedded_song, embedded_song + embedded_song_size);
        const char *reason = "";
        if (!song_load(image->data(), image->size(), &reason)) {
            std::fprintf(stderr, "qmsong: the embedded song is rejected: %s\n", reason);
            return EXIT_USAGE;
        }
        return 0;
    }
    if (int status = qmsong_read_song(path, image, &from_source)) return status;
    if (compiled) *compiled = from_source;
    const char *reason = "";
    // Both a read image and a compiled one pass through song_load, which can still reject them
    // with a reason.
    if (!song_load(image->data(), image->size(), &reason)) {
        std::fprintf(stderr, "qmsong: %s: rejected song image: %s\n",
                     path == "-" ? "standard input" : path.c_str(), reason);
        return EXIT_USAGE;
    }
    return 0;
}

// Drives a private sequencer over the layout, from the start until it leaves Playing, without
// rendering audio.
SongSpan qmsong_measure(const SongLayout &layout) {
    // Static, so each call reuses the same sequencer and MIDI buffer. The rewind below resets the
    // position, but two calls must not overlap.
    static Sequencer seq;
    static MidiBuffer midi;
    sequencer_rewind(&seq, &layout, SONG_SAMPLE_RATE);
    // The rewind is followed by setting the state to Playing, since the loop runs only while the
    // state is Playing.
    seq.state.store(PlaybackState::Playing);
    SongSpan span{0, 0};
    while (seq.state.load() == PlaybackState::Playing) {
        // The MIDI events go into the discarded buffer, and the two null arguments pass nothing
        // further.
        sequencer_tick(&seq, &layout, SONG_SAMPLE_RATE, &midi, nullptr, nullptr);
        ++span.calls;
        // The call that ends the song adds no samples. So `samples` is the position of the last
        // call, while `calls` counts that final call too.
        if (seq.state.load() == PlaybackState::Playing)
            span.samples += samples_to_next_event(seq.next_tick, seq.current_tick, seq.tempo_factor,
                                                  layout.tick_divisor, &seq.sample_remainder);
    }
    return span;
}
