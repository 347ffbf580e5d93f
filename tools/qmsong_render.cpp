// qmsong render: a song image rendered offline, through the same player and synthesizer the patcher
// plays it with, to a WAV or FLAC file or to standard output.
#include "player/playback.h"
#include "tools/qmsong.h"
#include "audio/sample_s16.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t TAIL_FRAMES = 4 * SONG_SAMPLE_RATE; // rendered after the song has finished

// Output file through libsndfile: a path, or standard output through a memory image of the file
// (the formats need seeking to finish their headers).
struct MemoryFile {
    std::vector<unsigned char> bytes;
    sf_count_t pos = 0;
};

sf_count_t mem_length(void *user) {
    return static_cast<sf_count_t>(static_cast<MemoryFile *>(user)->bytes.size());
}
sf_count_t mem_seek(sf_count_t offset, int whence, void *user) {
    auto *m = static_cast<MemoryFile *>(user);
    const sf_count_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? mem_length(user) : 0;
    if (base + offset < 0) return -1;
    m->pos = base + offset;
    return m->pos;
}
sf_count_t mem_read(void *ptr, sf_count_t count, void *user) {
    auto *m = static_cast<MemoryFile *>(user);
    const sf_count_t size = mem_length(user);
    const sf_count_t n = m->pos >= size ? 0 : std::min(count, size - m->pos);
    if (n > 0) std::memcpy(ptr, m->bytes.data() + m->pos, static_cast<std::size_t>(n));
    m->pos += n;
    return n;
}
sf_count_t mem_write(const void *ptr, sf_count_t count, void *user) {
    auto *m = static_cast<MemoryFile *>(user);
    const auto end = static_cast<std::size_t>(m->pos + count);
    if (end > m->bytes.size()) m->bytes.resize(end);
    std::memcpy(m->bytes.data() + m->pos, ptr, static_cast<std::size_t>(count));
    m->pos += count;
    return count;
}
sf_count_t mem_tell(void *user) {
    return static_cast<MemoryFile *>(user)->pos;
}

struct Progress {
    bool shown = isatty(STDERR_FILENO) == 1;
    int last = -1;
    void update(std::int64_t done, std::int64_t total) {
        if (!shown) return;
        const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
        if (percent == last) return;
        last = percent;
        const int width = 40, filled = percent * width / 100;
        std::fprintf(stderr, "\rrendering [%s%s] %3d%%", std::string(filled, '#').c_str(),
                     std::string(width - filled, ' ').c_str(), percent);
        if (done >= total) std::fprintf(stderr, "\n");
    }
};

struct RenderOptions {
    std::string image, output, format = "s16";
    std::int32_t from_ms = 0;
    std::optional<double> seconds;
    std::optional<std::int64_t> frames;
    std::optional<std::uint64_t> seed;
    std::int32_t block = 1024;
};

int run_render(const RenderOptions &o) {
    if (o.seed) song_set_seed_source({nullptr, *o.seed}); // before song_load: its LFOs seed from it
    std::vector<std::uint8_t> image;
    if (int status = qmsong_load(o.image, &image)) return status;

    const double start = static_cast<double>(o.from_ms) * SONG_SAMPLE_RATE / 1000.0;
    std::int64_t total;
    if (o.frames) {
        total = *o.frames;
    } else if (o.seconds) {
        total = std::llround(*o.seconds * SONG_SAMPLE_RATE);
    } else {
        const SongSpan span = qmsong_measure(song_player.layout);
        const double left = std::ceil(static_cast<double>(span.samples) - start);
        total = (left > 0 ? static_cast<std::int64_t>(left) : 0) + TAIL_FRAMES;
    }

    song_play(o.from_ms);

    SF_INFO info{};
    info.samplerate = SONG_SAMPLE_RATE;
    info.channels = 2;
    info.format = o.format == "flac"  ? SF_FORMAT_FLAC | SF_FORMAT_PCM_16
                  : o.format == "f32" ? SF_FORMAT_WAV | SF_FORMAT_FLOAT
                                      : SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    const bool to_stdout = o.output == "-";
    MemoryFile memory;
    SF_VIRTUAL_IO io{mem_length, mem_seek, mem_read, mem_write, mem_tell};
    SNDFILE *file = to_stdout ? sf_open_virtual(&io, SFM_WRITE, &info, &memory)
                              : sf_open(o.output.c_str(), SFM_WRITE, &info);
    if (!file) {
        std::fprintf(stderr, "qmsong: cannot write %s: %s\n", o.output.c_str(), sf_strerror(nullptr));
        return EXIT_IO;
    }

    // No PEAK chunk: it carries a time stamp, and renders of one song must give identical files.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    const bool as_float = o.format == "f32";
    std::vector<float> block(2 * static_cast<std::size_t>(o.block));
    std::vector<short> pcm(as_float ? 0 : block.size());
    Progress progress;
    bool ok = true;
    for (std::int64_t done = 0; done < total && ok;) {
        const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(o.block, total - done));
        song_render(block.data(), n, 0);
        if (as_float) {
            ok = sf_writef_float(file, block.data(), n) == n;
        } else {
            for (std::int32_t i = 0; i < 2 * n; ++i) pcm[i] = sample_to_s16(block[i]);
            ok = sf_writef_short(file, pcm.data(), n) == n;
        }
        done += n;
        progress.update(done, total);
    }
    if (total == 0) progress.update(0, 0);
    const std::string error = ok ? "" : sf_strerror(file);
    if (sf_close(file) != 0) ok = false;
    if (ok && to_stdout) {
        ok = std::fwrite(memory.bytes.data(), 1, memory.bytes.size(), stdout) == memory.bytes.size() &&
             std::fflush(stdout) == 0;
    }
    if (!ok) {
        std::fprintf(stderr, "qmsong: cannot write %s: %s\n", o.output.c_str(),
                     error.empty() ? std::strerror(errno) : error.c_str());
        return EXIT_IO;
    }
    return 0;
}

} // namespace

QmsongCommand qmsong_render_command(CLI::App *parent) {
    auto o = std::make_shared<RenderOptions>();
    CLI::App *render = parent->add_subcommand("render", "Render a song image to an audio file.");
    render->add_option("IMAGE", o->image, "Song image file")->required();
    render->add_option("-o,--output", o->output, "Output file, or - for standard output")->required();
    render->add_option("--from", o->from_ms, "Start position in milliseconds (default 0)")
        ->check(CLI::NonNegativeNumber);
    auto *seconds =
        render->add_option("--seconds", o->seconds, "Length in seconds")->check(CLI::NonNegativeNumber);
    auto *frames =
        render->add_option("--frames", o->frames, "Length in frames")->check(CLI::NonNegativeNumber);
    seconds->excludes(frames);
    render->add_option("--format", o->format, "s16 (16-bit WAV, default), f32 (float WAV) or flac")
        ->check(CLI::IsMember({"s16", "f32", "flac"}));
    render->add_option(
        "--seed", o->seed,
        "Fixed seed of the sample-and-hold LFOs instead of the processor clock, for reproducible renders");
    render->add_option("--block", o->block, "Frames per render call (default 1024)")
        ->check(CLI::Range(1, 1 << 20));
    render->footer(
        "Without --seconds or --frames the render runs until the song has finished, plus 4 seconds.");
    return {render, [o] {
                if (o->seconds && !(*o->seconds * SONG_SAMPLE_RATE < 9.0e18)) {
                    std::fprintf(stderr, "qmsong: --seconds too large\n");
                    return EXIT_USAGE;
                }
                return run_render(*o);
            }};
}
