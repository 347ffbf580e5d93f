// libsndfile loaded when first used, for the portable qmsong: Debian ships libsndfile only as a
// shared library, so the portable build links these definitions instead and finds the system's
// libsndfile.so.1 at run time (PulseAudio and PipeWire clients bring it to nearly every desktop).
// Without it, opening an audio file fails with a message that says so; `info` and --version work.
//
// Defines exactly the functions qmsong calls; a new call fails the portable link until it is added.
#include <dlfcn.h>
#include <sndfile.h>

namespace {

constexpr const char *LIBRARY = "libsndfile.so.1";

struct SndfileFunctions {
    bool loaded;
    SNDFILE *(*open)(const char *, int, SF_INFO *);
    SNDFILE *(*open_virtual)(SF_VIRTUAL_IO *, int, SF_INFO *, void *);
    const char *(*strerror)(SNDFILE *);
    int (*command)(SNDFILE *, int, void *, int);
    sf_count_t (*writef_short)(SNDFILE *, const short *, sf_count_t);
    sf_count_t (*writef_float)(SNDFILE *, const float *, sf_count_t);
    int (*close)(SNDFILE *);
};

template <typename F>
bool resolve(void *library, const char *name, F *out) {
    *out = reinterpret_cast<F>(dlsym(library, name));
    return *out != nullptr;
}

const SndfileFunctions &sndfile() {
    static SndfileFunctions f = [] {
        SndfileFunctions r{};
        void *library = dlopen(LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!library) return r;
        r.loaded =
            resolve(library, "sf_open", &r.open) && resolve(library, "sf_open_virtual", &r.open_virtual) &&
            resolve(library, "sf_strerror", &r.strerror) && resolve(library, "sf_command", &r.command) &&
            resolve(library, "sf_writef_short", &r.writef_short) &&
            resolve(library, "sf_writef_float", &r.writef_float) && resolve(library, "sf_close", &r.close);
        return r;
    }();
    return f;
}

} // namespace

SNDFILE *sf_open(const char *path, int mode, SF_INFO *info) {
    return sndfile().loaded ? sndfile().open(path, mode, info) : nullptr;
}

SNDFILE *sf_open_virtual(SF_VIRTUAL_IO *io, int mode, SF_INFO *info, void *user) {
    return sndfile().loaded ? sndfile().open_virtual(io, mode, info, user) : nullptr;
}

const char *sf_strerror(SNDFILE *file) {
    if (!sndfile().loaded) return "audio files need libsndfile (libsndfile.so.1), which is not installed";
    return sndfile().strerror(file);
}

int sf_command(SNDFILE *file, int command, void *data, int size) {
    return sndfile().loaded ? sndfile().command(file, command, data, size) : 0;
}

sf_count_t sf_writef_short(SNDFILE *file, const short *frames, sf_count_t count) {
    return sndfile().loaded ? sndfile().writef_short(file, frames, count) : 0;
}

sf_count_t sf_writef_float(SNDFILE *file, const float *frames, sf_count_t count) {
    return sndfile().loaded ? sndfile().writef_float(file, frames, count) : 0;
}

int sf_close(SNDFILE *file) {
    return sndfile().loaded ? sndfile().close(file) : 0;
}
