// qmsong info: the header, streams, sections and length of a song image.
#include "player/playback.h"
#include "tools/qmsong.h"
#include "tools/song_loudness.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Escapes a NUL-terminated text so that it can be printed between double quotes. Printable ASCII
// stays as it is, except the quote and the backslash; every other byte becomes \xHH. For example,
// the bytes 'a', '"' and 0x0A give a\x22\x0A.
std::string printable(const std::uint8_t *text) {
    std::string s;
    for (; *text; ++text) {
        if (*text >= 0x20 && *text < 0x7F && *text != '"' && *text != '\\') {
            s += static_cast<char>(*text);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", *text);
            s += hex;
        }
    }
    return s;
}

// Renders the open song from its start with its tail, as `render` would, and measures the sound.
bool print_loudness() {
    // The length comes from a separate sequencer run over the layout, so the player's own
    // sequencer is not advanced by it.
    const SongSpan span = qmsong_measure(song_player.layout);
    // The song's length plus a four-second tail, capped at one hour. A 10-second song therefore
    // renders 14 seconds of frames, and a song claiming days renders one hour.
    const std::int64_t total = std::min(span.samples + TAIL_FRAMES, DEFAULT_FRAMES_MAX);
    LoudnessMeter *meter = loudness_open(SONG_SAMPLE_RATE);
    if (!meter) {
        std::fprintf(stderr, "qmsong: the loudness meter cannot be made\n");
        return false;
    }
    // Starts the loaded song at position 0; each song_render call below advances it by one block.
    song_play(0);
    constexpr std::int32_t BLOCK = 4096;
    // Two floats per frame, so one block holds 4096 frames.
    std::vector<float> block(2 * BLOCK);
    bool ok = true;
    // The last block may be shorter than BLOCK so that exactly `total` frames are rendered. The
    // loop stops at the first failed add.
    for (std::int64_t done = 0; done < total && ok;) {
        const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(BLOCK, total - done));
        song_render(block.data(), n, 0);
        ok = loudness_add(meter, block.data(), static_cast<std::size_t>(n));
        done += n;
    }
    Loudness l{};
    // The result is asked for only when every add succeeded. The meter is closed on both paths.
    ok = ok && loudness_result(meter, &l);
    loudness_close(meter);
    if (!ok) {
        std::fprintf(stderr, "qmsong: the loudness meter failed\n");
        return false;
    }
    std::printf("loudness: %.1f LUFS integrated, %.1f LU range, true peak %.1f dBTP, sample peak %.1f dBFS\n",
                l.integrated_lufs, l.range_lu, l.true_peak_dbtp, l.sample_peak_dbfs);
    return true;
}

