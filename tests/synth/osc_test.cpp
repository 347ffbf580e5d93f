#include "synth/numeric.h"
#include "synth/osc.h"
#include "tests/synth/cpu_paths.h"
#include "tests/synth/sample_compare.h"
#include "tests/synth/test_rate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr int N = 128;

struct OscParams {
    float mode, ring, transpose, detune, colour, volume;
};

OscillatorState make_osc(OscParams p, float note, int index = 0) {
    OscillatorState o;
    std::memset(&o, 0, sizeof o);
    osc_reset(&o, index);
    o.note = note;
    const float params[OSC_PARAM_COUNT] = {p.mode, p.ring, p.transpose, p.detune, p.colour, p.volume};
    osc_set(&o, params, &TEST_RATE);
    return o;
}

std::vector<float> render(OscillatorState *o, int frames, float fill = 0.0f) {
    std::vector<float> out;
    float buf[N];
    for (int f = 0; f < frames; f++) {
        for (float &v : buf) v = fill;
        osc_render(o, buf, N, nullptr, nullptr);
        out.insert(out.end(), buf, buf + N);
    }
    return out;
}

// Antiderivative of the ideal periodic waveform, continued over whole cycles.
double tri_saw_integral(double t, double c, double vol) {
    double k = std::floor(t), u = t - k;
    if (u < c) return -vol * u + vol * u * u / c;
    double w = u - c;
    return vol * w - vol * w * w / (1.0 - c); // F(1) = 0: the triangle has no mean
}
double pulse_integral(double t, double c, double vol) {
    double k = std::floor(t), u = t - k;
    double per_cycle = vol * (2.0 * c - 1.0);
    double f = u < c ? vol * u : vol * c - vol * (u - c);
    return k * per_cycle + f;
}

// Each band-limited sample is the mean of the ideal waveform over the last sample interval.
void expect_band_limited(float mode, float colour, float note) {
    OscillatorState o = make_osc({mode, 0, 64, 64, colour, 96}, note);
    const double vol = o.volume;
    const double df = phase_to_unit(static_cast<std::uint32_t>(o.increment));
    const double c = phase_to_unit(o.colourThreshold);
    ASSERT_GT(df, 0.0);
    std::uint32_t phase = o.phase;
    std::vector<float> out = render(&o, 8);
    const double tolerance = 2e-3;
    int checked = 0;
    for (std::size_t i = 0; i < out.size(); i++, phase += static_cast<std::uint32_t>(o.increment)) {
        double x = phase_to_unit(phase);
        double expected = mode == 1.0f ? (tri_saw_integral(x, c, vol) - tri_saw_integral(x - df, c, vol)) / df
                                       : (pulse_integral(x, c, vol) - pulse_integral(x - df, c, vol)) / df;
        ASSERT_NEAR(out[i], expected, tolerance)
            << "first mismatch at sample " << i << " (mode " << mode << ", colour " << colour << ")";
        checked++;
    }
    EXPECT_EQ(checked, 8 * N);
}

TEST(Oscillator, BandLimitedShapesAreMeansOfTheIdealWave) {
    const float colours[] = {0, 1, 32, 64, 100, 127};
    const float notes[] = {60, 96, 110};
    for (float mode : {1.0f, 2.0f})
        for (float colour : colours)
            for (float note : notes) expect_band_limited(mode, colour, note);
}

TEST(Oscillator, PitchFromNoteTransposeAndDetune) {
    EXPECT_EQ(make_osc({3, 0, 64, 64, 0, 128}, 60).increment, 12740060); // middle_c_increment
    EXPECT_EQ(make_osc({3, 0, 64, 64, 0, 128}, 72).increment, 2 * 12740060);
    EXPECT_EQ(make_osc({3, 0, 76, 64, 0, 128}, 60).increment, 2 * 12740060); // transpose +12
    EXPECT_EQ(make_osc({3, 0, 64, 64, 0, 128}, 48).increment, 12740060 / 2);
    OscillatorState detuned = make_osc({3, 0, 64, 96, 0, 128}, 60); // +0.25 semitone
    EXPECT_FLOAT_EQ(detuned.pitchOffset, 0.25f);
    EXPECT_GT(detuned.increment, 12740060);
    // A product of 2^31 or more converts to 0x80000000 (half the sample rate).
    EXPECT_EQ(static_cast<std::uint32_t>(make_osc({3, 0, 128, 128, 0, 128}, 127).increment), 0x80000000u);
    // Noise filter frequency: pitch offsets -64..+64 map to 2^-10..1.
    EXPECT_EQ(make_osc({4, 0, 0, 64, 0, 128}, 60).noiseFreq, 0x1p-10f);
    EXPECT_EQ(make_osc({4, 0, 64, 64, 0, 128}, 60).noiseFreq, 0x1p-5f);
}

