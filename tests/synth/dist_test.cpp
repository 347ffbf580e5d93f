#include "synth/dist.h"
#include "synth/numeric.h"
#include "tests/synth/cpu_paths.h"
#include "tests/synth/sample_compare.h"
#include "tests/synth/test_rate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int N = 128;

DistortionState make_dist(float mode, float gain, float p1, float p2) {
    DistortionState d;
    std::memset(&d, 0, sizeof d);
    dist_reset(&d);
    const float p[DIST_PARAM_COUNT] = {mode, gain, p1, p2};
    dist_set(&d, p, &TEST_RATE);
    return d;
}

float shape(DistortionState *d, float x) {
    float v = x;
    dist_render_mono(d, &v, &v, 1);
    return v;
}

TEST(Distortion, InputGain) {
    EXPECT_EQ(make_dist(0, 0, 0, 0).gain, 0.25f);
    EXPECT_EQ(make_dist(0, 32, 0, 0).gain, 1.0f);
    EXPECT_EQ(make_dist(0, 128, 0, 0).gain, 64.0f);
}

TEST(Distortion, OverdriveLevelsAndLimit) {
    DistortionState d = make_dist(DIST_OVERDRIVE, 32, 128, 64);
    EXPECT_EQ(d.bias, 0.0f);
    EXPECT_NEAR(shape(&d, 1.0f), 1.0f, 1e-4f); // atan(1) / atan(1)
    EXPECT_NEAR(shape(&d, -1.0f), -1.0f, 1e-4f);
    EXPECT_NEAR(shape(&d, 1e6f), 2.0f, 1e-4f); // (pi/2) / atan(1)
    EXPECT_NEAR(shape(&d, -1e6f), -2.0f, 1e-4f);
    // With parameter 1 = 128 and no bias, +-1 maps to +-1 whatever the gain.
    for (float gain : {0.0f, 50.0f, 128.0f}) {
        DistortionState g = make_dist(DIST_OVERDRIVE, gain, 128, 64);
        EXPECT_NEAR(shape(&g, 1.0f), 1.0f, 1e-4f) << gain;
    }
    DistortionState half = make_dist(DIST_OVERDRIVE, 32, 64, 64);
    EXPECT_NEAR(shape(&half, 1.0f), 0.5f, 1e-4f);
}

TEST(Distortion, ClipWithBiasIsAsymmetric) {
    DistortionState d = make_dist(DIST_CLIP, 32, 128, 96); // bias 0.5, output scale 1
    EXPECT_EQ(d.bias, 0.5f);
    struct Case {
        float in, out;
    };
    const Case cases[] = {{0.0f, 0.5f},     {0.5f, 1.0f},   {0.75f, 1.0f}, {-0.5f, 0.0f},
                          {-1.25f, -0.75f}, {-1.5f, -1.0f}, {-3.0f, -1.0f}};
    for (const Case &c : cases) EXPECT_EQ(shape(&d, c.in), c.out) << c.in;
    DistortionState quiet = make_dist(DIST_CLIP, 32, 32, 64);
    EXPECT_EQ(shape(&quiet, 5.0f), 0.25f);
    EXPECT_EQ(shape(&quiet, -5.0f), -0.25f);
}

