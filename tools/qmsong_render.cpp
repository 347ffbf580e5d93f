// qmsong render: a song image rendered offline, through the same player and synthesizer the patcher
// plays it with, to a WAV or FLAC file or to standard output.
#include "audio/sample_s16.h"
#include "player/playback.h"
#include "tools/qmsong.h"
#include "tools/render_output.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// --seconds and --frames ask for at most a day (15 GB of 16-bit sound, written as RF64).
constexpr std::int64_t REQUEST_SECONDS_MAX = 86400;

// Draws a 40-column bar on standard error, only when it is a terminal, and redraws it only when
// the whole percent changes: 512 of 2048 frames gives 25% with 10 columns filled.
struct Progress {
    bool shown = isatty(STDERR_FILENO) == 1;
    int last = -1;
    void update(std::int64_t done, std::int64_t total) {
        if (!shown) return;
        // A zero total counts as complete, which also keeps the division away from zero.
        const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
        if (percent == last) return;
        last = percent;
        const int width = 40, filled = percent * width / 100;
        std::fprintf(stderr, "\rrendering [%s%s] %3d%%", std::string(filled, '#').c_str(),
                     std::string(width - filled, ' ').c_str(), percent);
        // The finished bar gets its newline, so later messages start on a line of their own.
        if (done >= total) std::fprintf(stderr, "\n");
    }
};

// Filled in by the command-line parser through a shared pointer and read by run_render once
// parsing is over.
struct RenderOptions {
    std::string image, output, format; // format empty: from the output's extension
    std::int32_t from_ms = 0;
    std::optional<double> seconds;
    std::optional<std::int64_t> frames;
    std::optional<std::uint64_t> seed;
    // Frames per song_render call; the float and 16-bit buffers hold twice this for interleaved
    // stereo.
    std::int32_t block = 1024;
};

// Any name other than flac or f32 gives 16-bit; the --format check admits only s16, f32 and flac.
RenderFormat format_of(const std::string &name) {
    return name == "flac" ? RenderFormat::Flac : name == "f32" ? RenderFormat::F32 : RenderFormat::S16;
}

// The format --format names, or the one the output's extension asks for: .wav (16-bit) and .flac;
// standard output and a name without an extension get 16-bit WAV. Any other extension is refused
// rather than answered with a file in a format its name does not say.
bool choose_format(const RenderOptions &o, RenderFormat *format) {
    if (!o.format.empty()) {
        *format = format_of(o.format);
        return true;
    }
    // Standard output has no extension and so gets 16-bit WAV; lowering the case lets .WAV and
    // .Flac through.
    std::string ext = o.output == "-" ? "" : std::filesystem::path(o.output).extension().string();
    for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext.empty() || ext == ".wav" || ext == ".wave") {
        *format = RenderFormat::S16;
    } else if (ext == ".flac") {
        *format = RenderFormat::Flac;
    } else {
        std::fprintf(stderr,
                     "qmsong: cannot write %s: no audio format for the extension '%s' (.wav, .flac; or "
                     "choose one with --format)\n",
                     o.output.c_str(), ext.c_str());
        return false;
    }
    return true;
}

// Chooses the format, seeds, loads the image, works out the length, starts playback, opens the
// output for exactly that many frames, renders block by block and closes; returns 0, the loader's
// status, EXIT_USAGE or EXIT_IO.
int run_render(const RenderOptions &o) {
    RenderFormat format;
    if (!choose_format(o, &format)) return EXIT_USAGE;
    // Checked before the image is loaded, so a missing codec is reported without doing that work.
    if (format == RenderFormat::Flac && !render_format_available(format)) {
        std::fprintf(stderr,
                     "qmsong: cannot write %s: FLAC is not available in this build of qmsong (its "
                     "libsndfile has no FLAC codec); render to .wav instead\n",
                     o.output.c_str());
        return EXIT_USAGE;
    }
    if (o.seed) song_set_seed_source({nullptr, *o.seed}); // before song_load: its LFOs seed from it
    std::vector<std::uint8_t> image;
    if (int status = qmsong_load(o.image, &image)) return status;

    // The start position in frames: --from 1500 at 44100 frames a second is 66150.
    const double start = static_cast<double>(o.from_ms) * SONG_SAMPLE_RATE / 1000.0;
    std::int64_t total;
    if (o.frames) {
        total = *o.frames;
    } else if (o.seconds) {
        total = std::llround(*o.seconds * SONG_SAMPLE_RATE);
    } else {
        // By default the render covers what is left of the song after the start, rounded up, plus
        // TAIL_FRAMES; a start past the end leaves only the tail.
        const SongSpan span = qmsong_measure(song_player.layout);
        const double left = std::ceil(static_cast<double>(span.samples) - start);
        total = (left > 0 ? static_cast<std::int64_t>(left) : 0) + TAIL_FRAMES;
        if (total > DEFAULT_FRAMES_MAX) {
            std::fprintf(stderr,
                         "qmsong: the song lasts %.0f seconds; rendering the first %lld (--seconds asks for "
                         "more)\n",
                         static_cast<double>(total) / SONG_SAMPLE_RATE,
                         static_cast<long long>(DEFAULT_FRAMES_MAX / SONG_SAMPLE_RATE));
            total = DEFAULT_FRAMES_MAX;
        }
    }

    // Playback starts only after the length has been measured from the layout.
    song_play(o.from_ms);

    RenderOutput out;
    // The total is announced at open: it picks WAV or RF64 and fixes the sizes a streamed header
    // states, so the loop must write exactly this many frames.
    if (!render_output_open(&out, o.output, format, total, render_file_format(format, total))) {
        std::fprintf(stderr, "qmsong: %s\n", render_output_error(out).c_str());
        return EXIT_IO;
    }
    std::vector<float> block(2 * static_cast<std::size_t>(o.block));
    // Left empty for float output, which writes the render buffer directly.
    std::vector<std::int16_t> pcm(format == RenderFormat::F32 ? 0 : block.size());
    Progress progress;
    bool ok = true;
    // The loop stops at the first failed write; close then reports the stored reason.
    for (std::int64_t done = 0; done < total && ok;) {
        // The last block is shorter: a total of 2500 with blocks of 1024 gives 1024, 1024 and 452.
        const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(o.block, total - done));
        song_render(block.data(), n, 0);
        if (format == RenderFormat::F32) {
            ok = render_output_write_float(&out, block.data(), n);
        } else {
            // Twice n samples, left and right interleaved.
            for (std::int32_t i = 0; i < 2 * n; ++i) pcm[i] = sample_to_s16(block[i]);
            ok = render_output_write_s16(&out, pcm.data(), n);
        }
        done += n;
        progress.update(done, total);
    }
    // With nothing to render the loop never runs, so the bar is drawn once at 100% and ends its
    // line.
    if (total == 0) progress.update(0, 0);
    if (!render_output_close(&out)) {
        // A bar cut short leaves its line open; the newline puts the error on a line of its own.
        if (progress.shown && progress.last < 100) std::fprintf(stderr, "\n");
        std::fprintf(stderr, "qmsong: %s\n", render_output_error(out).c_str());
        return EXIT_IO;
    }
    return 0;
}