TEST(Oscillator, TriangleAndSawShapes) {
    // Colour 64, low note: symmetric triangle between -volume and +volume.
    OscillatorState tri = make_osc({1, 0, 64, 64, 64, 128}, 36);
    std::vector<float> t = render(&tri, 40);
    float lo = 1e9f, hi = -1e9f;
    for (float v : t) lo = std::min(lo, v), hi = std::max(hi, v);
    EXPECT_NEAR(hi, 1.0f, 2e-3f);
    EXPECT_NEAR(lo, -1.0f, 2e-3f);
    // Colour 0: a falling saw; every non-wrap step goes down.
    OscillatorState saw = make_osc({1, 0, 64, 64, 0, 128}, 36);
    std::vector<float> s = render(&saw, 40);
    int rises = 0;
    for (std::size_t i = 1; i < s.size(); i++) rises += s[i] > s[i - 1];
    int wraps = static_cast<int>(40.0 * N * phase_to_unit(static_cast<std::uint32_t>(saw.increment))) + 1;
    EXPECT_LE(rises, 2 * wraps); // each wrap: the band-limited jump sample, then the top
    EXPECT_GT(s[1], 0.99f);      // starts near +volume, falling
    // Colour 128 is the same as colour 0, bit for bit.
    OscillatorState saw128 = make_osc({1, 0, 64, 64, 128, 128}, 36);
    EXPECT_EQ(saw128.colourThreshold, 0u);
    EXPECT_EQ(render(&saw128, 40), s);
}

TEST(Oscillator, PulseEdgesTakeIntermediateValues) {
    OscillatorState sq = make_osc({2, 0, 64, 64, 64, 128}, 72);
    const float df = phase_to_unit(static_cast<std::uint32_t>(sq.increment));
    std::vector<float> out = render(&sq, 4);
    int highs = 0, lows = 0, edges = 0;
    std::uint32_t phase = 0;
    for (std::size_t i = 0; i < out.size(); i++, phase += static_cast<std::uint32_t>(sq.increment)) {
        if (out[i] == 1.0f)
            highs++;
        else if (out[i] == -1.0f)
            lows++;
        else {
            edges++;
            // A falling edge: the fraction of the interval still high sets the level.
            if (phase >= 0x80000000u && phase - sq.increment < 0x80000000u) {
                float high_part = (0.5f - (phase_to_unit(phase) - df)) / df;
                EXPECT_NEAR(out[i], 2.0f * high_part - 1.0f, 1e-3f) << i;
            }
        }
    }
    EXPECT_GT(edges, 0);
    EXPECT_NEAR(highs, lows, 2 * edges);
}

TEST(Oscillator, TinyIncrementGivesTheIdealWaveform) {
    // Increment below 512: the fraction df is 0; the samples are the ideal wave at the phase.
    OscillatorState saw = make_osc({1, 0, 0, 64, 0, 128}, -64);
    ASSERT_LT(saw.increment, 512);
    ASSERT_GT(saw.increment, 0);
    saw.phase = 0x40000000u;
    std::vector<float> s = render(&saw, 1);
    EXPECT_FLOAT_EQ(s[0], 0.5f); // falling saw at a quarter cycle
    OscillatorState pulse = make_osc({2, 0, 0, 64, 64, 128}, -64);
    pulse.phase = 0x7FFFFFF0u;
    std::vector<float> p = render(&pulse, 1);
    EXPECT_EQ(p[0], 1.0f);
    EXPECT_EQ(p[N - 1], -1.0f); // crossed the threshold within the frame
    OscillatorState tri = make_osc({1, 0, 0, 64, 64, 128}, -64);
    tri.phase = 0x20000000u; // an eighth: halfway up the rising part
    EXPECT_FLOAT_EQ(render(&tri, 1)[0], -0.5f);
}

TEST(Oscillator, TinyNonzeroColourIsAFallingSaw) {
    // A colour that rounds to a threshold below one fraction step must not reach the infinite slope.
    OscillatorState o = make_osc({1, 0, 64, 64, 1e-5f, 128}, 60);
    ASSERT_NE(o.colourThreshold, 0u);
    o.phase = 0;
    std::vector<float> out = render(&o, 4);
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
}

TEST(Oscillator, SineStartsAtZeroAndFollowsSine) {
    OscillatorState o = make_osc({3, 0, 64, 64, 0, 64}, 60);
    std::vector<float> out = render(&o, 2);
    EXPECT_EQ(out[0], 0.0f);
    std::uint32_t phase = 0;
    for (std::size_t i = 0; i < out.size(); i++, phase += static_cast<std::uint32_t>(o.increment))
        ASSERT_NEAR(out[i], 0.5 * std::sin(2.0 * M_PI * phase / 4294967296.0), 5e-6) << i;
    OscillatorState q = make_osc({3, 0, 64, 64, 0, 128}, 60);
    // The peaks are the sine polynomial's, 0.9999935, not a library sine's 1.0.
    q.phase = 0x40000000u;
    EXPECT_NEAR(render(&q, 1)[0], 0.9999935f, 5e-7f);
    q.phase = 0xC0000000u;
    EXPECT_NEAR(render(&q, 1)[0], -0.9999935f, 5e-7f);
}