TEST(Distortion, BitCrusherValues) {
    DistortionState d = make_dist(DIST_BIT_CRUSHER, 32, 0, 0);
    EXPECT_EQ(d.crushMul, 1);
    EXPECT_EQ(d.crushPreScale, 32768.0f);
    struct Case {
        float in, out;
    };
    const Case plain[] = {
        {0.5f, 0.5f},
        {1.0f, 32767.0f * 0x1p-15f},   // clamped
        {-1.0f, -32767.0f * 0x1p-15f}, // symmetric: -32768 is not produced
        {0x1p-16f, 0.0f},              // half a step rounds to even
        {3.0f * 0x1p-16f, 2.0f * 0x1p-15f},
        {1e6f, -32767.0f * 0x1p-15f}, // beyond int32: converts to INT32_MIN, then clamps low
    };
    for (const Case &c : plain) EXPECT_EQ(shape(&d, c.in), c.out) << c.in;

    DistortionState coarse = make_dist(DIST_BIT_CRUSHER, 32, 1, 0); // step 257
    EXPECT_EQ(coarse.crushMul, 257);
    EXPECT_EQ(shape(&coarse, 0.5f), 64.0f * 257.0f * 0x1p-15f);
    DistortionState flipped = make_dist(DIST_BIT_CRUSHER, 32, 0, 1); // mask 1 << 9
    EXPECT_EQ(flipped.crushMask, 512);
    EXPECT_EQ(shape(&flipped, 0.5f), static_cast<float>(16384 ^ 512) * 0x1p-15f);
    EXPECT_EQ(shape(&flipped, -0.5f), static_cast<float>(-16384 ^ 512) * 0x1p-15f);
}

TEST(Distortion, DecimatorStaircase) {
    DistortionState d = make_dist(DIST_DECIMATOR, 32, 0, 0);
    EXPECT_EQ(d.decimIncrement, 1u << 22);
    std::vector<float> in(4096), out(4096);
    for (int i = 0; i < 4096; i++) in[i] = static_cast<float>(i + 1);
    for (int f = 0; f < 4096 / N; f++) dist_render_mono(&d, &in[f * N], &out[f * N], N);
    // The phase wraps on every 1024th sample, which takes that sample and holds it.
    for (int i = 0; i < 4096; i++) {
        float expected = i < 1023 ? 0.0f : static_cast<float>(((i + 1) / 1024) * 1024);
        ASSERT_EQ(out[i], expected) << "first mismatch at " << i;
    }
    EXPECT_NEAR(static_cast<double>(make_dist(DIST_DECIMATOR, 32, 127, 0).decimIncrement) / 4294967296.0,
                0.9473, 1e-4);
    DistortionState frozen = make_dist(DIST_DECIMATOR, 32, 128, 0);
    EXPECT_EQ(frozen.decimIncrement, 0u);
    frozen.heldLeft = 0.75f;
    EXPECT_EQ(shape(&frozen, 0.1f), 0.75f);
}

TEST(Distortion, StereoDecimatorStepsOncePerFrame) {
    DistortionState d = make_dist(DIST_DECIMATOR, 32, 0, 0);
    std::vector<float> buf(2 * 2048);
    for (int i = 0; i < 2048; i++)
        buf[2 * i] = static_cast<float>(i + 1), buf[2 * i + 1] = -static_cast<float>(i + 1);
    for (int f = 0; f < 2048 / N; f++) dist_render_stereo(&d, &buf[2 * f * N], &buf[2 * f * N], N);
    EXPECT_EQ(buf[2 * 1022], 0.0f);
    EXPECT_EQ(buf[2 * 1023], 1024.0f);
    EXPECT_EQ(buf[2 * 1023 + 1], -1024.0f);
    EXPECT_EQ(buf[2 * 2047 + 1], -2048.0f);
}

