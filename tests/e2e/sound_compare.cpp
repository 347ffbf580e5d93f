// Compares what the sound device received (a raw 16-bit stereo recording of SDL's disk driver) with
// an offline 16-bit render of the same stretch of the song.
//
//   sound_compare RECORDED.raw RENDER.wav [OTHER_SEED_RENDER.wav] --min-frames N
//
// The recording starts with the ring's leading silence; the render is aligned to it by their first
// non-zero samples, at least one ring length (16384 frames) in. Every frame the two renders agree on
// (all of them when only one is given: frames that differ between two seeds are the ones that
// sample-and-hold LFOs touch) must be equal in the recording, and at least N frames must have been
// compared. Prints the first differing frame. Exit status 0 equal, 1 different, 2 bad input.
#include <sndfile.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr long RING_FRAMES = 16384;

bool read_wav(const char *path, std::vector<short> *out) {
    SF_INFO info{};
    SNDFILE *f = sf_open(path, SFM_READ, &info);
    if (!f || info.channels != 2 || info.samplerate != 44100) {
        std::fprintf(stderr, "sound_compare: %s: not a 44100 Hz stereo file\n", path);
        if (f) sf_close(f);
        return false;
    }
    out->resize(static_cast<std::size_t>(info.frames) * 2);
    const sf_count_t got = sf_readf_short(f, out->data(), info.frames);
    sf_close(f);
    out->resize(static_cast<std::size_t>(got) * 2);
    return true;
}

long first_sound(const std::vector<short> &s) {
    for (std::size_t i = 0; i < s.size(); ++i)
        if (s[i] != 0) return static_cast<long>(i / 2);
    return -1;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<const char *> files;
    long min_frames = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--min-frames") == 0 && i + 1 < argc)
            min_frames = std::atol(argv[++i]);
        else
            files.push_back(argv[i]);
    }
    if (files.size() < 2 || files.size() > 3) {
        std::fprintf(stderr, "usage: sound_compare RECORDED.raw RENDER.wav [OTHER.wav] --min-frames N\n");
        return 2;
    }
    std::ifstream in(files[0], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "sound_compare: cannot read %s\n", files[0]);
        return 2;
    }
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<short> recorded(bytes.size() / 4 * 2);
    for (std::size_t i = 0; i < recorded.size(); ++i)
        recorded[i] = static_cast<short>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                         static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8);
    std::vector<short> render, other;
    if (!read_wav(files[1], &render)) return 2;
    if (files.size() == 3 && !read_wav(files[2], &other)) return 2;

    const long heard = first_sound(recorded), rendered = first_sound(render);
    if (rendered < 0) {
        std::fprintf(stderr, "sound_compare: the render is silent\n");
        return 2;
    }
    if (heard < 0) {
        std::printf("sound_compare: the recording (%zu frames) is silent\n", recorded.size() / 2);
        return 1;
    }
    const long offset = heard - rendered;
    if (offset < RING_FRAMES) {
        std::printf("sound_compare: sound begins %ld frames into the recording, before the ring's "
                    "leading silence ends\n",
                    offset);
        return 1;
    }
    long compared = 0, skipped = 0;
    const long frames = static_cast<long>(render.size() / 2);
    for (long i = 0; i < frames && offset + i < static_cast<long>(recorded.size() / 2); ++i) {
        bool same_seeds = true;
        if (!other.empty())
            same_seeds = i < static_cast<long>(other.size() / 2) && other[2 * i] == render[2 * i] &&
                         other[2 * i + 1] == render[2 * i + 1];
        if (!same_seeds) {
            ++skipped;
            continue;
        }
        for (int c = 0; c < 2; ++c) {
            const short got = recorded[2 * (offset + i) + c], want = render[2 * i + c];
            if (got != want) {
                std::printf("sound_compare: frame %ld of the render (recording frame %ld), channel %d: "
                            "device got %d, render has %d\n",
                            i, offset + i, c, got, want);
                return 1;
            }
        }
        ++compared;
    }
    std::printf("sound_compare: %ld frames equal after %ld frames of leading silence (%ld left out: the "
                "seeds differ there)\n",
                compared, offset, skipped);
    if (compared < min_frames) {
        std::printf("sound_compare: only %ld frames compared, at least %ld expected\n", compared, min_frames);
        return 1;
    }
    return 0;
}
