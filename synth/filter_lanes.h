// The voice filters' vector loops: one filter job per lane, LANES jobs to a lane group, and up to
// FILTER_INTERLEAVE groups stepped in one loop, so that their long per-sample recursions overlap in
// the processor instead of running one after the other. Every lane runs exactly the operations of
// filter_kernels.h's scalar kernels in the same order; a lane's mode only selects which of the kind's
// outputs it keeps. Included by filter.cpp once per path through synth/lanes_paths.h.

// Lane groups per loop: eight cover all 64 voices on AVX2 in one loop; the states no longer fit the
// registers by then, but the spills ride beside the serial chains (measured faster than four).
constexpr int FILTER_INTERLEAVE = 8;
// Samples turned from per-job rows into lanes at a time: the groups' blocks stay in the L1 cache.
constexpr int FILTER_BLOCK = 64;

[[gnu::always_inline]] inline VF gather_field(FilterState *const *f, float FilterState::*m) {
    VF v = {};
    for (int l = 0; l < LANES; ++l) v[l] = f[l]->*m;
    return v;
}
[[gnu::always_inline]] inline void scatter_field(FilterState *const *f, int real, float FilterState::*m,
                                                 VF v) {
    for (int l = 0; l < real; ++l) f[l]->*m = v[l];
}
// Lanes whose rendered mode (the low three bits) is one of `modes` (a bit per mode).
[[gnu::always_inline]] inline VI mode_lanes(FilterState *const *f, unsigned modes) {
    VI m = {};
    for (int l = 0; l < LANES; ++l) m[l] = (modes >> (f[l]->mode & 7)) & 1 ? -1 : 0;
    return m;
}

// Whether every lane of a comparison result is true (one mask test, no inversion of the mask).
[[gnu::always_inline]] inline bool every_lane(VI m) {
#if LANES == 8
    return _mm256_movemask_ps(reinterpret_cast<__m256>(m)) == 0xFF;
#else
    return _mm_movemask_ps(reinterpret_cast<__m128>(m)) == 0xF;
#endif
}

// x + (-0) is x for every x, so a lane's unused outputs join its sum as -0: `keep` holds all ones in
// the lanes that use the output, `none` the sign bit in the others (two logic operations, where a
// variable blend costs more on some processors).
[[gnu::always_inline]] inline VF keep_or_negative_zero(VF v, VU keep, VU none) {
    return reinterpret_cast<VF>((reinterpret_cast<VU>(v) & keep) | none);
}
[[gnu::always_inline]] inline void output_mask(FilterState *const *f, unsigned modes, VU &keep, VU &none) {
    keep = reinterpret_cast<VU>(mode_lanes(f, modes));
    none = ~keep & 0x80000000u;
}

// The five state-variable outputs in one kernel: each lane sums (high + band) + low with the terms its
// mode leaves out replaced by -0, which is bit for bit the scalar output of its mode.
struct SvfLanes {
    VF freq, damp, low, band;
    VU use_high, use_band, use_low, no_high, no_band, no_low;
    // The mode of every lane, or -1 where modes differ. With one mode the -0 terms drop out of the
    // sum unchanged, so the mode's own output is taken directly (the usual case: a bucket's voices
    // mostly play one patch).
    int mode;
    void load(FilterState *const *f) {
        freq = gather_field(f, &FilterState::svfFreq);
        damp = gather_field(f, &FilterState::svfDamp);
        low = gather_field(f, &FilterState::svfLow);
        band = gather_field(f, &FilterState::svfBand);
        mode = f[0]->mode & 7;
        for (int l = 1; l < LANES; ++l)
            if ((f[l]->mode & 7) != mode) mode = -1;
        if (mode >= 0) { // the masks go unused
            use_high = use_band = use_low = no_high = no_band = no_low = VU{};
            return;
        }
        output_mask(f, 1u << FILTER_HIGH | 1u << FILTER_NOTCH | 1u << FILTER_ALL, use_high, no_high);
        output_mask(f, 1u << FILTER_BAND | 1u << FILTER_ALL, use_band, no_band);
        output_mask(f, 1u << FILTER_LOW | 1u << FILTER_NOTCH | 1u << FILTER_ALL, use_low, no_low);
    }
    [[gnu::always_inline]] VF step(VF in) {
        const float g = ANTI_DENORMAL;
        const VF x = in + g;
        low = low + (band * freq - g); // only the first pass subtracts g
        VF high = x - band * damp - low;
        band = band + high * freq;
        low = low + band * freq;
        high = x - band * damp - low;
        band = band + high * freq;
        // Low-pass first, on its own: the usual mode takes one predicted branch instead of the table.
        if (mode == FILTER_LOW) return low;
        switch (mode) {
        case FILTER_BAND:
            return band;
        case FILTER_HIGH:
            return high;
        case FILTER_NOTCH:
            return high + low;
        case FILTER_ALL:
            return (high + band) + low;
        default:
            return (keep_or_negative_zero(high, use_high, no_high) +
                    keep_or_negative_zero(band, use_band, no_band)) +
                   keep_or_negative_zero(low, use_low, no_low);
        }
    }
    void store(FilterState *const *f, int real) const {
        scatter_field(f, real, &FilterState::svfLow, low);
        scatter_field(f, real, &FilterState::svfBand, band);
    }
    // A block of a parallel route is stepped again when its ladder diverged, this filter with it.
    static constexpr bool REPLAYS_BLOCKS = false;
    VF saved_low, saved_band;
    void block_begin() {
        saved_low = low;
        saved_band = band;
    }
    [[gnu::always_inline]] VF block_step(VF in) { return step(in); }
    bool block_kept() const { return true; }
    void block_restore() {
        low = saved_low;
        band = saved_band;
    }
};

