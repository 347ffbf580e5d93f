// Compares what the sound device received with an offline 16-bit render of the same stretch of the song.
//
//   sound_compare RECORDED.raw RENDER.wav [OTHER_SEED_RENDER.wav] --min-frames N [--f32] [--underruns]
//
// The recording is raw interleaved stereo: 16-bit (SDL's disk driver), or with --f32 32-bit float
// (a float mixer's output, such as Wine's DirectSound mixer through a PulseAudio null sink). A float
// sample must be a 16-bit sample divided by 32768 exactly; anything else means the device resampled,
// scaled or dithered the sound, which is reported as a difference.
//
// Frames where the two renders differ (sample-and-hold LFOs follow their seed there) are left out of
// every comparison; with one render all frames count.
//
// By default the recording is SDL's, taken from the moment the device opened: it starts with the
// ring's leading silence, the render is aligned to it by their first non-zero samples, at least one
// ring length (16384 frames) in, and from there every frame must be equal.
//
// With --underruns the recording comes from a mixer that runs in real time on its own: when it is
// starved it plays silence, or skips or repeats frames. The recording is split into stretches, each
// equal to the render at one alignment; every break between them is reported (silence inserted,
// frames skipped, frames played again), and sound that equals the render nowhere is a difference.
// At least N frames must be compared within the longest stretch.
//
// Exit status 0 equal, 1 different, 2 bad input, 3 equal so far but fewer than N frames compared.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr long RING_FRAMES = 16384;
constexpr int RATE = 44100;
// Frames hashed to find where a stretch of the recording lies in the render: 8 frames of music are
// unique in practice; every candidate is checked frame by frame anyway.
constexpr long KEY_FRAMES = 8;
// How far past a break the search for the next alignment goes before the sound counts as foreign.
constexpr long RESYNC_FRAMES = RATE;
constexpr int MAX_BREAKS_SHOWN = 20;

enum Status { EQUAL = 0, DIFFERENT = 1, BAD_INPUT = 2, TOO_SHORT = 3 };

struct Sound {
    std::vector<short> samples; // interleaved left, right
    long frames() const { return static_cast<long>(samples.size() / 2); }
    bool silent(long f) const { return samples[2 * f] == 0 && samples[2 * f + 1] == 0; }
    bool frame_equals(long f, const Sound &other, long g) const {
        return samples[2 * f] == other.samples[2 * g] && samples[2 * f + 1] == other.samples[2 * g + 1];
    }
};

bool read_wav(const char *path, Sound *out) {
    SF_INFO info{};
    SNDFILE *f = sf_open(path, SFM_READ, &info);
    if (!f || info.channels != 2 || info.samplerate != RATE) {
        std::fprintf(stderr, "sound_compare: %s: not a 44100 Hz stereo file\n", path);
        if (f) sf_close(f);
        return false;
    }
    out->samples.resize(static_cast<std::size_t>(info.frames) * 2);
    const sf_count_t got = sf_readf_short(f, out->samples.data(), info.frames);
    sf_close(f);
    out->samples.resize(static_cast<std::size_t>(got) * 2);
    return true;
}

// A recording that is still growing may end inside a frame: only whole frames are read.
Status read_recording(const char *path, bool f32, Sound *out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "sound_compare: cannot read %s\n", path);
        return BAD_INPUT;
    }
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::size_t sample_bytes = f32 ? 4 : 2;
    out->samples.resize(bytes.size() / (2 * sample_bytes) * 2);
    long inexact = 0;
    for (std::size_t i = 0; i < out->samples.size(); ++i) {
        const auto *p = reinterpret_cast<const unsigned char *>(bytes.data() + i * sample_bytes);
        if (!f32) {
            out->samples[i] = static_cast<short>(p[0] | p[1] << 8);
            continue;
        }
        const std::uint32_t bits = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                   static_cast<std::uint32_t>(p[2]) << 16 |
                                   static_cast<std::uint32_t>(p[3]) << 24;
        float value;
        std::memcpy(&value, &bits, sizeof value);
        const float scaled = value * 32768.0f; // exact for every 16-bit sample
        if (!(scaled >= -32768.0f && scaled <= 32767.0f) || scaled != std::nearbyint(scaled)) {
            if (inexact++ == 0)
                std::printf(
                    "sound_compare: recording frame %zu, channel %zu holds %.9g, not a 16-bit sample: "
                    "the device resampled or scaled the sound\n",
                    i / 2, i % 2, static_cast<double>(value));
            out->samples[i] = 0;
            continue;
        }
        out->samples[i] = static_cast<short>(scaled);
    }
    if (inexact != 0) {
        std::printf("sound_compare: %ld samples of %zu are not 16-bit samples\n", inexact,
                    out->samples.size());
        return DIFFERENT;
    }
    return EQUAL;
}

long first_sound(const Sound &s) {
    for (long f = 0; f < s.frames(); ++f)
        if (!s.silent(f)) return f;
    return -1;
}

