// The filters rendered in vector lanes, and the voice group renderer against
// their one-voice counterparts, on every instruction path: every lane must give the same bits and leave
// the same states.
#include "synth/dist.h"
#include "synth/filter.h"
#include "synth/numeric.h"
#include "synth/voice.h"
#include "tests/synth/cpu_paths.h"
#include "tests/synth/sample_compare.h"
#include "tests/synth/test_rate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr int N = 128;
constexpr int FRAMES = 6;

// Both coefficient sets filled, then the mode; each lane gets its own cutoff and resonance. Lane 2
// is fully open and fully resonant under a loud input, so its ladder diverges and restarts alone.
FilterState make_filter(int mode, int lane, int which) {
    const float cutoff = lane == 2 ? 128.0f : 40.0f + 17.0f * (lane % 5) - 11.0f * which;
    const float resonance = lane == 2 ? 128.0f : 20.0f + 25.0f * (lane % 5);
    FilterState f{};
    filter_reset(&f);
    const float ladder[FILTER_PARAM_COUNT] = {6.0f, cutoff, resonance};
    const float svf[FILTER_PARAM_COUNT] = {1.0f, cutoff + 10.0f, resonance};
    filter_set(&f, ladder, &TEST_RATE);
    filter_set(&f, svf, &TEST_RATE);
    f.mode = mode;
    return f;
}

float input_sample(int lane, int k) {
    const float gain = lane == 2 ? 4.0f : 1.0f + 0.3f * (lane % 4);
    return gain * static_cast<float>((k * (7 + lane)) % 61 - 30) / 30.0f + 0.25f;
}

bool same_bits(const void *a, const void *b, std::size_t size) {
    return std::memcmp(a, b, size) == 0;
}

// Jobs rendered together on one path against each job rendered alone by the one-filter renderers.
struct JobRun {
    std::vector<FilterState> first, second, first_ref, second_ref;
    std::vector<std::vector<float>> buffers;
    std::vector<FilterJob> jobs;
    std::vector<float> gain1, gain2;
    std::vector<std::int32_t> chain;

    void add(int chain_kind, const FilterState &f1, const FilterState &f2, float g1, float g2) {
        first.push_back(f1);
        second.push_back(f2);
        chain.push_back(chain_kind);
        gain1.push_back(g1);
        gain2.push_back(g2);
    }
    // Renders `frames` frames of n samples from `input` (job, sample index) and checks every job's
    // samples and final states.
    template <class Input>
    void check(int frames, int n, Input input) {
        first_ref = first;
        second_ref = second;
        const std::size_t count = first.size();
        buffers.assign(count, std::vector<float>(n));
        jobs.clear();
        for (std::size_t k = 0; k < count; ++k)
            jobs.push_back({&first[k], &second[k], buffers[k].data(), gain1[k], gain2[k], chain[k]});
        std::vector<float> ref(n), tmp(n);
        for (int frame = 0; frame < frames; ++frame) {
            for (std::size_t k = 0; k < count; ++k)
                for (int i = 0; i < n; ++i) buffers[k][i] = input(static_cast<int>(k), frame * n + i);
            filter_render_jobs(jobs.data(), static_cast<int>(count), n);
            for (std::size_t k = 0; k < count; ++k) {
                for (int i = 0; i < n; ++i) ref[i] = input(static_cast<int>(k), frame * n + i);
                if (chain[k] == FILTER_CHAIN_SINGLE) {
                    filter_render(&first_ref[k], ref.data(), ref.data(), n);
                } else if (chain[k] == FILTER_CHAIN_SERIAL) {
                    filter_render_serial(&first_ref[k], &second_ref[k], ref.data(), n);
                } else {
                    filter_render_parallel(&first_ref[k], &second_ref[k], ref.data(), tmp.data(), n);
                    for (int i = 0; i < n; ++i) ref[i] = ref[i] * gain1[k] + tmp[i] * gain2[k];
                }
                ASSERT_TRUE(same_samples(ref.data(), buffers[k].data(), n))
                    << "job " << k << " frame " << frame;
            }
        }
        for (std::size_t k = 0; k < count; ++k) {
            EXPECT_TRUE(same_bits(&first[k], &first_ref[k], sizeof(FilterState))) << "job " << k;
            EXPECT_TRUE(same_bits(&second[k], &second_ref[k], sizeof(FilterState))) << "job " << k;
        }
    }
};