// Two ladder passes per sample with the input held; high-pass lanes give the input minus the low-pass.
struct LadderLanes {
    VF P, K, R, last, y1, y2, y3, y4;
    VI high_pass;
    bool any_high; // most groups are all low-pass and skip the selection
    void load(FilterState *const *f) {
        P = gather_field(f, &FilterState::ladderP);
        K = gather_field(f, &FilterState::ladderK);
        R = gather_field(f, &FilterState::ladderRes);
        last = gather_field(f, &FilterState::ladderIn);
        y1 = gather_field(f, &FilterState::ladderY1);
        y2 = gather_field(f, &FilterState::ladderY2);
        y3 = gather_field(f, &FilterState::ladderY3);
        y4 = gather_field(f, &FilterState::ladderY4);
        high_pass = mode_lanes(f, 1u << FILTER_LADDER_HIGH);
        any_high = any_lane(high_pass);
    }
    // One pass from the states y1..y4 (updated in place) after the input `prev`, without the guard;
    // sq is the last stage's square before its cubic.
    [[gnu::always_inline]] void pass(VF xg, VF prev, VF &s1, VF &s2, VF &s3, VF &s4, VF &sq) const {
        const float g = ANTI_DENORMAL;
        const VF x0 = xg - R * s4;
        const VF n1 = P * (x0 + prev) + K * s1;
        const VF n2 = P * (n1 + s1) + K * s2;
        const VF n3 = P * (n2 + s2) + K * s3;
        VF n4 = P * (n3 + s3) + K * s4;
        sq = n4 * n4;
        n4 = n4 - sq * n4 * filter_kernels::ONE_SIXTH;
        s1 = n1;
        s2 = n2;
        s3 = n3;
        s4 = n4 - g;
    }
    [[gnu::always_inline]] static VI within_limit(VF y4) {
        return reinterpret_cast<VF>(reinterpret_cast<VU>(y4) & 0x7FFFFFFFu) <= FILTER_LADDER_LIMIT;
    }
    [[gnu::always_inline]] VF step(VF x) {
        // Both passes add the same x + g.
        const VF xg = x + ANTI_DENORMAL;
        VF s1 = y1, s2 = y2, s3 = y3, s4 = y4, sq;
        pass(xg, last, s1, s2, s3, s4, sq);
        const VI first_kept = within_limit(s4);
        pass(xg, x, s1, s2, s3, s4, sq);
        // The scalar kernel's divergence guard after each pass, tested once for both: while no lane
        // needs it, the guard changes nothing. Otherwise the sample is stepped again from the states
        // before it, with the guard after each pass, as the scalar kernel does.
        if (__builtin_expect(!every_lane(first_kept & within_limit(s4)), 0)) return step_guarded(x);
        last = x;
        y1 = s1;
        y2 = s2;
        y3 = s3;
        y4 = s4;
        if (any_high) return high_pass ? x - y4 : y4;
        return y4;
    }
    [[gnu::noinline, gnu::cold]] VF step_guarded(VF x) {
        const VF xg = x + ANTI_DENORMAL;
        for (int p = 0; p < 2; p++) {
            VF sq;
            pass(xg, last, y1, y2, y3, y4, sq);
            last = x;
            const VI keep = within_limit(y4); // such lanes restart from rest
            const VF zero{};
            last = keep ? last : zero;
            y1 = keep ? y1 : zero;
            y2 = keep ? y2 : zero;
            y3 = keep ? y3 : zero;
            y4 = keep ? y4 : zero;
        }
        return any_high ? (high_pass ? x - y4 : y4) : y4;
    }
    void store(FilterState *const *f, int real) const {
        scatter_field(f, real, &FilterState::ladderIn, last);
        scatter_field(f, real, &FilterState::ladderY1, y1);
        scatter_field(f, real, &FilterState::ladderY2, y2);
        scatter_field(f, real, &FilterState::ladderY3, y3);
        scatter_field(f, real, &FilterState::ladderY4, y4);
    }