// The frames the comparison counts: those on which both renders agree.
std::vector<bool> agreed_frames(const Sound &render, const Sound &other) {
    std::vector<bool> agreed(static_cast<std::size_t>(render.frames()), true);
    if (other.samples.empty()) return agreed;
    for (long f = 0; f < render.frames(); ++f)
        agreed[static_cast<std::size_t>(f)] = f < other.frames() && render.frame_equals(f, other, f);
    return agreed;
}

Status compare_from_device_open(const Sound &recorded, const Sound &render, const std::vector<bool> &agreed,
                                long min_frames) {
    const long heard = first_sound(recorded), rendered = first_sound(render);
    if (heard < 0) {
        std::printf("sound_compare: the recording (%ld frames) is silent\n", recorded.frames());
        return DIFFERENT;
    }
    const long offset = heard - rendered;
    if (offset < RING_FRAMES) {
        std::printf("sound_compare: sound begins %ld frames into the recording, before the ring's "
                    "leading silence ends\n",
                    offset);
        return DIFFERENT;
    }
    long compared = 0, skipped = 0;
    for (long i = 0; i < render.frames() && offset + i < recorded.frames(); ++i) {
        if (!agreed[static_cast<std::size_t>(i)]) {
            ++skipped;
            continue;
        }
        for (int c = 0; c < 2; ++c) {
            const short got = recorded.samples[2 * (offset + i) + c], want = render.samples[2 * i + c];
            if (got != want) {
                std::printf("sound_compare: frame %ld of the render (recording frame %ld), channel %d: "
                            "device got %d, render has %d\n",
                            i, offset + i, c, got, want);
                return DIFFERENT;
            }
        }
        ++compared;
    }
    std::printf("sound_compare: %ld frames equal after %ld frames of leading silence (%ld left out: the "
                "seeds differ there)\n",
                compared, offset, skipped);
    if (compared < min_frames) {
        std::printf("sound_compare: only %ld frames compared, at least %ld expected\n", compared, min_frames);
        return TOO_SHORT;
    }
    return EQUAL;
}

// Where each run of KEY_FRAMES agreed, not entirely silent render frames starts (the first such place
// when a run recurs).
class RenderIndex {
  public:
    RenderIndex(const Sound &render, const std::vector<bool> &agreed) : render_(render) {
        long agreed_run = 0;
        for (long f = 0; f < render.frames(); ++f) {
            agreed_run = agreed[static_cast<std::size_t>(f)] ? agreed_run + 1 : 0;
            const long start = f - KEY_FRAMES + 1;
            if (agreed_run < KEY_FRAMES || silent_run(render, start)) continue;
            starts_.emplace(key(render, start), start);
        }
    }
    // The render frame where the recording's frames from `at` lie, or -1.
    long find(const Sound &recorded, long at) const {
        if (at + KEY_FRAMES > recorded.frames()) return -1;
        const auto it = starts_.find(key(recorded, at));
        if (it == starts_.end()) return -1;
        for (long k = 0; k < KEY_FRAMES; ++k)
            if (!recorded.frame_equals(at + k, render_, it->second + k)) return -1;
        return it->second;
    }

  private:
    static bool silent_run(const Sound &s, long start) {
        for (long k = 0; k < KEY_FRAMES; ++k)
            if (!s.silent(start + k)) return false;
        return true;
    }
    static std::uint64_t key(const Sound &s, long start) {
        std::uint64_t h = 14695981039346656037ull; // FNV-1a
        for (long i = 2 * start; i < 2 * (start + KEY_FRAMES); ++i) {
            h ^= static_cast<std::uint16_t>(s.samples[static_cast<std::size_t>(i)]);
            h *= 1099511628211ull;
        }
        return h;
    }
    const Sound &render_;
    std::unordered_map<std::uint64_t, long> starts_;
};

struct Stretch {
    long recorded_start = 0, render_start = 0, frames = 0, compared = 0;
};

double seconds(long frames) {
    return static_cast<double>(frames) / RATE;
}