// A voice's filter route: its chain and the modes of its two filters.
struct Route {
    int chain, mode1, mode2;
};

// Nine jobs of each chain and mode pair: more than one lane group on every path, the last one
// partly filled.
TEST(FilterJobs, EveryModePairAndChainMatchesTheScalarRenderers) {
    for (CpuPath path : supported_cpu_paths()) {
        ForcedCpuPath forced(path);
        for (int chain = 0; chain < 3; ++chain) {
            for (int m1 = 0; m1 < 8; ++m1) {
                for (int m2 = 0; m2 < 8; ++m2) {
                    SCOPED_TRACE(::testing::Message() << cpu_path_name(path) << " chain " << chain
                                                      << " modes " << m1 << ", " << m2);
                    JobRun run;
                    for (int k = 0; k < 9; ++k) {
                        // The low three bits render: job 3 carries a higher mode value with the same bits.
                        run.add(chain, make_filter(k == 3 ? m1 + 8 : m1, k, 0), make_filter(m2, k, 1),
                                1.0f - 0.1f * k, 0.5f + 0.05f * k);
                    }
                    run.check(FRAMES, N, input_sample);
                    if (HasFatalFailure()) return;
                }
            }
        }
    }
}

// Every group size from 1 to 40 jobs (past one loop of eight four-lane groups), each job with its own chain
// and modes, so that one call mixes modes within a kind and leaves buckets of every size; frames of
// odd length leave a tail after the whole lane blocks. All 64 voices spread over every bucket need
// more lane groups than one loop of the buckets side by side takes.
TEST(FilterJobs, MixedModesChainsAndGroupSizes) {
    std::vector<int> counts;
    for (int count = 1; count <= 40; ++count) counts.push_back(count);
    counts.push_back(FILTER_JOB_CAPACITY);
    for (CpuPath path : supported_cpu_paths()) {
        ForcedCpuPath forced(path);
        for (int count : counts) {
            for (int n : {N, 37}) {
                SCOPED_TRACE(::testing::Message() << cpu_path_name(path) << " jobs " << count << " n " << n);
                JobRun run;
                for (int k = 0; k < count; ++k)
                    run.add((k / 3) % 3, make_filter((k * 5) % 8, k, 0), make_filter((k * 3 + 1) % 8, k, 1),
                            0.75f, 0.25f + 0.01f * k);
                run.check(3, n, input_sample);
                if (HasFatalFailure()) return;
            }
        }
    }
}

// One bucket of every size from 1 to 64 jobs, so that the loops step every number of lane groups on
// every path, the last group partly filled; each route runs a ladder, and every eighth job's ladder
// diverges and restarts, in a different group each time.
TEST(FilterJobs, OneBucketOfEveryGroupCount) {
    const Route routes[] = {{FILTER_CHAIN_SERIAL, FILTER_LOW, FILTER_LADDER_LOW},
                            {FILTER_CHAIN_SERIAL, FILTER_LADDER_HIGH, FILTER_BAND},
                            {FILTER_CHAIN_SERIAL, FILTER_LADDER_LOW, FILTER_LADDER_LOW},
                            {FILTER_CHAIN_PARALLEL, FILTER_LADDER_LOW, FILTER_NOTCH}};
    const auto input = [](int job, int k) { return input_sample(job % 8, k); };
    for (CpuPath path : supported_cpu_paths()) {
        ForcedCpuPath forced(path);
        for (const auto &route : routes) {
            for (int count = 1; count <= FILTER_JOB_CAPACITY; ++count) {
                SCOPED_TRACE(::testing::Message()
                             << cpu_path_name(path) << " chain " << route.chain << " modes " << route.mode1
                             << ", " << route.mode2 << " jobs " << count);
                JobRun run;
                for (int k = 0; k < count; ++k)
                    run.add(route.chain, make_filter(route.mode1, k % 8, 0),
                            make_filter(route.mode2, k % 8, 1), 0.75f, 0.25f + 0.01f * k);
                run.check(2, 100, input);
                if (HasFatalFailure()) return;
            }
        }
    }
}