TEST(Distortion, StereoFilterModesSeparateOrShareTheState) {
    float in[2 * N];
    for (int i = 0; i < N; i++) in[2 * i] = (i % 20 < 10) ? 0.9f : -0.9f, in[2 * i + 1] = 0.0f;

    // Mode 6 (band-pass): left and right through their own filters.
    DistortionState six = make_dist(6, 32, 80, 40);
    float st[2 * N];
    std::memcpy(st, in, sizeof st);
    dist_render_stereo(&six, st, st, N);
    FilterState left;
    std::memset(&left, 0, sizeof left);
    filter_reset(&left);
    const float fp[3] = {2, 80, 40};
    filter_set(&left, fp, &TEST_RATE);
    FilterState right = left;
    float l[N], r[N];
    for (int i = 0; i < N; i++) l[i] = in[2 * i], r[i] = in[2 * i + 1];
    filter_render(&left, l, l, N);
    filter_render(&right, r, r, N);
    for (int i = 0; i < N; i++) {
        ASSERT_EQ(st[2 * i], l[i]) << i;
        ASSERT_EQ(st[2 * i + 1], r[i]) << i;
    }

    // Mode 10 (ladder low-pass): one ladder sees left, right, left, ... as a single stream.
    DistortionState ten = make_dist(10, 32, 80, 40);
    std::memcpy(st, in, sizeof st);
    dist_render_stereo(&ten, st, st, N);
    FilterState one;
    std::memset(&one, 0, sizeof one);
    filter_reset(&one);
    const float lp[3] = {6, 80, 40};
    filter_set(&one, lp, &TEST_RATE);
    float stream[2 * N];
    std::memcpy(stream, in, sizeof stream);
    filter_render(&one, stream, stream, 2 * N);
    for (int i = 0; i < 2 * N; i++) ASSERT_EQ(st[i], stream[i]) << i;
    EXPECT_NE(st[1], 0.0f); // the silent right side carries the left side's state

    // Mono use of a filter mode runs filter 1 with stride 1.
    DistortionState mono = make_dist(6, 32, 80, 40);
    float m[N];
    for (int i = 0; i < N; i++) m[i] = in[2 * i];
    dist_render_mono(&mono, m, m, N);
    for (int i = 0; i < N; i++) ASSERT_EQ(m[i], l[i]) << i;
}

TEST(Distortion, OffAndOutOfRangeModesPassThrough) {
    for (float mode : {0.0f, 16.0f, 17.0f, 31.0f}) {
        DistortionState d = make_dist(mode, 100, 100, 100);
        float in[2 * N], out[2 * N];
        for (int i = 0; i < 2 * N; i++) in[i] = std::sin(0.1f * i) * 3.0f;
        dist_render_stereo(&d, in, out, N);
        for (int i = 0; i < 2 * N; i++) ASSERT_EQ(out[i], in[i]) << mode;
        dist_render_mono(&d, in, out, N);
        for (int i = 0; i < N; i++) ASSERT_EQ(out[i], in[i]) << mode;
    }
}

TEST(Distortion, ModeChangesKeepStatesAndResetClearsThem) {
    DistortionState d = make_dist(DIST_DECIMATOR, 32, 60, 0);
    float buf[N];
    for (int i = 0; i < N; i++) buf[i] = 0.5f;
    dist_render_mono(&d, buf, buf, N);
    const std::uint32_t phase = d.decimPhase;
    const float held = d.heldLeft;
    const float clip[4] = {DIST_CLIP, 32, 128, 64};
    dist_set(&d, clip, &TEST_RATE);
    EXPECT_EQ(d.decimPhase, phase);
    EXPECT_EQ(d.heldLeft, held);
    EXPECT_EQ(d.decimIncrement, make_dist(DIST_DECIMATOR, 32, 60, 0).decimIncrement); // kept
    d.filter1.svfLow = 0.25f;
    d.filter2.stride = 2;
    dist_reset(&d);
    EXPECT_EQ(d.decimPhase, 0u);
    EXPECT_EQ(d.heldLeft, 0.0f);
    EXPECT_EQ(d.filter1.svfLow, 0.0f);
    EXPECT_EQ(d.filter2.stride, 1);
    EXPECT_EQ(d.outScale, 1.0f); // settings survive a reset
}

