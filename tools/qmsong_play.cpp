// qmsong play: a song played through the sound output the patcher uses, with its position, length and
// a level meter on the terminal. Ctrl-C fades out over a second; the song ends after its tail (the 4
// seconds `render` adds after the last event) has been heard. With --watch it reloads its file on every
// save and goes on until Ctrl-C: the composer's live loop.
#include "audio/audio_output.h"
#include "player/playback.h"
#include "tools/qmsong.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::int64_t TAIL_FRAMES = 4 * SONG_SAMPLE_RATE;      // after the last event, as `render` has it
constexpr std::int32_t FADE_MS = 1000;                          // Ctrl-C's fade-out
constexpr auto REFRESH = std::chrono::milliseconds(50);         // the terminal line and the checks
constexpr int METER_WIDTH = 30;                                 // characters for -60..0 dBFS
constexpr auto WATCH_INTERVAL = std::chrono::milliseconds(150); // looks at the watched file

struct PlayOptions {
    std::string image;
    std::int32_t from_ms = 0;
    std::optional<std::uint64_t> seed;
    bool watch = false;
};

volatile std::sig_atomic_t interrupts = 0;

void on_interrupt(int) {
    interrupts = interrupts + 1;
}

// What the output's thread reports to the terminal: frames rendered and the loudest sample since
// the last look. Atomics only: the audio thread neither waits nor allocates.
struct Meter {
    std::atomic<std::int64_t> frames{0};
    std::atomic<float> peak{0.0f};
};
Meter meter;
bool output_opened = false;

int metered_render(void *user, float *buffer, std::int32_t frames) {
    render_callback(user, buffer, frames);
    float peak = 0.0f;
    for (std::int32_t i = 0; i < 2 * frames; ++i) peak = std::fmax(peak, std::fabs(buffer[i]));
    float seen = meter.peak.load();
    while (peak > seen && !meter.peak.compare_exchange_weak(seen, peak)) {}
    meter.frames.fetch_add(frames);
    return 0;
}

bool open_output(RenderCallback, void *user) {
    output_opened = audio_open(metered_render, user, nullptr);
    return output_opened;
}

const SongOutput SOUND_OUTPUT{open_output, audio_close};

std::string mm_ss(double seconds) {
    const auto s = static_cast<long long>(seconds < 0 ? 0 : seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld", s / 60, s % 60);
    return text;
}

void show(double position, double length, float peak) {
    const double db = peak > 0.0f ? 20.0 * std::log10(peak) : -99.0;
    int filled = static_cast<int>(std::lround((db + 60.0) / 60.0 * METER_WIDTH));
    filled = filled < 0 ? 0 : filled > METER_WIDTH ? METER_WIDTH : filled;
    std::fprintf(stderr, "\r%s / %s  [%s%s] %6.1f dB ", mm_ss(position).c_str(), mm_ss(length).c_str(),
                 std::string(filled, '#').c_str(), std::string(METER_WIDTH - filled, ' ').c_str(),
                 db < -99.0 ? -99.0 : db);
}

// A file's identity as the watch sees it: a save by rename gives a new inode, one in place a new
// time or size.
struct FileStamp {
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const FileStamp &) const = default;
};

FileStamp stamp_of(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
#ifdef _WIN32
    // stat() on Windows keeps whole seconds and no inode; the file system's own time is finer.
    std::error_code error;
    const auto written = std::filesystem::last_write_time(path, error);
    const std::int64_t mtime_ns =
        error ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(written.time_since_epoch()).count();
#else
    const std::int64_t mtime_ns =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
#endif
    return {true, st.st_dev, st.st_ino, st.st_size, mtime_ns};
}

// The song in play: where it started and how long it lasts.
struct InPlay {
    double start_ms;        // song position at `at_frames`
    std::int64_t at_frames; // the meter's frame count when it started there
    double length;          // seconds
    std::int64_t to_hear;   // frames from `at_frames` until its tail has been heard
};

InPlay start_at(double ms, const SongLayout &layout) {
    const SongSpan span = qmsong_measure(layout);
    const double left = std::ceil(static_cast<double>(span.samples) - ms * SONG_SAMPLE_RATE / 1000.0);
    song_play(static_cast<std::int32_t>(ms));
    // Heard once rendered and then played through the ring.
    return {ms, meter.frames.load(), static_cast<double>(span.samples) / SONG_SAMPLE_RATE,
            (left > 0 ? static_cast<std::int64_t>(left) : 0) + TAIL_FRAMES + AUDIO_RING_FRAMES};
}

// Watching the song's file: a change is read once the file has held still for one look, so that a
// save in progress is not compiled half written.
struct Watch {
    std::string path;
    FileStamp seen, pending;
    std::vector<std::uint8_t> content; // as last read
    std::chrono::steady_clock::time_point next_look;
};

