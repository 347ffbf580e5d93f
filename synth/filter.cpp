#include "synth/filter.h"

#include "synth/cpu_path.h"
#include "synth/filter_kernels.h"
#include "synth/numeric.h"

#include <array>
#include <immintrin.h>
#include <utility>

#define QM_LANES_BODY "synth/filter_lanes.h"
#include "synth/lanes_paths.h"

namespace {

using namespace filter_kernels;

constexpr float LADDER_P_SHAPE = 0.800000011920929f;
constexpr float LADDER_RES_SHAPE = 5.599999904632568f;

template <class Kernel>
void render_block(FilterState *f, const float *in, float *out, int n) {
    Kernel k(&f);
    const int stride = f->stride;
    for (int i = 0; i < n; i++) out[i * stride] = k.step(in[i * stride]);
    k.store(&f);
}

void render_off(const FilterState *f, const float *in, float *out, int n) {
    if (in == out) return;
    const int stride = f->stride;
    for (int k = 0; k < n; k++) out[k * stride] = in[k * stride];
}

// Two filters over one mono buffer in a single pass. Each filter's recursion is a long chain of
// dependent operations; stepping both per sample lets the processor overlap the two chains, where
// two block passes would run them one after the other.
template <class First, class Second>
void render_serial(FilterState *f1, FilterState *f2, float *buffer, int n) {
    First a(&f1);
    Second b(&f2);
    for (int i = 0; i < n; i++) buffer[i] = b.step(a.step(buffer[i]));
    a.store(&f1);
    b.store(&f2);
}

template <class First, class Second>
void render_parallel(FilterState *f1, FilterState *f2, float *buffer, float *second_out, int n) {
    First a(&f1);
    Second b(&f2);
    for (int i = 0; i < n; i++) {
        const float x = buffer[i];
        second_out[i] = b.step(x);
        buffer[i] = a.step(x);
    }
    a.store(&f1);
    b.store(&f2);
}

using SerialFn = void (*)(FilterState *, FilterState *, float *, int);
using ParallelFn = void (*)(FilterState *, FilterState *, float *, float *, int);

template <int... I>
constexpr std::array<SerialFn, 64> serial_table(std::integer_sequence<int, I...>) {
    return {&render_serial<typename KernelFor<I / 8>::type, typename KernelFor<I % 8>::type>...};
}
template <int... I>
constexpr std::array<ParallelFn, 64> parallel_table(std::integer_sequence<int, I...>) {
    return {&render_parallel<typename KernelFor<I / 8>::type, typename KernelFor<I % 8>::type>...};
}

// Indexed by 8 * (first mode & 7) + (second mode & 7).
constexpr std::array<SerialFn, 64> SERIAL_RENDERERS = serial_table(std::make_integer_sequence<int, 64>{});
constexpr std::array<ParallelFn, 64> PARALLEL_RENDERERS =
    parallel_table(std::make_integer_sequence<int, 64>{});

} // namespace

void filter_set(FilterState *f, const float *p, const SynthRate *rate) {
    f->mode = float_to_int32(p[FILTER_P_MODE]);
    const float freq = exp_curve10(p[FILTER_P_CUTOFF] * INV_128) * rate->rate_correction;
    // Mode 128 (reachable only by modulation; renders as Off) takes the state-variable branch too.
    if (f->mode < FILTER_LADDER_LOW || f->mode >= 128) {
        f->svfDamp = 1.0f - p[FILTER_P_RESONANCE] * INV_128;
        f->svfFreq = freq;
        return;
    }
    const float fc = freq * 0.5f * 0.5f;
    const float P = (1.0f - fc) * fc * LADDER_P_SHAPE + fc;
    f->ladderP = P;
    f->ladderK = -(2.0f * P - 1.0f);
    const float rest = 1.0f - fc;
    const float scale = 1.0f + 0.5f * rest * (fc + LADDER_RES_SHAPE * (rest * rest));
    f->ladderRes = 4.0f * (p[FILTER_P_RESONANCE] * INV_128) * scale;
}

void filter_render(FilterState *f, const float *input, float *output, int n) {
    switch (f->mode & 7) {
    case FILTER_LOW:
        render_block<SvfKernel<FILTER_LOW>>(f, input, output, n);
        break;
    case FILTER_BAND:
        render_block<SvfKernel<FILTER_BAND>>(f, input, output, n);
        break;
    case FILTER_HIGH:
        render_block<SvfKernel<FILTER_HIGH>>(f, input, output, n);
        break;
    case FILTER_NOTCH:
        render_block<SvfKernel<FILTER_NOTCH>>(f, input, output, n);
        break;
    case FILTER_ALL:
        render_block<SvfKernel<FILTER_ALL>>(f, input, output, n);
        break;
    case FILTER_LADDER_LOW:
        render_block<LadderKernel<false>>(f, input, output, n);
        break;
    case FILTER_LADDER_HIGH:
        render_block<LadderKernel<true>>(f, input, output, n);
        break;
    default:
        render_off(f, input, output, n);
        break;
    }
}

