// Enlarging a decoded picture to a scaled control's size, with a Catmull-Rom filter.
#include "platform/image.h"

#include <cmath>

namespace {

// The four source indices and weights of one output coordinate.
struct Taps {
    int index[4];
    float weight[4];
};

// Catmull-Rom kernel: it is 1 at distance 0 and 0 at distances 1 and 2, so output centres that
// land on source centres copy them exactly. Its weights go negative between 1 and 2, which is the
// overshoot clamped later.
float catmull_rom(float t) {
    t = std::fabs(t);
    if (t < 1) return 1.5f * t * t * t - 2.5f * t * t + 1;
    if (t < 2) return -0.5f * t * t * t + 2.5f * t * t - 4 * t + 2;
    return 0;
}

// Example: enlarging a source of 2 to 4, out 0 gives at = 0.5*2/4 - 0.5 = -0.25 and base -2.
// Indices -2..1 clamp to 0,0,0,1 with weights about -0.023, 0.227, 0.867 and -0.070.
Taps taps_for(int out, int out_size, int in_size) {
    // Centre of output pixel `out` in source pixel coordinates.
    float at =
        (static_cast<float>(out) + 0.5f) * static_cast<float>(in_size) / static_cast<float>(out_size) - 0.5f;
    int base = static_cast<int>(std::floor(at)) - 1;
    Taps taps;
    float sum = 0;
    for (int k = 0; k < 4; ++k) {
        int i = base + k;
        // Taps beyond either edge repeat the edge pixel, so edge colours are not darkened by
        // missing neighbours.
        taps.index[k] = i < 0 ? 0 : i >= in_size ? in_size - 1 : i;
        taps.weight[k] = catmull_rom(at - static_cast<float>(i));
        sum += taps.weight[k];
    }
    // The four weights sum to 1 in exact arithmetic. Dividing by the float sum removes rounding
    // drift, so a single-colour picture rounds back to its own value.
    for (float &w : taps.weight) w /= sum;
    return taps;
}

} // namespace

int picture_resample(const Picture *source, int width, int height, std::uint8_t *storage,
                     std::size_t capacity, Picture *out) {
    *out = Picture{0, 0, source != nullptr ? source->channels : 3, nullptr};
    if (source == nullptr || source->pixels == nullptr || source->width <= 0 || source->height <= 0) return 0;
    const int channels = source->channels;
    // Only enlargement is supported; a smaller target would need a wider filter than four taps.
    if (width < source->width || height < source->height || storage == nullptr) return 0;
    if (static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
            static_cast<std::size_t>(channels) >
        capacity)
        return 0;
    const std::size_t in_row = static_cast<std::size_t>(source->width) * static_cast<std::size_t>(channels);
    for (int y = 0; y < height; ++y) {
        // The vertical taps depend only on y, so they are computed once per output row. The
        // horizontal taps are recomputed for every pixel.
        Taps ty = taps_for(y, height, source->height);
        std::uint8_t *row =
            storage + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * channels;
        for (int x = 0; x < width; ++x) {
            Taps tx = taps_for(x, width, source->width);
            for (int c = 0; c < channels; ++c) {
                float value = 0;
                for (int j = 0; j < 4; ++j) {
                    const std::uint8_t *in = source->pixels + static_cast<std::size_t>(ty.index[j]) * in_row;
                    float across = 0;
                    for (int i = 0; i < 4; ++i)
                        across += tx.weight[i] * static_cast<float>(in[tx.index[i] * channels + c]);
                    value += ty.weight[j] * across;
                }
                // Rounding before clamping maps a value such as 255.4 to 255, and overshoot below
                // 0 or above 255 at hard edges is cut to the byte range.
                value = std::round(value);
                row[x * channels + c] = static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
            }
        }
    }
    *out = Picture{width, height, channels, storage};
    return 1;
}