// Reads the watched file after a change and, when it compiles to an accepted image, plays that image
// from the position reached (from `from_ms` when that lies past its end). Errors are printed; the
// song in play then goes on.
void look_at(Watch *w, const PlayOptions &o, bool terminal, std::vector<std::uint8_t> *image,
             InPlay *in_play) {
    const auto now = std::chrono::steady_clock::now();
    if (now < w->next_look) return;
    w->next_look = now + WATCH_INTERVAL;
    const FileStamp stamp = stamp_of(w->path);
    if (!stamp.present || stamp == w->seen) {
        w->pending = {};
        return;
    }
    if (!(stamp == w->pending)) {
        w->pending = stamp;
        return;
    }
    w->seen = stamp;
    w->pending = {};
    if (terminal) std::fprintf(stderr, "\r\033[K");
    std::vector<std::uint8_t> bytes;
    if (qmsong_read_input(w->path, "song image", &bytes) != 0 || bytes == w->content) return;
    w->content = bytes;
    std::vector<std::uint8_t> next;
    if (qmsong_is_image(bytes)) {
        next = std::move(bytes);
    } else if (qmsong_compile(w->path, bytes, &next) != 0) {
        std::fprintf(stderr, "qmsong: %s: not reloaded; the last good version goes on playing\n",
                     w->path.c_str());
        return;
    }
    static SongLayout layout;
    const char *reason = "";
    if (!parse_song_image(&layout, next.data(), next.size(), &reason)) {
        std::fprintf(stderr, "qmsong: %s: rejected song image: %s; the last good version goes on playing\n",
                     w->path.c_str(), reason);
        return;
    }
    double ms = in_play->start_ms +
                static_cast<double>(meter.frames.load() - in_play->at_frames) * 1000.0 / SONG_SAMPLE_RATE;
    if (ms >= static_cast<double>(qmsong_measure(layout).samples) * 1000.0 / SONG_SAMPLE_RATE) ms = o.from_ms;
    song_load(next.data(), next.size()); // accepted: parsed above
    image->swap(next);                   // the player reads the image in place; the old one goes now
    *in_play = start_at(ms, song_player.layout);
    std::fprintf(stderr, "qmsong: %s: reloaded, playing from %s\n", w->path.c_str(),
                 mm_ss(ms / 1000.0).c_str());
}

int run_play(const PlayOptions &o) {
    if (o.watch && (o.image.empty() || o.image == "-")) {
        std::fprintf(stderr, "qmsong: --watch needs a song file to watch\n");
        return EXIT_USAGE;
    }
    if (o.seed) song_set_seed_source({nullptr, *o.seed}); // before the song is loaded
    Watch watch{o.image, stamp_of(o.image), {}, {}, {}};
    std::vector<std::uint8_t> image;
    if (int status = qmsong_load(o.image, &image)) return status;
    if (o.watch && qmsong_read_input(o.image, "song image", &watch.content) != 0) return EXIT_IO;

    std::signal(SIGINT, on_interrupt);
    song_open(image.data(), image.size(), &SOUND_OUTPUT);
    if (!output_opened) {
        std::fprintf(stderr, "qmsong: no sound device: %s\n", sound_device_error());
        song_close();
        return EXIT_IO;
    }
    InPlay in_play = start_at(o.from_ms, song_player.layout);
    if (o.watch) std::fprintf(stderr, "qmsong: watching %s for changes; Ctrl-C ends\n", o.image.c_str());

    const bool terminal = isatty(STDERR_FILENO) == 1;
    bool fading = false;
    std::optional<std::int64_t> faded_at;
    for (;;) {
        std::this_thread::sleep_for(REFRESH);
        const std::int64_t played = meter.frames.load() - in_play.at_frames - AUDIO_RING_FRAMES;
        if (terminal) {
            const double position =
                in_play.start_ms / 1000.0 + (played > 0 ? played : 0) / double(SONG_SAMPLE_RATE);
            show(position < in_play.length ? position : in_play.length, in_play.length,
                 meter.peak.exchange(0.0f));
        }
        if (interrupts >= 2) break; // a second Ctrl-C: no waiting for the fade
        if (interrupts == 1 && !fading) {
            fading = true;
            song_stop(FADE_MS);
        }
        if (fading && !faded_at && song_player.sequencer.state.load() == PlaybackState::Idle)
            faded_at = meter.frames.load();
        // The fade is heard one ring after it was rendered; a moment of silence after it, and done.
        if (faded_at && meter.frames.load() - *faded_at >= AUDIO_RING_FRAMES + SONG_SAMPLE_RATE / 4) break;
        if (o.watch && !fading) {
            look_at(&watch, o, terminal, &image, &in_play);
        } else if (meter.frames.load() - in_play.at_frames >= in_play.to_hear) {
            break;
        }
    }
    if (terminal) std::fprintf(stderr, "\n");
    song_close();
    return 0;
}

} // namespace

QmsongCommand qmsong_play_command(CLI::App *parent) {
    auto o = std::make_shared<PlayOptions>();
    CLI::App *play = parent->add_subcommand("play", "Play a song on the sound device.");
    play->add_option("SONG", o->image, SONG_INPUT_HELP);
    play->add_option("--from", o->from_ms, "Start position in milliseconds (default 0)")
        ->check(CLI::NonNegativeNumber);
    play->add_option("--seed", o->seed,
                     "Fixed seed of the sample-and-hold LFOs instead of the processor clock");
    play->add_flag("--watch", o->watch,
                   "Recompile SONG whenever it is saved and go on playing the new version from the same "
                   "position (from --from when that lies past its end); errors are printed and the last good "
                   "version goes on playing. Ends only with Ctrl-C");
#ifdef _WIN32
    play->footer("Plays to the end of the song's tail; Ctrl-C fades out over one second. The sound "
                 "device is DirectSound's default.");
#else
    play->footer("Plays to the end of the song's tail; Ctrl-C fades out over one second. The sound "
                 "device is SDL's default (SDL_AUDIODRIVER chooses another driver).");
#endif
    return {play, [o] { return run_play(*o); }};
}