TEST(Oscillator, NoiseSeedsPerIndex) {
    OscillatorState a = make_osc({4, 0, 64, 64, 0, 128}, 60, 0);
    OscillatorState b = make_osc({4, 0, 64, 64, 0, 128}, 60, 0);
    OscillatorState c = make_osc({4, 0, 64, 64, 0, 128}, 60, 1);
    EXPECT_EQ(a.noiseSeed, 0xDEADBEEFu);
    EXPECT_EQ(c.noiseSeed, 0xBAADF00Du);
    EXPECT_EQ(make_osc({4, 0, 64, 64, 0, 128}, 60, 2).noiseSeed, 0xD3ADC0DEu);
    std::vector<float> ra = render(&a, 4), rb = render(&b, 4), rc = render(&c, 4);
    EXPECT_EQ(ra, rb);
    EXPECT_NE(ra, rc);
    EXPECT_EQ(a.phase, 0u); // noise neither uses nor advances the phase
    // First sample by hand: damping 1 (colour 0), filter states from rest.
    OscillatorState d = make_osc({4, 0, 64, 64, 0, 128}, 60, 0);
    float r = random_to_bipolar(next_random(0xDEADBEEFu));
    float high = r - 1.0f * 0.0f - 0.0f;
    float band = 0.0f + d.noiseFreq * high;
    EXPECT_EQ(render(&d, 1)[0], 1.0f * ((high + 0.0f) * 1.0f + band));
}

TEST(Oscillator, FmReplacesAndRingMultiplies) {
    OscillatorState mod = make_osc({3, 0, 64, 64, 0, 64}, 60);
    float m[N] = {};
    osc_render(&mod, m, N, nullptr, nullptr);

    OscillatorState car = make_osc({5, 0, 76, 64, 0, 128}, 60);
    float buf[N];
    std::memcpy(buf, m, sizeof buf);
    std::uint32_t phase = car.phase;
    osc_render(&car, buf, N, nullptr, nullptr);
    for (int i = 0; i < N; i++, phase += static_cast<std::uint32_t>(car.increment)) {
        float expected = 1.0f * fast_sin(6.2831854820251465f * (2.0f * m[i] + (1.0f + phase_to_unit(phase))));
        ASSERT_EQ(buf[i], expected) << i;
    }
    OscillatorState ringed = make_osc({5, 1, 76, 64, 0, 128}, 60);
    float rbuf[N];
    std::memcpy(rbuf, m, sizeof rbuf);
    osc_render(&ringed, rbuf, N, nullptr, nullptr);
    for (int i = 0; i < N; i++) ASSERT_EQ(rbuf[i], m[i] * buf[i]) << i;
}

TEST(Oscillator, OffModeAndLowBitsOfModeAndRing) {
    for (float mode : {0.0f, 8.0f}) {
        OscillatorState off = make_osc({mode, 0, 64, 64, 0, 128}, 60);
        off.phase = 12345;
        std::vector<float> out = render(&off, 1, 0.25f);
        for (float v : out) ASSERT_EQ(v, 0.25f);
        EXPECT_EQ(off.phase, 12345u);
    }
    // Ring after an Off first oscillator multiplies the zero buffer: silence.
    OscillatorState ring = make_osc({3, 1, 64, 64, 0, 128}, 60);
    for (float v : render(&ring, 2)) ASSERT_EQ(v, 0.0f);
    // Ring 2 has bit 0 clear: adds.
    OscillatorState plain = make_osc({3, 2, 64, 64, 0, 128}, 60);
    OscillatorState added = make_osc({3, 0, 64, 64, 0, 128}, 60);
    EXPECT_EQ(render(&plain, 2, 0.125f), render(&added, 2, 0.125f));
    // Mode 11 has low bits 3: a sine.
    OscillatorState eleven = make_osc({11, 0, 64, 64, 0, 128}, 60);
    OscillatorState sine = make_osc({3, 0, 64, 64, 0, 128}, 60);
    EXPECT_EQ(render(&eleven, 2), render(&sine, 2));
}

TEST(Oscillator, AuxSumsTheBusSides) {
    float bus_a[2 * N], bus_b[2 * N];
    for (int i = 0; i < N; i++) {
        bus_a[2 * i] = 0.25f * i, bus_a[2 * i + 1] = -0.125f;
        bus_b[2 * i] = 1.0f, bus_b[2 * i + 1] = 2.0f;
    }
    OscillatorState a = make_osc({6, 0, 64, 64, 0, 64}, 60);
    OscillatorState b = make_osc({7, 1, 64, 64, 0, 64}, 60);
    float buf[N];
    for (float &v : buf) v = 3.0f;
    osc_render(&a, buf, N, bus_a, bus_b);
    for (int i = 0; i < N; i++)
        ASSERT_EQ(buf[i], (bus_a[2 * i] + bus_a[2 * i + 1]) * 0.5f * 0.6000000238418579f);
    osc_render(&b, buf, N, bus_a, bus_b);
    for (int i = 0; i < N; i++)
        ASSERT_EQ(buf[i], (bus_a[2 * i] + bus_a[2 * i + 1]) * 0.5f * 0.6000000238418579f *
                              (3.0f * 0.5f * 0.6000000238418579f));
    EXPECT_EQ(a.phase, 0u);
}

