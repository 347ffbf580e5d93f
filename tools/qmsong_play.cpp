// qmsong play: a song image played through the sound output the patcher uses, with its position,
// length and a level meter on the terminal. Ctrl-C fades out over a second; the song ends after its
// tail (the 4 seconds `render` adds after the last event) has been heard.
#include "audio/audio_output.h"
#include "player/playback.h"
#include "tools/qmsong.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {

constexpr std::int64_t TAIL_FRAMES = 4 * SONG_SAMPLE_RATE; // after the last event, as `render` has it
constexpr std::int32_t FADE_MS = 1000;                     // Ctrl-C's fade-out
constexpr auto REFRESH = std::chrono::milliseconds(50);    // the terminal line and the checks
constexpr int METER_WIDTH = 30;                            // characters for -60..0 dBFS

struct PlayOptions {
    std::string image;
    std::int32_t from_ms = 0;
    std::optional<std::uint64_t> seed;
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

int run_play(const PlayOptions &o) {
    if (o.seed) song_set_seed_source({nullptr, *o.seed}); // before the song is loaded
    std::vector<std::uint8_t> image;
    if (int status = qmsong_load(o.image, &image)) return status;
    const SongSpan span = qmsong_measure(song_player.layout);
    const double length = static_cast<double>(span.samples) / SONG_SAMPLE_RATE;
    const double start = static_cast<double>(o.from_ms) * SONG_SAMPLE_RATE / 1000.0;
    const double left = std::ceil(static_cast<double>(span.samples) - start);
    // Heard once rendered and then played through the ring.
    const std::int64_t to_hear =
        (left > 0 ? static_cast<std::int64_t>(left) : 0) + TAIL_FRAMES + AUDIO_RING_FRAMES;

    std::signal(SIGINT, on_interrupt);
    song_open(image.data(), image.size(), &SOUND_OUTPUT);
    if (!output_opened) {
        std::fprintf(stderr, "qmsong: no sound device: %s\n", sound_device_error());
        song_close();
        return EXIT_IO;
    }
    song_play(o.from_ms);
    const std::int64_t at_play = meter.frames.load();

    const bool terminal = isatty(STDERR_FILENO) == 1;
    bool fading = false;
    std::optional<std::int64_t> faded_at;
    for (;;) {
        std::this_thread::sleep_for(REFRESH);
        const std::int64_t played = meter.frames.load() - at_play - AUDIO_RING_FRAMES;
        if (terminal) {
            const double position = o.from_ms / 1000.0 + (played > 0 ? played : 0) / double(SONG_SAMPLE_RATE);
            show(position < length ? position : length, length, meter.peak.exchange(0.0f));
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
        if (meter.frames.load() - at_play >= to_hear) break;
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
    play->footer("Plays to the end of the song's tail; Ctrl-C fades out over one second. The sound "
                 "device is SDL's default (SDL_AUDIODRIVER chooses another driver).");
    return {play, [o] { return run_play(*o); }};
}