// NaN and infinite input samples at a block's first, middle and last sample, in ladder routes: the
// ladder restarts from them on the scalar path, so a vector step that runs its guard once per block
// must find them there, even where they leave no large value behind. The NaN is the processor's
// own default one, the only kind the synthesizer makes, so that every path propagates the same bits.
TEST(FilterJobs, NanAndInfiniteInputsRestartTheLadderAsInScalar) {
    const Route routes[] = {{FILTER_CHAIN_SINGLE, FILTER_LADDER_LOW, FILTER_OFF},
                            {FILTER_CHAIN_SINGLE, FILTER_LADDER_HIGH, FILTER_OFF},
                            {FILTER_CHAIN_SERIAL, FILTER_LOW, FILTER_LADDER_LOW},
                            {FILTER_CHAIN_SERIAL, FILTER_LADDER_LOW, FILTER_LADDER_HIGH},
                            {FILTER_CHAIN_PARALLEL, FILTER_LADDER_LOW, FILTER_NOTCH},
                            {FILTER_CHAIN_PARALLEL, FILTER_BAND, FILTER_LADDER_LOW}};
    const float inf = std::numeric_limits<float>::infinity();
    const float default_nan = inf - inf;
    const struct {
        int job, sample;
        float value;
    } specials[] = {
        {1, 70, default_nan}, {5, 3, inf}, {9, 127, -inf}, {10, 64, default_nan}, {13, 200, default_nan}};
    const auto input = [&](int job, int k) {
        for (const auto &sp : specials)
            if (sp.job == job && sp.sample == k) return sp.value;
        return input_sample(job % 8 == 2 ? 3 : job % 8, k);
    };
    for (CpuPath path : supported_cpu_paths()) {
        ForcedCpuPath forced(path);
        for (const auto &route : routes) {
            SCOPED_TRACE(::testing::Message() << cpu_path_name(path) << " chain " << route.chain << " modes "
                                              << route.mode1 << ", " << route.mode2);
            JobRun run;
            for (int k = 0; k < 16; ++k)
                run.add(route.chain, make_filter(route.mode1, k % 8 == 2 ? 3 : k % 8, 0),
                        make_filter(route.mode2, k % 8 == 2 ? 3 : k % 8, 1), 0.75f, 0.25f + 0.01f * k);
            run.check(2, N, input);
            if (HasFatalFailure()) return;
        }
    }
}

// A ladder whose guard fires in the second pass of a block's last sample: one loud sample after
// silence, the softest that restarts the scalar filter there. A restart in the second pass leaves
// every ladder state at zero, the held input included. At the softest such sample the first pass
// stays inside the limit, so a vector step that checks its guard once per block must look at both
// passes: no later pass of that block would show the divergence.
TEST(FilterJobs, LadderRestartInTheSecondPassOfABlocksLastSample) {
    constexpr int AT = 63; // the last sample of the first block
    const auto at_rest = [](const FilterState &f) {
        return f.ladderIn == 0.0f && f.ladderY1 == 0.0f && f.ladderY2 == 0.0f && f.ladderY3 == 0.0f &&
               f.ladderY4 == 0.0f;
    };
    float loud = 0.0f;
    for (float x = 1.0f; x < 1e30f && loud == 0.0f; x *= 1.01f) {
        FilterState f = make_filter(FILTER_LADDER_LOW, 1, 0);
        for (int k = 0; k <= AT; ++k) {
            float v = k == AT ? x : 0.0f;
            filter_render(&f, &v, &v, 1);
        }
        if (at_rest(f)) loud = x;
    }
    ASSERT_GT(loud, 0.0f) << "no loud sample restarts the ladder";
    const auto input = [&](int job, int k) { return k == AT ? loud : k < AT ? 0.0f : input_sample(job, k); };
    for (CpuPath path : supported_cpu_paths()) {
        ForcedCpuPath forced(path);
        for (int chain : {FILTER_CHAIN_SINGLE, FILTER_CHAIN_PARALLEL}) {
            SCOPED_TRACE(::testing::Message()
                         << cpu_path_name(path) << " loud " << loud << " chain " << chain);
            JobRun run;
            for (int k = 0; k < 3; ++k)
                run.add(chain, make_filter(FILTER_LADDER_LOW, 1, 0), make_filter(FILTER_LOW, k, 1), 0.5f,
                        0.5f);
            run.check(2, N, input);
            if (HasFatalFailure()) return;
        }
    }
}