    // A block of samples stepped without the divergence guard, which is a tenth of the step's work:
    // while every pass keeps the last stage's square at or below 16, |y4| stays below 6.7
    // (4 - 64 / 6 at the edge) and the guard cannot fire. peak holds the block's largest square.
    // A NaN square leaves peak as it is (max gives its second operand then), but a NaN anywhere in
    // the chain stays in y4 to the end of the block, where block_kept finds it. A block that fails
    // is stepped again from the saved states with the guard (block_restore, then step).
    static constexpr bool REPLAYS_BLOCKS = true;
    VF peak, saved_last, saved_y1, saved_y2, saved_y3, saved_y4;
    void block_begin() {
        peak = VF{};
        saved_last = last;
        saved_y1 = y1;
        saved_y2 = y2;
        saved_y3 = y3;
        saved_y4 = y4;
    }
    [[gnu::always_inline]] static VF max_or_second(VF a, VF b) {
#if LANES == 8
        return reinterpret_cast<VF>(_mm256_max_ps(reinterpret_cast<__m256>(a), reinterpret_cast<__m256>(b)));
#else
        return reinterpret_cast<VF>(_mm_max_ps(reinterpret_cast<__m128>(a), reinterpret_cast<__m128>(b)));
#endif
    }
    [[gnu::always_inline]] VF block_step(VF x) {
        const VF xg = x + ANTI_DENORMAL;
        VF sq;
        pass(xg, last, y1, y2, y3, y4, sq);
        peak = max_or_second(sq, peak);
        pass(xg, x, y1, y2, y3, y4, sq);
        peak = max_or_second(sq, peak);
        last = x;
        if (any_high) return high_pass ? x - y4 : y4;
        return y4;
    }
    bool block_kept() const {
        return !any_lane((peak > 16.0f) | (y4 != y4));
    }
    void block_restore() {
        last = saved_last;
        y1 = saved_y1;
        y2 = saved_y2;
        y3 = saved_y3;
        y4 = saved_y4;
    }
};

// Mode Off: the sample passes unchanged and no state is read or written.
struct OffLanes {
    void load(FilterState *const *) {}
    [[gnu::always_inline]] VF step(VF x) const { return x; }
    void store(FilterState *const *, int) const {}
    static constexpr bool REPLAYS_BLOCKS = false;
    void block_begin() {}
    [[gnu::always_inline]] VF block_step(VF x) const { return x; }
    bool block_kept() const { return true; }
    void block_restore() {}
};

// The G groups' kernels k over a block of m samples, from `in` to `out`, which may be the same buffer
// unless the kernel replays blocks: a ladder block that its kernel cannot keep is stepped again, with
// the guard, from its input.
template <class K, int G>
[[gnu::always_inline]] inline void sweep_block(K *k, VF (*in)[FILTER_BLOCK], VF (*out)[FILTER_BLOCK], int m) {
    if constexpr (K::REPLAYS_BLOCKS)
        for (int g = 0; g < G; ++g) k[g].block_begin();
    for (int s = 0; s < m; ++s)
        for (int g = 0; g < G; ++g) out[g][s] = k[g].block_step(in[g][s]);
    if constexpr (K::REPLAYS_BLOCKS)
        for (int g = 0; g < G; ++g)
            if (__builtin_expect(!k[g].block_kept(), 0)) {
                k[g].block_restore();
                for (int s = 0; s < m; ++s) out[g][s] = k[g].step(in[g][s]);
            }
}