// Buffer contents that stress the per-lane arithmetic: signed zeros, denormals, the largest floats,
// infinities, NaN, and ordinary values of both signs.
std::vector<float> hard_buffer(int n, std::uint32_t seed) {
    const float specials[] = {0.0f,     -0.0f,     0x1p-149f, -0x1p-140f, 0x1p-126f, 1e-30f,
                              0.5f,     -0.75f,    1.0f,      -1.0f,      3.0e38f,   -3.0e38f,
                              INFINITY, -INFINITY, NAN,       0x1p24f,    -0x1p25f,  0x1.fffffep25f};
    std::vector<float> b(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        seed = next_random(seed);
        if (seed % 5 == 0)
            b[static_cast<std::size_t>(i)] = specials[(seed >> 8) % std::size(specials)];
        else // any finite float between about 2^-40 and 2^40, either sign
            b[static_cast<std::size_t>(i)] =
                bits_float((((seed >> 1) % (80u << 23)) + (87u << 23)) | (seed << 31));
    }
    return b;
}

// Renders `frames` frames of `in` (reloaded each frame) on one path; the outputs and the final state.
struct PathRender {
    std::vector<float> out;
    OscillatorState state;
};
PathRender render_on(CpuPath path, OscillatorState o, const std::vector<float> &in, int frames) {
    ForcedCpuPath forced(path);
    PathRender r;
    const int n = static_cast<int>(in.size());
    std::vector<float> buf(in.size());
    for (int f = 0; f < frames; ++f) {
        buf = in;
        osc_render(&o, buf.data(), n, nullptr, nullptr);
        r.out.insert(r.out.end(), buf.begin(), buf.end());
    }
    r.state = o;
    return r;
}

void expect_paths_agree(const OscillatorState &o, const std::vector<float> &in, int frames) {
    const PathRender reference = render_on(CPU_PATH_SCALAR, o, in, frames);
    for (CpuPath path : supported_cpu_paths()) {
        const PathRender got = render_on(path, o, in, frames);
        EXPECT_TRUE(same_samples(reference.out, got.out)) << cpu_path_name(path);
        EXPECT_EQ(reference.state.phase, got.state.phase) << cpu_path_name(path);
    }
}

// Every path renders the scalar definition's bits: each vectorised mode, with and without ring, over
// colours at and around the segment edges, pitches from standstill to the wrapping increment, frame
// lengths with and without a remainder of lanes, start phases about to wrap, and hard buffer contents.
TEST(Oscillator, EveryPathGivesTheScalarBits) {
    const float colours[] = {0.0f, 0.001f, 1.0f, 63.99f, 64.0f, 100.0f, 127.99f, 128.0f};
    const std::int32_t increments[] = {0, 1, 511, 512, 0x00100000, 0x0FFFFFFF, 0x7FFFFFFF, INT32_MIN, -513};
    const std::uint32_t phases[] = {0u, 0xFFFFFFF0u, 0x7FFFFE00u, 0x12345678u};
    const int lengths[] = {128, 125, 7, 279};
    std::uint32_t seed = 1;
    for (float mode : {1.0f, 2.0f, 3.0f, 5.0f})
        for (float ring : {0.0f, 1.0f})
            for (float colour : colours)
                for (std::int32_t inc : increments) {
                    OscillatorState o = make_osc({mode, ring, 64, 64, colour, 100}, 60);
                    o.increment = inc;
                    o.phase = phases[seed % std::size(phases)];
                    const int n = lengths[seed % std::size(lengths)];
                    seed = next_random(seed);
                    SCOPED_TRACE(testing::Message() << "mode " << mode << " ring " << ring << " colour "
                                                    << colour << " increment " << inc << " n " << n);
                    expect_paths_agree(o, hard_buffer(n, seed), 3);
                }
}