// Prints the header, the global events, the per-channel stream counts, the section offsets, the
// speech texts and the measured length to standard output. It adds the loudness when asked, then
// checks that standard output took everything.
int run_info(const std::string &path, bool loudness) {
    // The sample-and-hold LFOs seed from 0 (before loading: they seed from it), so figures repeat.
    if (loudness) song_set_seed_source({nullptr, 0});
    std::vector<std::uint8_t> image;
    bool compiled = false;
    if (int status = qmsong_load(path, &image, &compiled)) return status;
    const SongLayout &l = song_player.layout;
    // A pointer's byte offset from the start of the loaded image.
    const auto offset = [&](const std::uint8_t *p) { return static_cast<long long>(p - l.image); };
    std::printf("image: %s%s, %zu bytes\n", compiled ? "compiled from " : "",
                path.empty()  ? "(embedded song)"
                : path == "-" ? "standard input"
                              : path.c_str(),
                image.size());
    std::printf("ticks per beat: %d\nend tick: %d\ntick divisor: %u\n", l.ticks_per_beat, l.end_tick,
                l.tick_divisor);
    std::printf("global events: %d\n", l.global_count);
    // With no global events, the line names the values printed as the default.
    if (l.global_count == 0) std::printf("  tempo 500000 us per beat (120.000 bpm), time signature 4/4, 8\n");
    std::int64_t tick = 0;
    // Plane offsets in the width of a pointer, as the sequencer takes them.
    const auto g = static_cast<std::size_t>(l.global_count);
    // The global track is stored as planes, one column per event. There are three bytes of tick
    // delta (low, middle, high) in planes of g bytes each, then g four-byte tempos, then three
    // one-byte planes. With g = 2, the tempos lie at bytes 6..13 and the plane at 7g begins at
    // byte 14.
    for (std::size_t i = 0; i < g; ++i) {
        const std::uint8_t *t = l.global_track;
        // The deltas are 24-bit and are summed into an absolute tick, held in 64 bits.
        tick += t[i] | t[g + i] << 8 | t[2 * g + i] << 16;
        const std::uint32_t tempo = read_u32le(t + 3 * g + 4 * i);
        std::printf("  tick %lld: tempo %u us per beat (%.3f bpm), time signature %u/%u, %u\n",
                    static_cast<long long>(tick), tempo, tempo ? 60e6 / tempo : 0.0, t[7 * g + i],
                    t[8 * g + i], t[9 * g + i]);
    }
    std::printf("channels (notes, programs, pitch bends, controllers 1-7):\n");
    for (int ch = 0; ch < SONG_CHANNEL_COUNT; ++ch) {
        const ChannelStreams &c = l.channels[ch];
        // A channel without notes prints none of its other stream counts.
        if (c.note_count == 0) {
            std::printf("  %2d: no notes\n", ch);
            continue;
        }
        std::printf("  %2d: %d notes, %d programs, %d pitch bends, controllers", ch, c.note_count,
                    c.streams[STREAM_PROGRAM].count, c.streams[STREAM_PITCH_BEND].count);
        for (int k = 0; k < SONG_CONTROLLER_COUNT; ++k)
            std::printf(" %d", c.streams[STREAM_CONTROLLER_1 + k].count);
        std::printf("\n");
    }
    // The globals section is placed so that it ends 4 bytes before the patch map.
    const long long globals_at = offset(l.patch_map) - 4 - l.globals_size;
    std::printf("globals: offset %lld, %d bytes\n", globals_at, l.globals_size);
    std::printf("patch map: offset %lld, %d bytes", offset(l.patch_map), l.patch_map_size);
    // The program count is the map's first 32-bit value divided by 4, printed only when the map
    // holds at least 4 bytes; a first value of 64 gives 16.
    if (l.patch_map_size >= 4) std::printf(", %u programs by its first offset", read_u32le(l.patch_map) / 4);
    std::printf("\n");
    if (l.speech) {
        std::printf("speech: offset %lld, %d bytes, %d texts\n", offset(l.speech), l.speech_size,
                    l.speech_count);
        for (int j = 0; j < l.speech_count; ++j)
            std::printf("  text %d at section offset %lld, %zu bytes: \"%s\"\n", j,
                        static_cast<long long>(l.speech_table[j] - l.speech),
                        std::strlen(reinterpret_cast<const char *>(l.speech_table[j])),
                        printable(l.speech_table[j]).c_str());
    } else {
        std::printf("speech: none (size %d)\n", l.speech_size);
    }
    std::printf("end of image: offset %lld\n", offset(l.parsed_end));
    const SongSpan span = qmsong_measure(l);
    std::printf("sequencer calls: %lld\n", static_cast<long long>(span.calls));
    std::printf("length: %lld samples, %.3f seconds\n", static_cast<long long>(span.samples),
                static_cast<double>(span.samples) / SONG_SAMPLE_RATE);
    if (loudness && !print_loudness()) return EXIT_IO;
    // Flushing and checking the stream error flag catches failed writes, such as a full disk or a
    // closed pipe, that the printf calls above did not report.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "qmsong: cannot write standard output: %s\n", std::strerror(errno));
        return EXIT_IO;
    }
    return 0;
}

} // namespace

QmsongCommand qmsong_info_command(CLI::App *parent) {
    struct Options {
        std::string image;
        bool loudness = false;
    };
    auto o = std::make_shared<Options>();
    CLI::App *info =
        parent->add_subcommand("info", "Print the header, streams, sections and length of a song.");
    info->add_option("SONG", o->image, SONG_INPUT_HELP);
    info->add_flag(
        "--loudness", o->loudness,
        "Also render the song with its tail and measure it: EBU R128 integrated loudness, loudness "
        "range, true peak and sample peak (sample-and-hold LFOs seeded with 0)");
    return {info, [o] { return run_info(o->image, o->loudness); }};
}