Status compare_with_underruns(const Sound &recorded, const Sound &render, const std::vector<bool> &agreed,
                              long min_frames) {
    const RenderIndex index(render, agreed);
    std::vector<Stretch> stretches;
    int breaks = 0;
    long pos = 0;
    long next_render = -1; // the render frame the last stretch stopped before
    while (pos < recorded.frames()) {
        const long silence_start = pos;
        while (pos < recorded.frames() && recorded.silent(pos)) ++pos;
        const long silence = pos - silence_start;
        if (pos + KEY_FRAMES > recorded.frames()) break;

        // Where the sound goes on: right where it stopped (silence was inserted), or elsewhere.
        long at = -1, foreign = 0;
        if (next_render >= 0 && next_render + KEY_FRAMES <= render.frames()) {
            at = next_render;
            for (long k = 0; k < KEY_FRAMES && at >= 0; ++k)
                if (!recorded.frame_equals(pos + k, render, next_render + k)) at = -1;
        }
        while (at < 0 && foreign < RESYNC_FRAMES && pos + foreign + KEY_FRAMES <= recorded.frames()) {
            at = index.find(recorded, pos + foreign);
            if (at < 0) ++foreign;
        }
        if (at < 0) {
            if (pos + foreign + KEY_FRAMES > recorded.frames() && foreign < RESYNC_FRAMES)
                break; // still growing
            std::printf("sound_compare: recording frames %ld to %ld (%.3f s) hold sound that is nowhere in "
                        "the render\n",
                        pos, pos + foreign, seconds(pos));
            return DIFFERENT;
        }
        if (foreign > 0) {
            // Frames that matched nowhere are excused only where the renders' seeds decide them.
            for (long k = 1; k <= foreign; ++k) {
                const long r = at - k;
                if (r < 0 || agreed[static_cast<std::size_t>(r)]) {
                    std::printf("sound_compare: recording frames %ld to %ld (%.3f s) hold sound that is "
                                "nowhere in the render\n",
                                pos, pos + foreign, seconds(pos));
                    return DIFFERENT;
                }
            }
            at -= foreign; // the stretch starts at the first of them
        }
        if (next_render >= 0) {
            ++breaks;
            if (breaks <= MAX_BREAKS_SHOWN) {
                const long jump = at - next_render;
                std::printf("sound_compare: break at recording frame %ld (%.3f s): %ld frames of silence, "
                            "then the render %s\n",
                            silence_start, seconds(silence_start), silence,
                            jump == 0 ? "goes on where it stopped (underrun)"
                            : jump > 0
                                ? (std::to_string(jump) + " frames further on (frames skipped)").c_str()
                                : (std::to_string(-jump) + " frames back (frames played again)").c_str());
            }
        }

        Stretch s{pos, at, 0, 0};
        while (pos < recorded.frames() && at < render.frames()) {
            const bool counted = agreed[static_cast<std::size_t>(at)];
            if (counted && !recorded.frame_equals(pos, render, at)) break;
            s.compared += counted ? 1 : 0;
            ++pos;
            ++at;
        }
        s.frames = pos - s.recorded_start;
        stretches.push_back(s);
        next_render = at;
        if (at >= render.frames()) break;
    }
    if (breaks > MAX_BREAKS_SHOWN) std::printf("sound_compare: ... %d breaks in all\n", breaks);
    if (!stretches.empty() && stretches.front().render_start > first_sound(render))
        std::printf(
            "sound_compare: the sound begins at render frame %ld, not at the render's first sound (frame "
            "%ld): the frames before were not heard\n",
            stretches.front().render_start, first_sound(render));
    if (stretches.empty()) {
        std::printf("sound_compare: the recording (%ld frames, %.3f s) holds no sound of the render\n",
                    recorded.frames(), seconds(recorded.frames()));
        return TOO_SHORT;
    }
    const Stretch best =
        *std::max_element(stretches.begin(), stretches.end(),
                          [](const Stretch &a, const Stretch &b) { return a.compared < b.compared; });
    std::printf(
        "sound_compare: %zu stretches, %d breaks; the longest: %ld frames (%.3f s) equal from recording "
        "frame %ld (%.3f s), render frame %ld, %ld of them compared (the others' seeds differ)\n",
        stretches.size(), breaks, best.frames, seconds(best.frames), best.recorded_start,
        seconds(best.recorded_start), best.render_start, best.compared);
    if (best.compared < min_frames) {
        std::printf("sound_compare: no stretch of at least %ld compared frames yet\n", min_frames);
        return TOO_SHORT;
    }
    return EQUAL;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<const char *> files;
    long min_frames = 1;
    bool f32 = false, underruns = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--min-frames") == 0 && i + 1 < argc)
            min_frames = std::atol(argv[++i]);
        else if (std::strcmp(argv[i], "--f32") == 0)
            f32 = true;
        else if (std::strcmp(argv[i], "--underruns") == 0)
            underruns = true;
        else
            files.push_back(argv[i]);
    }
    if (files.size() < 2 || files.size() > 3) {
        std::fprintf(stderr,
                     "usage: sound_compare RECORDED.raw RENDER.wav [OTHER.wav] --min-frames N [--f32] "
                     "[--underruns]\n");
        return BAD_INPUT;
    }
    Sound recorded, render, other;
    if (!read_wav(files[1], &render)) return BAD_INPUT;
    if (files.size() == 3 && !read_wav(files[2], &other)) return BAD_INPUT;
    if (first_sound(render) < 0) {
        std::fprintf(stderr, "sound_compare: the render is silent\n");
        return BAD_INPUT;
    }
    if (const Status read = read_recording(files[0], f32, &recorded); read != EQUAL) return read;
    const std::vector<bool> agreed = agreed_frames(render, other);
    return underruns ? compare_with_underruns(recorded, render, agreed, min_frames)
                     : compare_from_device_open(recorded, render, agreed, min_frames);
}