// A silent oscillator still writes signed zeros, and with ring the buffer takes their signs: the
// pulse's low level is -0 at volume 0 and +0 at volume -0, on every path, in steady runs and at edges.
TEST(Oscillator, SilentOscillatorsKeepTheSignOfZero) {
    struct Case {
        float mode, colour;
        std::uint32_t phase;
        std::int32_t increment;
    } cases[] = {
        {2, 100, 0x12345678u, 0x00100000}, // pulse, long steady runs high and low
        {2, 64, 0x7FFFFE00u, 0x0FFFFFFF},  // pulse, an edge in most steps
        {2, 0, 0xFFFFFFF0u, 0x00012345},   // pulse, all low
        {1, 40, 0x12345678u, 0x00100000},  // tri/saw
        {1, 0, 0xFFFFFFF0u, 0x0FFFFFFF},   // falling saw
        {3, 64, 0x12345678u, 0x00100000},  // sine
        {5, 64, 0x12345678u, 0x00100000},  // FM sine
    };
    std::uint32_t seed = 3;
    for (const Case &c : cases)
        for (float ring : {0.0f, 1.0f})
            for (float volume : {0.0f, -0.0f}) {
                OscillatorState o = make_osc({c.mode, ring, 64, 64, c.colour, 0}, 60);
                o.volume = volume;
                o.phase = c.phase;
                o.increment = c.increment;
                seed = next_random(seed);
                SCOPED_TRACE(testing::Message() << "mode " << c.mode << " colour " << c.colour << " ring "
                                                << ring << " volume " << volume);
                expect_paths_agree(o, hard_buffer(131, seed), 2);
            }
}

// Runs of samples on one side of the threshold take one formula per run on the vector paths: the
// runs' ends must fall on the sample the scalar renderer puts the edge on. Start phases a few samples
// short of the threshold or of the wrap (ends at every lane position), thresholds at their extremes,
// increments from the smallest that is not standing still to a few samples per cycle, and runs that
// continue from one frame into the next.
TEST(Oscillator, SteadyRunsEndOnTheEdgeSample) {
    const std::uint32_t thresholds[] = {0u,          1u,          512u,        0x00100000u,
                                        0x40000000u, 0x80000000u, 0xFFFFFE00u, 0xFFFFFFFFu};
    const std::uint32_t increments[] = {512u,        513u,        0x00012345u, 0x01000000u,
                                        0x05555555u, 0x0FFFFFFFu, 0x20000001u, 0x2AAAAAABu};
    const int lengths[] = {128, 131, 9, 280};
    std::uint32_t seed = 7;
    for (float mode : {1.0f, 2.0f})
        for (float ring : {0.0f, 1.0f})
            for (std::uint32_t threshold : thresholds)
                for (std::uint32_t inc : increments)
                    for (std::uint32_t before : {0u, 1u, 3u, 4u, 5u, 8u, 9u, 13u})
                        for (std::uint32_t edge : {threshold, 0u})
                            for (bool exact : {true, false}) {
                                OscillatorState o = make_osc({mode, ring, 64, 64, 64, 100}, 60);
                                o.colourThreshold = threshold;
                                o.increment = static_cast<std::int32_t>(inc);
                                // `before` samples short of the edge, exactly or less a little.
                                o.phase = edge - before * inc - (exact ? 0u : (seed >> 8) % inc);
                                const int n = lengths[(seed >> 20) % std::size(lengths)];
                                seed = next_random(seed);
                                SCOPED_TRACE(testing::Message() << "mode " << mode << " ring " << ring
                                                                << " threshold " << threshold << " increment "
                                                                << inc << " phase " << o.phase << " n " << n);
                                // A buffer that shows the samples themselves.
                                expect_paths_agree(o, std::vector<float>(static_cast<std::size_t>(n), ring),
                                                   3);
                            }
}