// One loop over G lane groups of jobs[0..count), count > (G - 1) * LANES. A group's unused lanes repeat
// its first job's filters and input, so they carry ordinary values, and are never written back.
template <class A, class B, bool Parallel, int G>
void render_lane_groups(const FilterJob *const *jobs, int count, int n) {
    FilterState *f1[G][LANES], *f2[G][LANES];
    const float *in[G][LANES];
    float *out[G][LANES];
    int real[G];
    VF gain1[G], gain2[G];
    A a[G];
    B b[G];
    for (int g = 0; g < G; ++g) {
        const int left = count - g * LANES;
        real[g] = left < LANES ? left : LANES;
        for (int l = 0; l < LANES; ++l) {
            const FilterJob *j = jobs[g * LANES + (l < real[g] ? l : 0)];
            f1[g][l] = j->first;
            f2[g][l] = j->second;
            in[g][l] = j->buffer;
            out[g][l] = j->buffer;
            gain1[g][l] = j->gain1;
            gain2[g][l] = j->gain2;
        }
        a[g].load(f1[g]);
        b[g].load(f2[g]);
    }
    // Two block buffers: a kernel that may step a block again reads one and writes the other.
    VF x[G][FILTER_BLOCK], y[G][FILTER_BLOCK];
    for (int from = 0; from < n; from += FILTER_BLOCK) {
        const int m = n - from < FILTER_BLOCK ? n - from : FILTER_BLOCK;
        for (int g = 0; g < G; ++g) rows_to_lanes(in[g], from, m, x[g]);
        VF(*result)[FILTER_BLOCK] = x;
        if constexpr (Parallel) {
            constexpr bool replays = A::REPLAYS_BLOCKS || B::REPLAYS_BLOCKS;
            if constexpr (replays) {
                for (int g = 0; g < G; ++g) {
                    a[g].block_begin();
                    b[g].block_begin();
                }
                result = y;
            }
            for (int s = 0; s < m; ++s)
                for (int g = 0; g < G; ++g) {
                    const VF v = x[g][s];
                    const VF second = b[g].block_step(v);
                    result[g][s] = a[g].block_step(v) * gain1[g] + second * gain2[g]; // the routing's balance
                }
            if constexpr (replays)
                for (int g = 0; g < G; ++g)
                    if (__builtin_expect(!(a[g].block_kept() && b[g].block_kept()), 0)) {
                        a[g].block_restore();
                        b[g].block_restore();
                        for (int s = 0; s < m; ++s) {
                            const VF v = x[g][s];
                            const VF second = b[g].step(v);
                            y[g][s] = a[g].step(v) * gain1[g] + second * gain2[g];
                        }
                    }
        } else {
            // The first filters over the whole block, then the second ones: each sweep waits only on
            // its own filters' chains, so more groups' chains are under way at once.
            VF(*first_out)[FILTER_BLOCK] = A::REPLAYS_BLOCKS ? y : x;
            sweep_block<A, G>(a, x, first_out, m);
            result = B::REPLAYS_BLOCKS ? (first_out == x ? y : x) : first_out;
            sweep_block<B, G>(b, first_out, result, m);
        }
        for (int g = 0; g < G; ++g) lanes_to_rows(result[g], from, m, out[g], real[g]);
    }
    for (int g = 0; g < G; ++g) {
        a[g].store(f1[g], real[g]);
        b[g].store(f2[g], real[g]);
    }
}

// render_lane_groups for g groups, 1 <= g <= G.
template <class A, class B, bool Parallel, int G>
void render_groups_of(int g, const FilterJob *const *jobs, int count, int n) {
    if constexpr (G > 1)
        if (g < G) return render_groups_of<A, B, Parallel, G - 1>(g, jobs, count, n);
    render_lane_groups<A, B, Parallel, G>(jobs, count, n);
}