// Hard settings: resonance 0 and 128 at cutoffs 0 and 128, inputs of denormal size, silence and
// loud steps, in all kinds and chains.
TEST(FilterJobs, ExtremeSettingsAndInputs) {
    const float corners[][2] = {
        {0.0f, 0.0f}, {0.0f, 128.0f}, {128.0f, 0.0f}, {128.0f, 128.0f}, {64.0f, 127.0f}};
    const auto hard_input = [](int job, int k) {
        switch (job % 4) {
        case 0:
            return (k % 2 ? 1.0f : -1.0f) * 1e-39f; // denormal
        case 1:
            return 0.0f;
        case 2:
            return (k / 50) % 2 ? 8.0f : -8.0f; // loud steps
        default:
            return static_cast<float>((k * 13) % 29 - 14) * 0x1p-130f; // tiny, mixed signs
        }
    };
    for (CpuPath path : supported_cpu_paths()) {
        ForcedCpuPath forced(path);
        for (int chain = 0; chain < 3; ++chain) {
            SCOPED_TRACE(::testing::Message() << cpu_path_name(path) << " chain " << chain);
            JobRun run;
            for (int k = 0; k < 24; ++k) {
                const float *c = corners[k % 5];
                FilterState f[2];
                for (int w = 0; w < 2; ++w) {
                    filter_reset(&f[w]);
                    const float ladder[FILTER_PARAM_COUNT] = {6.0f, c[0], c[1]};
                    const float svf[FILTER_PARAM_COUNT] = {1.0f, c[0], c[1]};
                    filter_set(&f[w], ladder, &TEST_RATE);
                    filter_set(&f[w], svf, &TEST_RATE);
                }
                f[0].mode = k < 12 ? 1 + k % 5 : 6 + k % 2;
                f[1].mode = k < 12 ? 6 + k % 2 : k % 6;
                run.add(chain, f[0], f[1], k % 2 ? 0.0f : 1.0f, 1.0f);
            }
            run.check(4, N, hard_input);
            if (HasFatalFailure()) return;
        }
    }
}

// A voice whose oscillators, filters and distortion all work; `variant` changes its sound.
VoiceState make_voice(int variant, int routing, int mode1, int mode2) {
    const int w = variant % 4; // settings repeat every four voices; the notes differ
    VoiceState v{};
    voice_reset(&v, 0, 0);
    float p[VOICE_PARAM_COUNT] = {};
    p[0] = 20.0f + 30.0f * w; // pan
    p[1] = 64.0f;
    p[2] = 1.0f; // saw
    p[4] = 40.0f + 10.0f * w;
    p[5] = 64.0f;
    p[6] = 64.0f;
    p[7] = 100.0f;
    p[8] = 2.0f; // pulse
    p[10] = 64.0f;
    p[11] = 64.0f;
    p[12] = 70.0f;
    p[13] = 90.0f;
    p[14] = 3.0f; // sine
    p[16] = 64.0f;
    p[17] = 64.0f;
    p[19] = 80.0f;
    p[20] = static_cast<float>(mode1);
    p[21] = 60.0f + 10.0f * w;
    p[22] = 50.0f + 20.0f * w;
    p[23] = static_cast<float>(mode2);
    p[24] = 90.0f - 5.0f * w;
    p[25] = 30.0f;
    p[26] = static_cast<float>(routing);
    p[27] = 50.0f + 10.0f * w;
    p[28] = 1.0f; // overdrive
    p[29] = 40.0f;
    p[30] = 100.0f;
    p[31] = 64.0f;
    p[34] = 127.0f;
    p[35] = 64.0f;
    p[37] = 127.0f;
    voice_set(&v, p, &TEST_RATE);
    voice_note_start(&v, 40 + 7 * variant, 100, &TEST_RATE);
    voice_tick(&v, &TEST_RATE);
    return v;
}