// --seed: a decimal integer from 0 to 2^64 - 1, without sign (a "-1" would wrap to 2^64 - 1).
std::string seed_reason(std::string &text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return "'" + text + "' is not a non-negative integer";
    // All zeros, as in "000", leave no digits and pass as 0.
    const std::string digits = text.substr(std::min(text.find_first_not_of('0'), text.size()));
    if (digits.size() > 20 || (digits.size() == 20 && digits > "18446744073709551615"))
        return "'" + text + "' is outside 0 to 18446744073709551615";
    return "";
}

// A length or position option: a plain decimal number within [0, max], or a one-line reason.
CLI::Validator number_up_to(double max, bool integer) {
    // strtod must consume the whole text and give a finite value. Range comes before integer form,
    // so for --frames "1e3" passes the range check and is then refused for its exponent.
    return CLI::Validator(
        [max, integer](std::string &text) -> std::string {
            const char *s = text.c_str();
            char *end = nullptr;
            const double v = std::strtod(s, &end);
            if (text.empty() || *end != '\0' || !std::isfinite(v)) return "'" + text + "' is not a number";
            if (v < 0 || v > max) {
                char bound[64];
                // The bound is printed without decimals, as 86400.
                std::snprintf(bound, sizeof bound, "%.0f", max);
                return "'" + text + "' is outside 0 to " + bound;
            }
            if (integer && text.find_first_not_of("0123456789") != std::string::npos)
                return "'" + text + "' is not an integer";
            return "";
        },
        "");
}

} // namespace

// The callback holds the shared options, so the values the parser stores outlive this function and
// are read when the subcommand runs.
QmsongCommand qmsong_render_command(CLI::App *parent) {
    auto o = std::make_shared<RenderOptions>();
    CLI::App *render = parent->add_subcommand("render", "Render a song to an audio file.");
    render->add_option("SONG", o->image, SONG_INPUT_HELP);
    render->add_option("-o,--output", o->output, "Output file, or - for standard output")->required();
    render->add_option("--from", o->from_ms, "Start position in milliseconds (default 0)")
        ->check(number_up_to(INT32_MAX, true));
    auto *seconds = render->add_option("--seconds", o->seconds, "Length in seconds, at most 86400")
                        ->check(number_up_to(REQUEST_SECONDS_MAX, false));
    auto *frames = render->add_option("--frames", o->frames, "Length in frames, at most 3810240000")
                       ->check(number_up_to(REQUEST_SECONDS_MAX * SONG_SAMPLE_RATE, true));
    // At most one length may be given; with neither, the song's own length applies.
    seconds->excludes(frames);
    render
        ->add_option("--format", o->format,
                     "s16 (16-bit WAV), f32 (float WAV) or flac; default: from the output's extension (.wav "
                     "16-bit, .flac), 16-bit WAV for - and names without one")
        ->check(CLI::IsMember({"s16", "f32", "flac"}));
    render
        ->add_option("--seed", o->seed,
                     "Fixed seed of the sample-and-hold LFOs (0 to 2^64-1) instead of the processor clock, "
                     "for reproducible renders")
        ->check(CLI::Validator(seed_reason, ""));
    render->add_option("--block", o->block, "Frames per render call (default 1024)")
        ->check(number_up_to(1 << 20, true) & CLI::Range(1, 1 << 20));
    render->footer("Without --seconds or --frames the render runs until the song has finished, plus 4 "
                   "seconds, for at most an hour. WAV files whose data would pass 4 GiB are written as "
                   "RF64. With -o - the file streams to standard output.");
    return {render, [o] { return run_render(*o); }};
}