void filter_reset(FilterState *f) {
    f->svfLow = 0.0f;
    f->svfBand = 0.0f;
    f->ladderIn = 0.0f;
    f->ladderY1 = 0.0f;
    f->ladderY2 = 0.0f;
    f->ladderY3 = 0.0f;
    f->ladderY4 = 0.0f;
    f->stride = 1;
}

void filter_render_serial(FilterState *first, FilterState *second, float *buffer, int n) {
    if (first->stride != 1 || second->stride != 1) {
        filter_render(first, buffer, buffer, n);
        filter_render(second, buffer, buffer, n);
        return;
    }
    SERIAL_RENDERERS[8 * (first->mode & 7) + (second->mode & 7)](first, second, buffer, n);
}

void filter_render_parallel(FilterState *first, FilterState *second, float *buffer, float *second_out,
                            int n) {
    if (first->stride != 1 || second->stride != 1) {
        filter_render(second, buffer, second_out, n);
        filter_render(first, buffer, buffer, n);
        return;
    }
    PARALLEL_RENDERERS[8 * (first->mode & 7) + (second->mode & 7)](first, second, buffer, second_out, n);
}

namespace {

// The kinds that share a kernel; the mode inside a kind only selects the output.
constexpr int KIND_OFF = 0;
constexpr int KIND_SVF = 1;
constexpr int KIND_LADDER = 2;

int filter_kind(const FilterState *f) {
    const int mode = f->mode & 7;
    return mode == FILTER_OFF ? KIND_OFF : mode < FILTER_LADDER_LOW ? KIND_SVF : KIND_LADDER;
}

void render_job(const FilterJob *j, int n) {
    switch (j->chain) {
    case FILTER_CHAIN_SINGLE:
        filter_render(j->first, j->buffer, j->buffer, n);
        break;
    case FILTER_CHAIN_SERIAL:
        filter_render_serial(j->first, j->second, j->buffer, n);
        break;
    default: {
        float second[FRAME_CAPACITY];
        filter_render_parallel(j->first, j->second, j->buffer, second, n);
        const float g1 = j->gain1;
        const float g2 = j->gain2;
        for (int i = 0; i < n; ++i) j->buffer[i] = j->buffer[i] * g1 + second[i] * g2;
        break;
    }
    }
}

// Buckets: parallel or not, then the two filters' kinds (a single chain is serial with Off second).
constexpr int BUCKETS = 2 * 3 * 3;

int bucket_of(const FilterJob *j) {
    const bool parallel = j->chain == FILTER_CHAIN_PARALLEL;
    const int second = j->chain == FILTER_CHAIN_SINGLE ? KIND_OFF : filter_kind(j->second);
    return 9 * (parallel ? 1 : 0) + 3 * filter_kind(j->first) + second;
}

} // namespace

void filter_render_jobs(const FilterJob *jobs, int count, int n) {
    if (cpu_path_current() == CPU_PATH_SCALAR) {
        for (int k = 0; k < count; ++k) render_job(&jobs[k], n);
        return;
    }
    // Jobs sorted by bucket, each bucket in the given order (a counting sort).
    int start[BUCKETS + 1] = {};
    int bucket[FILTER_JOB_CAPACITY];
    for (int k = 0; k < count; ++k) {
        const FilterJob *j = &jobs[k];
        const bool strided =
            j->first->stride != 1 || (j->chain != FILTER_CHAIN_SINGLE && j->second->stride != 1);
        bucket[k] = strided ? -1 : bucket_of(j);
        if (strided)
            render_job(j, n);
        else
            ++start[bucket[k] + 1];
    }
    for (int b = 0; b < BUCKETS; ++b) start[b + 1] += start[b];
    const FilterJob *sorted[FILTER_JOB_CAPACITY];
    int fill[BUCKETS];
    for (int b = 0; b < BUCKETS; ++b) fill[b] = start[b];
    for (int k = 0; k < count; ++k)
        if (bucket[k] >= 0) sorted[fill[bucket[k]]++] = &jobs[k];
    // The buckets with work (serial Off, Off in place changes nothing), and their jobs.
    int busy[BUCKETS], busy_start[BUCKETS + 1];
    int buckets = 0;
    busy_start[0] = start[1];
    for (int b = 1; b < BUCKETS; ++b) {
        if (start[b + 1] == start[b]) continue;
        busy[buckets++] = b;
        busy_start[buckets] = start[b + 1];
    }
    if (buckets == 0) return;
    const int first = busy_start[0];
    const int size = busy_start[buckets] - first;
    if (size == 1) { // alone, one lane of a group would cost the whole group
        render_job(sorted[first], n);
    } else if (buckets == 1) {
        const int b = busy[0];
        (void)QM_LANES(filter_bucket_lanes, sorted + first, size, n, b >= 9, (b % 9) / 3, b % 3);
    } else {
        // Small buckets side by side, so that their serial chains overlap; a one-job bucket takes a
        // group of its own, which costs no more than its scalar renderer and runs beside the others.
        (void)QM_LANES(filter_mixed_lanes, sorted, busy_start, busy, buckets, n);
    }
}