// Group rendering must equal voice_render on each voice in turn on every path: same channel samples
// (added in voice order) and same voice states, whether or not the voices' routings and filter kinds
// agree, for groups of one to nine voices.
TEST(VoiceGroup, MatchesVoiceByVoiceRendering) {
    constexpr int MAX = 9;
    struct Case {
        const char *what;
        int count;
        int routing[MAX], mode1[MAX], mode2[MAX];
    } cases[] = {
        {"serial, four lanes", 4, {1, 1, 1, 1}, {1, 1, 1, 1}, {6, 6, 6, 6}},
        {"parallel, three lanes", 3, {2, 2, 2}, {3, 3, 3}, {7, 7, 7}},
        {"single, two lanes", 2, {0, 0}, {6, 6}, {2, 4}},
        {"serial by any routing value", 4, {1, 5, -3, 1}, {2, 2, 2, 2}, {0, 0, 0, 0}},
        {"modes differ within a kind", 4, {1, 1, 1, 1}, {1, 3, 5, 2}, {6, 7, 6, 7}},
        {"kinds differ", 4, {1, 1, 1, 1}, {1, 6, 1, 1}, {6, 6, 0, 6}},
        {"routings differ", 3, {1, 2, 0}, {1, 1, 1}, {6, 6, 6}},
        {"one voice", 1, {2}, {4}, {5}},
        {"nine voices, mixed",
         9,
         {1, 1, 2, 0, 1, 1, 2, 1, 0},
         {6, 6, 1, 7, 6, 2, 5, 0, 6},
         {1, 3, 6, 0, 2, 6, 4, 0, 0}},
    };
    for (CpuPath path : supported_cpu_paths()) {
        ForcedCpuPath forced(path);
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << cpu_path_name(path) << ": " << c.what);
            VoiceState grouped[MAX], single[MAX];
            VoiceState *group[MAX];
            for (int l = 0; l < c.count; ++l) {
                grouped[l] = single[l] = make_voice(l, c.routing[l], c.mode1[l], c.mode2[l]);
                group[l] = &grouped[l];
            }
            static float buffers[MAX][N], seconds[MAX][N], mono[N], second[N];
            float *bp[MAX], *sp[MAX];
            for (int l = 0; l < MAX; ++l) {
                bp[l] = buffers[l];
                sp[l] = seconds[l];
            }
            std::vector<float> channel_grouped(2 * N), channel_single(2 * N);
            for (int frame = 0; frame < FRAMES; ++frame) {
                for (int i = 0; i < 2 * N; ++i) channel_grouped[i] = channel_single[i] = 0.01f * (i % 5);
                voice_render_group(group, c.count, N, bp, sp, channel_grouped.data(), nullptr, nullptr);
                for (int l = 0; l < c.count; ++l)
                    voice_render(&single[l], N, mono, second, channel_single.data(), nullptr, nullptr);
                ASSERT_TRUE(same_samples(channel_single.data(), channel_grouped.data(), 2 * N))
                    << "frame " << frame;
            }
            double energy = 0;
            for (float f : channel_single) energy += static_cast<double>(f) * f;
            EXPECT_GT(energy, 1.0);
            for (int l = 0; l < c.count; ++l)
                EXPECT_TRUE(same_bits(&grouped[l], &single[l], sizeof(VoiceState))) << "voice " << l;
        }
    }
}

} // namespace
