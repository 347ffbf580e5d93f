#include "synth/filter.h"

#include "synth/filter_kernels.h"
#include "synth/numeric.h"

#include <array>
#include <utility>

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

template <class First, class Second>
void render_serial_quad(FilterState *const *f1, FilterState *const *f2, float *const *buffers, int n) {
    First a(f1);
    Second b(f2);
    float *const b0 = buffers[0], *const b1 = buffers[1], *const b2 = buffers[2], *const b3 = buffers[3];
    for (int i = 0; i < n; i++) {
        const Quad y = b.step(a.step(Quad{b0[i], b1[i], b2[i], b3[i]}));
        b0[i] = y[0];
        b1[i] = y[1];
        b2[i] = y[2];
        b3[i] = y[3];
    }
    a.store(f1);
    b.store(f2);
}

template <class First, class Second>
void render_parallel_quad(FilterState *const *f1, FilterState *const *f2, float *const *buffers,
                          float *const *second_out, int n) {
    First a(f1);
    Second b(f2);
    float *const b0 = buffers[0], *const b1 = buffers[1], *const b2 = buffers[2], *const b3 = buffers[3];
    float *const s0 = second_out[0], *const s1 = second_out[1], *const s2 = second_out[2],
                 *const s3 = second_out[3];
    for (int i = 0; i < n; i++) {
        const Quad x{b0[i], b1[i], b2[i], b3[i]};
        const Quad y2 = b.step(x);
        const Quad y1 = a.step(x);
        s0[i] = y2[0];
        s1[i] = y2[1];
        s2[i] = y2[2];
        s3[i] = y2[3];
        b0[i] = y1[0];
        b1[i] = y1[1];
        b2[i] = y1[2];
        b3[i] = y1[3];
    }
    a.store(f1);
    b.store(f2);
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

using SerialQuadFn = void (*)(FilterState *const *, FilterState *const *, float *const *, int);
using ParallelQuadFn = void (*)(FilterState *const *, FilterState *const *, float *const *, float *const *,
                                int);

template <int... I>
constexpr std::array<SerialQuadFn, 64> serial_quad_table(std::integer_sequence<int, I...>) {
    return {
        &render_serial_quad<typename KernelFor<I / 8, Quad>::type, typename KernelFor<I % 8, Quad>::type>...};
}
template <int... I>
constexpr std::array<ParallelQuadFn, 64> parallel_quad_table(std::integer_sequence<int, I...>) {
    return {&render_parallel_quad<typename KernelFor<I / 8, Quad>::type,
                                  typename KernelFor<I % 8, Quad>::type>...};
}

// Indexed by 8 * (first mode & 7) + (second mode & 7).
constexpr std::array<SerialFn, 64> SERIAL_RENDERERS = serial_table(std::make_integer_sequence<int, 64>{});
constexpr std::array<ParallelFn, 64> PARALLEL_RENDERERS =
    parallel_table(std::make_integer_sequence<int, 64>{});

constexpr std::array<SerialQuadFn, 64> SERIAL_QUAD_RENDERERS =
    serial_quad_table(std::make_integer_sequence<int, 64>{});
constexpr std::array<ParallelQuadFn, 64> PARALLEL_QUAD_RENDERERS =
    parallel_quad_table(std::make_integer_sequence<int, 64>{});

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

bool filter_quad_compatible(const FilterState *a, const FilterState *b) {
    return (a->mode & 7) == (b->mode & 7) && a->stride == 1 && b->stride == 1;
}

void filter_render_quad(FilterState *const filters[FILTER_LANES], float *const buffers[FILTER_LANES], int n) {
    // A pair whose second filter is Off is exactly the single filter; Off never reads its state.
    SERIAL_QUAD_RENDERERS[8 * (filters[0]->mode & 7)](filters, filters, buffers, n);
}

void filter_render_serial_quad(FilterState *const first[FILTER_LANES],
                               FilterState *const second[FILTER_LANES], float *const buffers[FILTER_LANES],
                               int n) {
    SERIAL_QUAD_RENDERERS[8 * (first[0]->mode & 7) + (second[0]->mode & 7)](first, second, buffers, n);
}

void filter_render_parallel_quad(FilterState *const first[FILTER_LANES],
                                 FilterState *const second[FILTER_LANES], float *const buffers[FILTER_LANES],
                                 float *const second_out[FILTER_LANES], int n) {
    PARALLEL_QUAD_RENDERERS[8 * (first[0]->mode & 7) + (second[0]->mode & 7)](first, second, buffers,
                                                                              second_out, n);
}