// Noise oscillators side by side give each one's own samples and states, as osc_render gives them,
// on every path: every batch size, filter settings at their extremes, states that are denormal,
// large or about to wrap, and frame lengths with and without a remainder of lanes; the write rule
// then adds or multiplies like the noise mode.
TEST(Oscillator, NoiseBatchGivesEachOscillatorsOwnSamples) {
    struct NoiseCase {
        std::uint32_t seed;
        float low, band, freq, damp, volume;
    };
    const NoiseCase cases[] = {
        {0xDEADBEEFu, 0.0f, 0.0f, 0x1p-10f, 1.0f, 1.0f},
        {0u, 0.0f, 0.0f, 1.0f, 0.0f, 0.5f},
        {0xFFFFFFFFu, 0x1p-140f, -0x1p-149f, 0.25f, 0.5f, 1.0f},
        {0xBAADF00Du, -3.0e3f, 2.5e3f, 0.0f, 0.0f, 0.0f},
        {1u, 0.5f, -0.5f, 0x1p-10f, 0.0f, 0.75f},
        {0xD3ADC0DEu, 1e-30f, 1e-30f, 0.9999999f, 0.0011f, 1.0f},
        {0x80000000u, 1.0e20f, -1.0e20f, 0.5f, 1.0f, 0.001f},
        {12345u, -0.0f, -0.0f, 0.125f, 0.29289323f, 0.25f},
        {0x7FFFFFFFu, 0.0f, 0.0f, 0x1p-7f, 0.9f, 1.0f},
    };
    constexpr int MAX_N = 280;
    for (int n : {128, 1, 7, 131, MAX_N})
        for (int count = 0; count <= OSC_NOISE_BATCH; ++count) {
            // The definition: each oscillator rendered alone by the noise mode, scalar.
            OscillatorState expected[OSC_NOISE_BATCH];
            std::vector<float> alone[OSC_NOISE_BATCH];
            for (int j = 0; j < count; ++j) {
                const NoiseCase &c = cases[(j + n) % std::size(cases)];
                OscillatorState o = make_osc({4, j % 2 ? 1.0f : 0.0f, 64, 64, 0, 128}, 60, j % 3);
                o.noiseSeed = c.seed, o.noiseLow = c.low, o.noiseBand = c.band;
                o.noiseFreq = c.freq, o.noiseDamp = c.damp, o.volume = c.volume;
                expected[j] = o;
                alone[j] = hard_buffer(n, static_cast<std::uint32_t>(j + 1));
                ForcedCpuPath scalar(CPU_PATH_SCALAR);
                osc_render(&expected[j], alone[j].data(), n, nullptr, nullptr);
            }
            for (CpuPath path : supported_cpu_paths()) {
                SCOPED_TRACE(testing::Message() << cpu_path_name(path) << " n " << n << " count " << count);
                ForcedCpuPath forced(path);
                OscillatorState got[OSC_NOISE_BATCH];
                OscillatorState *oscs[OSC_NOISE_BATCH];
                for (int j = 0; j < count; ++j) {
                    got[j] = expected[j];
                    const NoiseCase &c = cases[(j + n) % std::size(cases)];
                    got[j].noiseSeed = c.seed, got[j].noiseLow = c.low, got[j].noiseBand = c.band;
                    oscs[j] = &got[j];
                }
                std::vector<float> samples(OSC_NOISE_BATCH * MAX_N, 99.0f);
                osc_noise_samples(oscs, count, n, samples.data());
                for (int j = 0; j < count; ++j) {
                    std::vector<float> buf = hard_buffer(n, static_cast<std::uint32_t>(j + 1));
                    osc_mix_noise(&got[j], buf.data(), samples.data() + j * n, n);
                    EXPECT_TRUE(same_samples(alone[j], buf)) << "oscillator " << j;
                    EXPECT_EQ(std::memcmp(&expected[j], &got[j], sizeof got[j]), 0) << "oscillator " << j;
                }
            }
        }
}

// The sine's vector loops take a form of the polynomial that is exact only for the oscillator's own
// arguments: render every one of them, the 2^23 values of y in [1, 2) that a half cycle walks through
// at an increment of 256, and compare each path with the scalar definition block by block.
TEST(Oscillator, SineGivesTheScalarBitsForEveryArgument) {
    constexpr int BLOCK = 256; // osc_render takes at most a frame (280 samples)
    constexpr int BLOCKS = (1 << 23) / BLOCK;
    OscillatorState start = make_osc({3, 0, 64, 64, 0, 128}, 60); // volume 1: the polynomial itself
    start.increment = 256;
    start.phase = 0xC0000000u; // a quarter cycle ahead is 0: y runs from 1 up
    const std::vector<CpuPath> paths = supported_cpu_paths();
    std::vector<OscillatorState> states(paths.size(), start);
    std::vector<float> reference(BLOCK), got(BLOCK);
    for (int block = 0; block < BLOCKS; ++block) {
        std::fill(reference.begin(), reference.end(), 0.0f);
        {
            ForcedCpuPath forced(CPU_PATH_SCALAR);
            osc_render(&states[0], reference.data(), BLOCK, nullptr, nullptr);
        }
        for (std::size_t p = 1; p < paths.size(); ++p) {
            std::fill(got.begin(), got.end(), 0.0f);
            ForcedCpuPath forced(paths[p]);
            osc_render(&states[p], got.data(), BLOCK, nullptr, nullptr);
            ASSERT_TRUE(same_samples(reference, got)) << cpu_path_name(paths[p]) << " block " << block;
        }
    }
    for (const OscillatorState &s : states) EXPECT_EQ(s.phase, 0x40000000u); // half a cycle later
}

// A voice's three oscillators rendered by one path into a buffer of garbage they must clear, frame
// after frame; noise oscillators, when batched, take their samples from osc_noise_samples.
struct VoicePassRender {
    std::vector<float> out;
    OscillatorState osc[3];
};
VoicePassRender render_voice_on(CpuPath path, const OscillatorState (&start)[3], int n, int frames,
                                bool batch_noise, const std::vector<float> &aux_a,
                                const std::vector<float> &aux_b, std::uint32_t seed) {
    ForcedCpuPath forced(path);
    VoicePassRender r;
    std::memcpy(r.osc, start, sizeof r.osc);
    OscillatorState *const osc[3] = {&r.osc[0], &r.osc[1], &r.osc[2]};
    for (int f = 0; f < frames; ++f) {
        std::vector<float> buf = hard_buffer(n, seed + static_cast<std::uint32_t>(f));
        std::vector<float> samples(OSC_NOISE_BATCH * FRAME_CAPACITY, 99.0f);
        OscillatorState *noisy[3];
        int batch = 0;
        const float *noise[3] = {};
        for (int k = 0; k < 3; ++k)
            if (batch_noise && (osc[k]->mode & 7) == OSC_NOISE) {
                noise[k] = samples.data() + batch * n;
                noisy[batch++] = osc[k];
            }
        osc_noise_samples(noisy, batch, n, samples.data());
        osc_render_voice(osc, buf.data(), n, aux_a.data(), aux_b.data(), batch_noise ? noise : nullptr);
        r.out.insert(r.out.end(), buf.begin(), buf.end());
    }
    return r;
}