// Every path's overdrive gives the scalar definition's bits: inputs on both sides of the exponent
// boundary where the arctangent changes form (|v| = 1 after gain and bias), zeros, denormals, the
// largest floats, infinities and NaN; mono and stereo; lengths with a remainder of lanes.
TEST(Distortion, OverdriveEveryPathGivesTheScalarBits) {
    std::vector<float> in;
    for (float v : {0.0f, -0.0f, 0x1p-149f, -0x1p-130f, 1e-20f, 0.25f, 3.0e38f, -3.0e38f, INFINITY, -INFINITY,
                    NAN, 1e9f, -7.5f, 4095.0f, 4096.0f, -5000.0f,
                    // From index 16, eight-sample steps holding squares whose products meet a float
                    // midpoint, so that the scalar code takes its exact path; for 0x1.b9f116p-1 that
                    // changes the arctangent. Among small values only, then next to a large value,
                    // then beside a group of large values.
                    0x1.b9f116p-1f, 0.1f, 0.2f, 0.3f, 0.4f, 0.45f, 0.35f, 0.15f,                           //
                    -0x1.b9f116p-1f, 3.0f, 0.3f, 2.0f, 0.4f, 0.45f, 0.35f, 0.15f,                          //
                    0.6103515625f, -0x1.6e705p-1f, 0x1.9d660ep-2f, 0x1.0ea208p-1f, 3.0f, 4.0f, 5.0f, 6.0f, //
                    -0x1.245126p-1f, 0x1.b9f116p-1f, 0.5f, 0.25f, 3.0f, 4.0f, 5.0f, 6.0f})
        in.push_back(v);
    for (float centre : {1.0f, -1.0f, 0.5f, 2.0f}) { // around the boundary for gains 1, 2 and 0.5
        float below = centre, above = centre;
        for (int k = 0; k < 6; ++k) {
            in.push_back(below);
            in.push_back(above);
            below = std::nextafter(below, 0.0f);
            above = std::nextafter(above, 2 * centre);
        }
    }
    std::uint32_t seed = 7;
    while (in.size() < 2 * 139) { // ordinary values, up to an odd number of frames
        seed = next_random(seed);
        in.push_back(random_to_bipolar(seed) * 3.0f);
    }
    const int frames = static_cast<int>(in.size()) / 2;
    // Output levels below and above 1 / atan(1) (an output scale below 1 can round two neighbouring
    // arctangents to the same sample).
    for (float level : {100.0f, 128.0f})
        for (float gain : {0.0f, 32.0f, 48.0f, 128.0f})
            for (float bias : {0.0f, 64.0f, 100.0f}) {
                DistortionState d = make_dist(DIST_OVERDRIVE, gain, level, bias);
                std::vector<float> mono_ref(in.size()), stereo_ref(in.size());
                {
                    ForcedCpuPath scalar(CPU_PATH_SCALAR);
                    dist_render_mono(&d, in.data(), mono_ref.data(), static_cast<int>(in.size()));
                    dist_render_stereo(&d, in.data(), stereo_ref.data(), frames);
                }
                for (CpuPath path : supported_cpu_paths()) {
                    ForcedCpuPath forced(path);
                    std::vector<float> mono(in.size()), stereo(in.size());
                    dist_render_mono(&d, in.data(), mono.data(), static_cast<int>(in.size()));
                    dist_render_stereo(&d, in.data(), stereo.data(), frames);
                    EXPECT_TRUE(same_samples(mono_ref, mono))
                        << cpu_path_name(path) << " level " << level << " gain " << gain << " bias " << bias;
                    EXPECT_TRUE(same_samples(stereo_ref, stereo))
                        << cpu_path_name(path) << " level " << level << " gain " << gain << " bias " << bias;
                }
            }
}