template <class A, class B, bool Parallel>
void render_lane_bucket(const FilterJob *const *jobs, int count, int n) {
    while (count > 0) {
        const int groups = (count + LANES - 1) / LANES;
        const int g = groups < FILTER_INTERLEAVE ? groups : FILTER_INTERLEAVE;
        const int taken = count < g * LANES ? count : g * LANES;
        render_groups_of<A, B, Parallel, FILTER_INTERLEAVE>(g, jobs, taken, n);
        jobs += taken;
        count -= taken;
    }
}

using LaneBucketFn = void (*)(const FilterJob *const *, int, int);

template <bool Parallel>
constexpr LaneBucketFn lane_bucket_fn(int first_kind, int second_kind) {
    using Off = OffLanes;
    using Svf = SvfLanes;
    using Ladder = LadderLanes;
    switch (3 * first_kind + second_kind) {
    case 0:
        return &render_lane_bucket<Off, Off, Parallel>;
    case 1:
        return &render_lane_bucket<Off, Svf, Parallel>;
    case 2:
        return &render_lane_bucket<Off, Ladder, Parallel>;
    case 3:
        return &render_lane_bucket<Svf, Off, Parallel>;
    case 4:
        return &render_lane_bucket<Svf, Svf, Parallel>;
    case 5:
        return &render_lane_bucket<Svf, Ladder, Parallel>;
    case 6:
        return &render_lane_bucket<Ladder, Off, Parallel>;
    case 7:
        return &render_lane_bucket<Ladder, Svf, Parallel>;
    default:
        return &render_lane_bucket<Ladder, Ladder, Parallel>;
    }
}

// Renders count jobs whose chains and filter kinds all agree (one bucket of filter_render_jobs) and
// returns count. Single chains run as serial ones whose second filter is Off.
int filter_bucket_lanes(const FilterJob *const *jobs, int count, int n, bool parallel, int first_kind,
                        int second_kind) {
    (parallel ? lane_bucket_fn<true>(first_kind, second_kind)
              : lane_bucket_fn<false>(first_kind, second_kind))(jobs, count, n);
    return count;
}

// Lane groups of different buckets in one loop. A call has typically a few small buckets (a ladder on
// one to three voices, a state-variable filter on a few, a parallel pair on a dozen); rendered one
// after another, each waits out its own serial chain, the ladder's longest of all. Stepped side by
// side, one sample of every group at a time, the chains overlap and the loop takes about as long as
// the longest one. Each group's kernels live in memory between its steps and are stepped through a
// function of its bucket's kinds and chain.

// Lane groups per loop and samples turned into lanes at a time: the groups' blocks and kernels stay
// within the L1 cache.
constexpr int FILTER_MIX_GROUPS = 16;
constexpr int FILTER_MIX_BLOCK = LANES;

union KernelBox {
    OffLanes off;
    SvfLanes svf;
    LadderLanes ladder;
};
// Assignment to a member makes it the box's kernel.
inline void put_kernel(KernelBox &box, const OffLanes &k) {
    box.off = k;
}
inline void put_kernel(KernelBox &box, const SvfLanes &k) {
    box.svf = k;
}
inline void put_kernel(KernelBox &box, const LadderLanes &k) {
    box.ladder = k;
}
// The box's kernel of type K, stepped in place (a copy of a whole kernel would cost more than its step).
[[gnu::always_inline]] inline OffLanes &kernel_of(KernelBox &box, const OffLanes *) {
    return box.off;
}
[[gnu::always_inline]] inline SvfLanes &kernel_of(KernelBox &box, const SvfLanes *) {
    return box.svf;
}
[[gnu::always_inline]] inline LadderLanes &kernel_of(KernelBox &box, const LadderLanes *) {
    return box.ladder;
}

struct MixedGroup {
    KernelBox a, b;
    VF gain1, gain2;
    FilterState *f1[LANES], *f2[LANES];
    float *rows[LANES];
    int real;                          // lanes holding jobs; the others repeat the first one
    void (*step)(MixedGroup *, VF *x); // one sample x, in place
    void (*store)(MixedGroup *g);      // the states back to the real lanes' filters
};

template <class A, class B, bool Parallel>
void mixed_step(MixedGroup *g, VF *x) {
    A &a = kernel_of(g->a, static_cast<const A *>(nullptr));
    B &b = kernel_of(g->b, static_cast<const B *>(nullptr));
    const VF v = *x;
    if constexpr (Parallel) {
        const VF second = b.step(v);
        *x = a.step(v) * g->gain1 + second * g->gain2; // the routing's balance
    } else {
        *x = b.step(a.step(v));
    }
}