// Every path renders a voice's oscillators as the scalar definition does (clear the buffer, then
// each oscillator in turn), bit for bit with the states: every mode triple, ring on every position,
// off oscillators before and between the others, volumes of +-0 (the first writer must add to +0,
// not store), phases about to wrap, and frame lengths 0..280 with and without a remainder of lanes.
TEST(Oscillator, VoicePassGivesTheScalarBitsForEveryModeTriple) {
    const int lengths[] = {0, 1, 3, 4, 5, 7, 8, 9, 12, 16, 17, 31, 125, 128, 131, 279, 280};
    const float volumes[] = {100.0f, 0.0f, -0.0f, 128.0f, 37.0f};
    const float colours[] = {64.0f, 0.0f, 100.0f, 128.0f, 13.0f};
    const std::uint32_t phases[] = {0u, 0xFFFFFFF0u, 0x7FFFFE00u, 0x3FFFFF80u, 0x12345678u};
    const std::int32_t increments[] = {0x00100000, 0x00012345, 0x0FFFFFFF, 300, 0x00BCDEF1, INT32_MIN};
    const std::vector<float> aux_a = hard_buffer(2 * FRAME_CAPACITY, 11);
    const std::vector<float> aux_b = hard_buffer(2 * FRAME_CAPACITY, 12);
    std::uint32_t seed = 5;
    int index = 0;
    for (int m0 = 0; m0 < 8; ++m0)
        for (int m1 = 0; m1 < 8; ++m1)
            for (int m2 = 0; m2 < 8; ++m2)
                for (int rings = 0; rings < 8; ++rings, ++index) {
                    const int modes[3] = {m0, m1, m2};
                    OscillatorState start[3];
                    for (int k = 0; k < 3; ++k) {
                        seed = next_random(seed);
                        const float ring = static_cast<float>((rings >> k) & 1);
                        start[k] = make_osc({static_cast<float>(modes[k]), ring, 64, 64,
                                             colours[(seed >> 4) % std::size(colours)], 100},
                                            60, k);
                        start[k].volume = volumes[(seed >> 8) % std::size(volumes)] * INV_128;
                        start[k].phase = phases[(seed >> 12) % std::size(phases)];
                        // Mostly a musical pitch, now and then an extreme one.
                        if ((seed >> 16) % 3 == 0)
                            start[k].increment = increments[(seed >> 20) % std::size(increments)];
                    }
                    const int n = lengths[index % std::size(lengths)];
                    const bool batch_noise = (index / 8) % 2 == 1;
                    SCOPED_TRACE(testing::Message() << "modes " << m0 << m1 << m2 << " rings " << rings
                                                    << " n " << n << " batched noise " << batch_noise);
                    const VoicePassRender reference =
                        render_voice_on(CPU_PATH_SCALAR, start, n, 2, false, aux_a, aux_b, seed);
                    for (CpuPath path : supported_cpu_paths()) {
                        const VoicePassRender got =
                            render_voice_on(path, start, n, 2, batch_noise, aux_a, aux_b, seed);
                        ASSERT_TRUE(same_samples(reference.out, got.out)) << cpu_path_name(path);
                        ASSERT_EQ(std::memcmp(reference.osc, got.osc, sizeof got.osc), 0)
                            << cpu_path_name(path);
                    }
                }
}