// The arctangent's vector forms against the scalar one over the whole float range: one bit pattern
// in 8191 of every sign and exponent (zeros, denormals, infinities and NaNs among them), with gain 1
// and no bias so that each input reaches the arctangent unchanged. The sweep runs in order (lane
// groups mostly of one form), alternating from both ends (groups mixing the forms and magnitudes)
// and as sixteen-sample runs of each (a group of one form next to mixed ones).
TEST(Distortion, OverdriveEveryPathGivesTheScalarBitsOverTheFloats) {
    std::vector<float> sweep;
    for (std::uint64_t b = 0; b < 0x100000000u; b += 8191)
        sweep.push_back(bits_float(static_cast<std::uint32_t>(b)));
    const std::size_t count = sweep.size();
    std::vector<float> alternating(count), runs(count);
    for (std::size_t k = 0; k < count; ++k) {
        alternating[k] = sweep[k % 2 == 0 ? k / 2 : count - 1 - k / 2];
        runs[k] = sweep[(k / 16) % 2 == 0 ? k : count - 1 - k];
    }
    const DistortionState fresh = make_dist(DIST_OVERDRIVE, 32, 128, 64);
    ASSERT_EQ(fresh.gain, 1.0f);
    ASSERT_EQ(fresh.bias, 0.0f);
    for (const std::vector<float> *in : {&sweep, &alternating, &runs}) {
        std::vector<float> ref(count);
        {
            ForcedCpuPath scalar(CPU_PATH_SCALAR);
            DistortionState d = fresh;
            for (std::size_t k = 0; k < count; k += 280)
                dist_render_mono(&d, in->data() + k, ref.data() + k,
                                 static_cast<int>(std::min<std::size_t>(280, count - k)));
        }
        for (CpuPath path : supported_cpu_paths()) {
            ForcedCpuPath forced(path);
            DistortionState d = fresh;
            std::vector<float> out(count);
            for (std::size_t k = 0; k < count; k += 280)
                dist_render_mono(&d, in->data() + k, out.data() + k,
                                 static_cast<int>(std::min<std::size_t>(280, count - k)));
            EXPECT_TRUE(same_samples(ref, out)) << cpu_path_name(path);
        }
    }
}

// The overdrive's lanes leave the large form's first three sums unchecked for float midpoints because
// no argument in their range makes one; if one did, the lanes would convert where the scalar code
// takes its exact path. A float of 1 or more (below 2^49) plus a constant below 1: the sum's low
// bits hold only the constant's bits, so its exponent alone decides them. A spread of each binade.
TEST(Distortion, OverdriveUncheckedSumsMeetNoMidpoint) {
    using namespace numeric_detail;
    for (const double c : {ATAN_LARGE_NUM, ATAN_DEN_A2, ATAN_DEN_A0})
        for (std::uint32_t e = 0; e < 49; ++e)
            for (std::uint32_t m = 0;; m += 4099) { // every 4099th significand, then the largest
                if (m > 0x7FFFFFu) m = 0x7FFFFFu;
                const float x = bits_float(((127 + e) << 23) | m);
                ASSERT_FALSE(maybe_float_midpoint(static_cast<double>(x) + c)) << x << " + " << c;
                if (m == 0x7FFFFFu) break;
            }
}

// Mono and stereo renders of `in` on every path against the scalar definition.
void expect_every_path_same(const DistortionState &fresh, const std::vector<float> &in, const char *what) {
    const int frames = static_cast<int>(in.size()) / 2;
    std::vector<float> mono_ref(in.size()), stereo_ref(in.size());
    {
        ForcedCpuPath scalar(CPU_PATH_SCALAR);
        DistortionState d = fresh;
        dist_render_mono(&d, in.data(), mono_ref.data(), static_cast<int>(in.size()));
        dist_render_stereo(&d, in.data(), stereo_ref.data(), frames);
    }
    for (CpuPath path : supported_cpu_paths()) {
        ForcedCpuPath forced(path);
        DistortionState d = fresh;
        std::vector<float> mono(in.size()), stereo(in.size());
        dist_render_mono(&d, in.data(), mono.data(), static_cast<int>(in.size()));
        dist_render_stereo(&d, in.data(), stereo.data(), frames);
        EXPECT_TRUE(same_samples(mono_ref, mono)) << cpu_path_name(path) << " mono, " << what;
        EXPECT_TRUE(same_samples(stereo_ref, stereo)) << cpu_path_name(path) << " stereo, " << what;
        // In place, as the voice and the channel call them.
        std::vector<float> inplace = in;
        d = fresh;
        dist_render_mono(&d, inplace.data(), inplace.data(), static_cast<int>(in.size()));
        EXPECT_TRUE(same_samples(mono_ref, inplace)) << cpu_path_name(path) << " in place, " << what;
    }
}