template <class A, class B>
void mixed_store(MixedGroup *g) {
    kernel_of(g->a, static_cast<const A *>(nullptr)).store(g->f1, g->real);
    kernel_of(g->b, static_cast<const B *>(nullptr)).store(g->f2, g->real);
}

template <class A, class B, bool Parallel>
void mixed_load(MixedGroup *g) {
    A a;
    B b;
    a.load(g->f1);
    b.load(g->f2);
    put_kernel(g->a, a);
    put_kernel(g->b, b);
    g->step = &mixed_step<A, B, Parallel>;
    g->store = &mixed_store<A, B>;
}

template <bool Parallel>
void mixed_load_kinds(MixedGroup *g, int first_kind, int second_kind) {
    switch (3 * first_kind + second_kind) {
    case 0:
        return mixed_load<OffLanes, OffLanes, Parallel>(g);
    case 1:
        return mixed_load<OffLanes, SvfLanes, Parallel>(g);
    case 2:
        return mixed_load<OffLanes, LadderLanes, Parallel>(g);
    case 3:
        return mixed_load<SvfLanes, OffLanes, Parallel>(g);
    case 4:
        return mixed_load<SvfLanes, SvfLanes, Parallel>(g);
    case 5:
        return mixed_load<SvfLanes, LadderLanes, Parallel>(g);
    case 6:
        return mixed_load<LadderLanes, OffLanes, Parallel>(g);
    case 7:
        return mixed_load<LadderLanes, SvfLanes, Parallel>(g);
    default:
        return mixed_load<LadderLanes, LadderLanes, Parallel>(g);
    }
}

void render_mixed_groups(MixedGroup *groups, int count, int n) {
    VF x[FILTER_MIX_GROUPS][FILTER_MIX_BLOCK];
    for (int from = 0; from < n; from += FILTER_MIX_BLOCK) {
        const int m = n - from < FILTER_MIX_BLOCK ? n - from : FILTER_MIX_BLOCK;
        for (int g = 0; g < count; ++g) rows_to_lanes(groups[g].rows, from, m, x[g]);
        for (int s = 0; s < m; ++s)
            for (int g = 0; g < count; ++g) groups[g].step(&groups[g], &x[g][s]);
        for (int g = 0; g < count; ++g) lanes_to_rows(x[g], from, m, groups[g].rows, groups[g].real);
    }
    for (int g = 0; g < count; ++g) groups[g].store(&groups[g]);
}

// Renders the jobs of several buckets of filter_render_jobs in shared loops and returns 1: bucket k
// holds jobs[start[k]..start[k + 1]), all with the chain and kinds of bucket[k] (parallel or not,
// first kind, second kind).
int filter_mixed_lanes(const FilterJob *const *jobs, const int *start, const int *bucket, int buckets,
                       int n) {
    MixedGroup groups[FILTER_MIX_GROUPS];
    int used = 0;
    for (int k = 0; k < buckets; ++k) {
        const bool parallel = bucket[k] >= 9;
        const int first_kind = (bucket[k] % 9) / 3;
        const int second_kind = bucket[k] % 3;
        for (int at = start[k]; at < start[k + 1]; at += LANES) {
            MixedGroup *g = &groups[used];
            const int left = start[k + 1] - at;
            g->real = left < LANES ? left : LANES;
            g->gain1 = VF{};
            g->gain2 = VF{};
            for (int l = 0; l < LANES; ++l) {
                const FilterJob *j = jobs[at + (l < g->real ? l : 0)];
                g->f1[l] = j->first;
                g->f2[l] = j->second;
                g->rows[l] = j->buffer;
                g->gain1[l] = j->gain1;
                g->gain2[l] = j->gain2;
            }
            if (parallel)
                mixed_load_kinds<true>(g, first_kind, second_kind);
            else
                mixed_load_kinds<false>(g, first_kind, second_kind);
            if (++used == FILTER_MIX_GROUPS) {
                render_mixed_groups(groups, used, n);
                used = 0;
            }
        }
    }
    if (used > 0) render_mixed_groups(groups, used, n);
    return 1;
}