// The combinations the songs play most, where the steady runs of two or three oscillators end at
// different samples: pitches from the slowest that moves to an edge in every step, colours at their
// extremes, phases a few samples short of an edge, volumes of +-0, and frames of every length class
// carried on for several frames.
TEST(Oscillator, VoicePassWithCrossingRunsGivesTheScalarBits) {
    const int combos[][3] = {{1, 1, 0}, {2, 1, 0}, {1, 2, 3}, {2, 1, 3}};
    const std::int32_t increments[] = {512,        513,        0x00012345, 0x00100000, 0x00BCDEF1, 0x01000000,
                                       0x0FFFFFFF, 0x2AAAAAAB, 0x7FFFFFFF, INT32_MIN,  -513};
    const float colours[] = {0.0f, 0.001f, 1.0f, 64.0f, 100.0f, 127.99f, 128.0f};
    const float volumes[] = {100.0f, 0.0f, -0.0f, 128.0f};
    const int lengths[] = {4, 8, 9, 15, 16, 17, 64, 125, 128, 131, 279, 280};
    const std::vector<float> silence(2 * FRAME_CAPACITY, 0.0f);
    std::uint32_t seed = 17;
    for (const auto &modes : combos)
        for (int trial = 0; trial < 300; ++trial) {
            OscillatorState start[3];
            for (int k = 0; k < 3; ++k) {
                seed = next_random(seed);
                start[k] = make_osc(
                    {static_cast<float>(modes[k]), 0, 64, 64, colours[(seed >> 4) % std::size(colours)], 100},
                    static_cast<float>(30 + (seed >> 24) % 60), k);
                start[k].volume = volumes[(seed >> 8) % std::size(volumes)] * INV_128;
                if ((seed >> 12) % 2 == 0)
                    start[k].increment = increments[(seed >> 13) % std::size(increments)];
                const std::uint32_t inc = static_cast<std::uint32_t>(start[k].increment);
                const std::uint32_t edge = (seed >> 17) % 2 == 0 ? start[k].colourThreshold : 0u;
                start[k].phase =
                    edge - ((seed >> 18) % 12) * inc - ((seed >> 22) % 2) * (next_random(seed) % inc);
            }
            const int n = lengths[(seed >> 3) % std::size(lengths)];
            SCOPED_TRACE(testing::Message()
                         << "modes " << modes[0] << modes[1] << modes[2] << " trial " << trial << " n " << n);
            const VoicePassRender reference =
                render_voice_on(CPU_PATH_SCALAR, start, n, 3, false, silence, silence, seed);
            for (CpuPath path : supported_cpu_paths()) {
                const VoicePassRender got = render_voice_on(path, start, n, 3, false, silence, silence, seed);
                ASSERT_TRUE(same_samples(reference.out, got.out)) << cpu_path_name(path);
                ASSERT_EQ(std::memcmp(reference.osc, got.osc, sizeof got.osc), 0) << cpu_path_name(path);
            }
        }
}

// The first oscillator that writes finds +0 in every sample: a pulse at volume -0 (high level -0)
// leaves +0 after 0 + -0, and a voice whose oscillators are all off leaves the buffer cleared.
TEST(Oscillator, VoicePassStartsFromACleanBuffer) {
    const std::vector<float> silence(2 * FRAME_CAPACITY, 0.0f);
    for (CpuPath path : supported_cpu_paths()) {
        for (int first = 0; first < 3; ++first) {
            OscillatorState start[3];
            for (int k = 0; k < 3; ++k) start[k] = make_osc({0, 0, 64, 64, 100, 0}, 60, k);
            start[first] = make_osc({2, 0, 64, 64, 100, 0}, 60, first); // pulse, mostly high
            start[first].volume = -0.0f;
            const VoicePassRender got = render_voice_on(path, start, 131, 2, false, silence, silence, 9);
            for (std::size_t i = 0; i < got.out.size(); ++i)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(got.out[i]), 0u)
                    << cpu_path_name(path) << " first writer " << first << " sample " << i;
        }
        OscillatorState off[3];
        for (int k = 0; k < 3; ++k) off[k] = make_osc({8, 1, 64, 64, 64, 100}, 60, k); // mode 8: off
        const VoicePassRender got = render_voice_on(path, off, 131, 2, false, silence, silence, 9);
        for (std::size_t i = 0; i < got.out.size(); ++i)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(got.out[i]), 0u) << cpu_path_name(path) << " sample " << i;
    }
}

// The FM oscillator's remainder by 2pi, where it is hardest: arguments at and next to whole multiples
// of 2pi (the quotient rounds to the wrong side), on both sides of zero, up to and past 2^26 where the
// vector remainder hands over to fmod. With the phase held at 0 the argument is 2pi * (2m + 1).
TEST(Oscillator, FmRemainderIsExactOnEveryPath) {
    std::vector<float> m;
    for (float k : {0.0f, 1.0f, 2.0f, 3.0f, 7.0f, 100.0f, 12345.0f, 1048575.0f, 5340353.0f, 5340354.0f,
                    8388607.0f, 0x1p24f, 0x1p25f})
        for (float sign : {1.0f, -1.0f}) {
            const float centre = (sign * k - 1.0f) * 0.5f; // 2m + 1 = +-k, rounded
            float below = centre, above = centre;
            for (int step = 0; step < 4; ++step) {
                m.push_back(below);
                m.push_back(above);
                below = std::nextafter(below, -INFINITY);
                above = std::nextafter(above, INFINITY);
            }
        }
    while (m.size() % 8 != 3) m.push_back(-0.0f); // a remainder of lanes too
    for (float ring : {0.0f, 1.0f}) {
        OscillatorState o = make_osc({5, ring, 64, 64, 0, 128}, 60);
        o.increment = 0;
        o.phase = 0;
        expect_paths_agree(o, m, 1);
        o.increment = 0x00012345; // the phase moves a little between the samples
        expect_paths_agree(o, m, 2);
    }
}

} // namespace
