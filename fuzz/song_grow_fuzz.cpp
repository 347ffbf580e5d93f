// Fuzz target, structure-aware: the input describes a song image rather than being one, so that a
// few bytes reach what raw images of a few kilobytes never do: event counts in the hundreds of
// thousands, a global track of megabytes, sections at their size limits. The grown image goes through the
// same parser, positioning run and render as song_fuzz.
//
// Description (every read past the input's end gives 0): ticks per beat (u16), end tick (u32), then
// for the global track and each of the 160 channel streams a count (u16 mantissa, u8 shift); the
// stream's bytes repeat a pattern cut from the input. Then the globals, patch map and speech sizes
// (u32 each, taken as they are, so out-of-range sizes are tried too), filled from the rest.
#include "player/playback.h"
#include "player/song_image.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// Images up to 2 MiB: counts in the hundreds of thousands (raw inputs of a few kilobytes stop near a
// thousand) while one run under the sanitizers stays around a second.
constexpr std::size_t GROWN_MAX = 2u << 20;

struct Description {
    const std::uint8_t *data;
    std::size_t size, pos;

    std::uint8_t u8() { return pos < size ? data[pos++] : 0; }
    std::uint32_t u16() { return u8() | static_cast<std::uint32_t>(u8()) << 8; }
    std::uint32_t u32() { return u16() | u16() << 16; }
    // A count from tiny to millions: mantissa x 2^shift.
    std::uint64_t count() {
        const std::uint64_t mantissa = u16();
        return mantissa << (u8() % 24);
    }
};

void put32(std::vector<std::uint8_t> *image, std::uint32_t v) {
    for (int b = 0; b < 4; ++b) image->push_back(static_cast<std::uint8_t>(v >> (8 * b)));
}

// Appends `bytes` bytes repeating a pattern of up to 64 bytes from the description (zeros if empty).
void fill(std::vector<std::uint8_t> *image, Description *d, std::uint64_t bytes) {
    std::uint8_t pattern[64];
    const std::size_t length = 1 + d->u8() % sizeof pattern;
    for (std::size_t i = 0; i < length; ++i) pattern[i] = d->u8();
    for (std::uint64_t i = 0; i < bytes; ++i) image->push_back(pattern[i % length]);
}

// A stream count for records of `width` bytes, held to what still fits the budget.
std::uint32_t stream(std::vector<std::uint8_t> *image, Description *d, int width) {
    const std::size_t room = GROWN_MAX > image->size() + 4 ? GROWN_MAX - image->size() - 4 : 0;
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(d->count(), room / width));
    put32(image, n);
    fill(image, d, static_cast<std::uint64_t>(n) * width);
    return n;
}

std::vector<std::uint8_t> grow(Description *d) {
    std::vector<std::uint8_t> image;
    put32(&image, d->u16());
    put32(&image, d->u32());
    // The global track: count, then 10 x count bytes.
    const std::size_t room = GROWN_MAX - 64;
    const auto g = static_cast<std::uint32_t>(std::min<std::uint64_t>(d->count(), room / 10));
    put32(&image, g);
    fill(&image, d, std::uint64_t{10} * g);
    for (int ch = 0; ch < SONG_CHANNEL_COUNT; ++ch) {
        if (stream(&image, d, song_stream_width(STREAM_NOTE)) == 0) continue;
        for (int s = STREAM_PROGRAM; s < SONG_STREAMS_PER_CHANNEL; ++s)
            stream(&image, d, song_stream_width(s));
    }
    for (int section = 0; section < 3; ++section) {
        const std::uint32_t size = d->u32();
        put32(&image, size);
        const std::size_t left = GROWN_MAX > image.size() ? GROWN_MAX - image.size() : 0;
        fill(&image, d, std::min<std::uint64_t>(size, left));
    }
    return image;
}

float block[2 * 1024];

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const bool once = [] {
        song_set_seed_source({nullptr, 1}); // sample-and-hold LFO seeds: reproducible crashes
        return true;
    }();
    (void)once;
    Description d{data, size, 0};
    static std::vector<std::uint8_t> image; // kept: the player reads it in place until the next load
    image = grow(&d);
    if (!song_load(image.data(), image.size())) return 0;
    song_play(0);
    song_render(block, 1024, 0);
    song_play(60000); // a minute in: the sequencer walks the long streams without rendering
    song_render(block, 1024, 0);
    return 0;
}