// Zeros, denormals, the largest floats, infinities and NaN, then the values on both sides of `edges`
// (each as it is and a few steps either way), then ordinary values up to an odd number of frames.
std::vector<float> hard_inputs(std::initializer_list<float> edges, float ordinary_scale) {
    std::vector<float> in = {0.0f,     -0.0f,    0x1p-149f, -0x1p-130f, 1e-20f, 3.0e38f,
                             -3.0e38f, INFINITY, -INFINITY, NAN,        -NAN,   0x1.fffffep127f};
    for (float edge : edges) {
        float below = edge, above = edge;
        for (int k = 0; k < 4; ++k) {
            in.push_back(below);
            in.push_back(above);
            below = std::nextafter(below, -INFINITY);
            above = std::nextafter(above, INFINITY);
        }
    }
    std::uint32_t seed = 11;
    while (in.size() < 2 * 139) {
        seed = next_random(seed);
        in.push_back(random_to_bipolar(seed) * ordinary_scale);
    }
    return in;
}

// Arguments whose squares are zero (below about 2^-75, signed and denormal), which the small form's
// products take through a stand-in, and negative arguments, whose sign the lanes flip bit-wise: in
// groups of one form (eight samples of small magnitudes), beside the squares that meet a midpoint,
// beside large values (a mixed group) and NaN, and as the short tail of a render. Every row runs with
// gain 1 and no bias, so each value reaches the arctangent as written.
TEST(Distortion, OverdriveZeroSquaresAndSignsGiveTheScalarBits) {
    const float tiny = 0x1p-80f;
    const struct {
        const char *what;
        std::vector<float> in;
    } cases[] = {
        {"zero squares alone",
         {0.0f, -0.0f, 0x1p-149f, -0x1p-149f, 0x1p-126f, -0x1p-100f, tiny, -tiny, 0x1p-76f, -0x1p-76f,
          0x1p-75f, -0x1p-75f, 0x1p-74f, 0x1p-90f, -0x1p-120f, 0.0f}},
        {"beside midpoint squares",
         {0.6103515625f, tiny, -0.6103515625f, 0.0f, 0x1.b9f116p-1f, -tiny, -0x1.b9f116p-1f, 0x1p-140f}},
        {"beside large values and NaN",
         {tiny, 3.0f, -tiny, -5.0f, 0.0f, NAN, -0.0f, INFINITY, 2.0f, -tiny, 1.0f, 0x1p-149f}},
        {"negative small and large",
         {-0.1f, -0.2f, -0.3f, -0.4f, -0.5f, -0.6f, -0.7f, -0.99f, -1.0f, -1.5f, -2.0f, -3.0f, -100.0f,
          -4095.0f, -0.25f, -1e-10f}},
        {"short tail", {tiny, -0.5f, 0.0f, -2.0f, 0.5f, -tiny, 7.0f, -0.0f, tiny, -tiny, 0.3f}},
    };
    const DistortionState fresh = make_dist(DIST_OVERDRIVE, 32, 128, 64);
    ASSERT_EQ(fresh.gain, 1.0f);
    ASSERT_EQ(fresh.bias, 0.0f);
    for (const auto &c : cases) expect_every_path_same(fresh, c.in, c.what);
}

// Every path's clip gives the scalar definition's bits, at the limits after gain and bias.
TEST(Distortion, ClipEveryPathGivesTheScalarBits) {
    for (float gain : {0.0f, 32.0f, 48.0f, 128.0f})
        for (float bias : {0.0f, 64.0f, 100.0f, 128.0f}) {
            const DistortionState d = make_dist(DIST_CLIP, gain, 100, bias);
            // Inputs that land on +-1 after the gain and bias.
            const float one = (1.0f - d.bias) / d.gain, minus_one = (-1.0f - d.bias) / d.gain;
            const std::vector<float> in = hard_inputs({one, minus_one, 1.0f, -1.0f}, 3.0f);
            expect_every_path_same(
                d, in, ("gain " + std::to_string(gain) + " bias " + std::to_string(bias)).c_str());
        }
}

