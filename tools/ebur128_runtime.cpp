// libebur128 loaded when first used, for the portable qmsong: Debian ships it only as a shared
// library, so the portable build links these definitions instead and finds libebur128.so.1 at run
// time. Without it `info --loudness` says the meter cannot be made; everything else works.
//
// Defines exactly the functions qmsong calls; a new call fails the portable link until it is added.
#include <dlfcn.h>
#include <ebur128.h>

namespace {

struct Ebur128Functions {
    bool loaded;
    ebur128_state *(*init)(unsigned int, unsigned long, int);
    void (*destroy)(ebur128_state **);
    int (*add_frames_float)(ebur128_state *, const float *, size_t);
    int (*loudness_global)(ebur128_state *, double *);
    int (*loudness_range)(ebur128_state *, double *);
    int (*true_peak)(ebur128_state *, unsigned int, double *);
    int (*sample_peak)(ebur128_state *, unsigned int, double *);
};

template <typename F>
bool resolve(void *library, const char *name, F *out) {
    *out = reinterpret_cast<F>(dlsym(library, name));
    return *out != nullptr;
}

const Ebur128Functions &ebur128() {
    static Ebur128Functions f = [] {
        Ebur128Functions r{};
        void *library = dlopen("libebur128.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!library) return r;
        r.loaded = resolve(library, "ebur128_init", &r.init) &&
                   resolve(library, "ebur128_destroy", &r.destroy) &&
                   resolve(library, "ebur128_add_frames_float", &r.add_frames_float) &&
                   resolve(library, "ebur128_loudness_global", &r.loudness_global) &&
                   resolve(library, "ebur128_loudness_range", &r.loudness_range) &&
                   resolve(library, "ebur128_true_peak", &r.true_peak) &&
                   resolve(library, "ebur128_sample_peak", &r.sample_peak);
        return r;
    }();
    return f;
}

} // namespace

extern "C" {

ebur128_state *ebur128_init(unsigned int channels, unsigned long samplerate, int mode) {
    return ebur128().loaded ? ebur128().init(channels, samplerate, mode) : nullptr;
}
void ebur128_destroy(ebur128_state **st) {
    if (ebur128().loaded) ebur128().destroy(st);
}
int ebur128_add_frames_float(ebur128_state *st, const float *src, size_t frames) {
    return ebur128().add_frames_float(st, src, frames);
}
int ebur128_loudness_global(ebur128_state *st, double *out) {
    return ebur128().loudness_global(st, out);
}
int ebur128_loudness_range(ebur128_state *st, double *out) {
    return ebur128().loudness_range(st, out);
}
int ebur128_true_peak(ebur128_state *st, unsigned int channel, double *out) {
    return ebur128().true_peak(st, channel, out);
}
int ebur128_sample_peak(ebur128_state *st, unsigned int channel, double *out) {
    return ebur128().sample_peak(st, channel, out);
}
}