// Every path's bit crusher gives the scalar definition's bits: rounding ties, the clamps at
// +-32767, products that wrap, conversions out of range, every mask.
TEST(Distortion, BitCrusherEveryPathGivesTheScalarBits) {
    for (float gain : {0.0f, 32.0f, 128.0f})
        for (float step : {0.0f, 1.0f, 77.0f, 128.0f})
            for (float mask : {0.0f, 1.0f, 64.0f, 128.0f}) {
                const DistortionState d = make_dist(DIST_BIT_CRUSHER, gain, step, mask);
                const float pre = d.crushPreScale;
                // x * pre near k + 0.5 (ties), near the clamp, and near 2^31 (out of range) and where
                // the product wraps.
                const std::vector<float> in = hard_inputs(
                    {0.5f / pre, 1.5f / pre, -2.5f / pre, 32767.0f / pre / static_cast<float>(d.crushMul),
                     -32767.0f / pre / static_cast<float>(d.crushMul), 2147483648.0f / pre,
                     -2147483648.0f / pre, 65536.0f * 32768.0f / pre / static_cast<float>(d.crushMul)},
                    1.5f);
                expect_every_path_same(d, in,
                                       ("gain " + std::to_string(gain) + " step " + std::to_string(step) +
                                        " mask " + std::to_string(mask))
                                           .c_str());
            }
}

// Many units at once give, on every path, each unit's own scalar render and state: every filter mode
// (several units of each filter kind, so that they share lanes, with groups left partly filled), the
// waveshapers and pass-through between them, each unit with its own settings, states and input.
TEST(Distortion, ManyUnitsGiveEachUnitsOwnRender) {
    std::vector<DistortionState> fresh;
    std::uint32_t seed = 3;
    for (int k = 0; k < 40; ++k) {
        const float mode = static_cast<float>(k < 22 ? 5 + k % 11 : (k * 7) % 17);
        DistortionState d =
            make_dist(mode, 32, static_cast<float>((k * 37) % 129), static_cast<float>((k * 53) % 129));
        d.filter1.svfLow = 0.01f * static_cast<float>(k);
        d.filter1.ladderY2 = -0.02f * static_cast<float>(k);
        d.filter1.stride = k % 3 == 0 ? 2 : 1; // left by an earlier stereo render
        fresh.push_back(d);
    }
    const int n = 201;
    std::vector<std::vector<float>> inputs;
    for (int k = 0; k < 40; ++k) {
        std::vector<float> in = hard_inputs({1.0f, -1.0f}, 2.0f);
        in.resize(n);
        for (int i = 0; i < n; ++i)
            if ((i + k) % 5 == 0) in[i] = random_to_bipolar(seed = next_random(seed)) * 0.001f;
        inputs.push_back(in);
    }
    // Inputs with NaN or infinities would spread through the filters: the filter tests cover those.
    for (std::vector<float> &in : inputs)
        for (float &v : in)
            if (!std::isfinite(v) || std::fabs(v) > 1e6f) v = 0.5f;

    std::vector<DistortionState> ref_units = fresh;
    std::vector<std::vector<float>> ref = inputs;
    {
        ForcedCpuPath scalar(CPU_PATH_SCALAR);
        for (int k = 0; k < 40; ++k) dist_render_mono(&ref_units[k], ref[k].data(), ref[k].data(), n);
    }
    for (CpuPath path : supported_cpu_paths()) {
        ForcedCpuPath forced(path);
        std::vector<DistortionState> units = fresh;
        std::vector<std::vector<float>> out = inputs;
        DistortionState *unit_ptrs[40];
        float *buffer_ptrs[40];
        for (int k = 0; k < 40; ++k) unit_ptrs[k] = &units[k], buffer_ptrs[k] = out[k].data();
        dist_render_mono_many(unit_ptrs, buffer_ptrs, 40, n);
        for (int k = 0; k < 40; ++k) {
            EXPECT_TRUE(same_samples(ref[k], out[k])) << cpu_path_name(path) << " unit " << k;
            EXPECT_EQ(std::memcmp(&ref_units[k], &units[k], sizeof units[k]), 0)
                << cpu_path_name(path) << " unit " << k;
        }
    }
}

} // namespace
