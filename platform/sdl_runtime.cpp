// SDL2 loaded when the sound device is first opened, for the programs of the normal build. Linked
// the usual way, libSDL2 brings some forty shared libraries (PulseAudio, Wayland, DRM, codecs) that
// the dynamic loader maps and relocates before main, ahead of the window's first frame, although
// only the song, which starts after that frame, needs them. The portable build links SDL statically
// and does without this file.
//
// Defines exactly the SDL functions the sound device calls; a new call fails the link until it is
// added here. Without the library every call fails and SDL_GetError says why.
#include <SDL.h>
#include <dlfcn.h>

namespace {

constexpr const char *LIBRARY = "libSDL2-2.0.so.0";

struct SdlFunctions {
    bool loaded;
    SDL_bool (*set_hint)(const char *, const char *);
    int (*init_subsystem)(Uint32);
    void (*quit_subsystem)(Uint32);
    SDL_AudioDeviceID (*open_audio_device)(const char *, int, const SDL_AudioSpec *, SDL_AudioSpec *, int);
    void (*close_audio_device)(SDL_AudioDeviceID);
    void (*pause_audio_device)(SDL_AudioDeviceID, int);
    SDL_AudioStatus (*get_audio_device_status)(SDL_AudioDeviceID);
    void (*lock_audio_device)(SDL_AudioDeviceID);
    void (*unlock_audio_device)(SDL_AudioDeviceID);
    const char *(*get_error)();
};

template <typename F>
bool resolve(void *library, const char *name, F *out) {
    *out = reinterpret_cast<F>(dlsym(library, name));
    return *out != nullptr;
}

// Loaded on the first call (the main thread opening the device); the audio thread's calls come
// after that and find it ready.
const SdlFunctions &sdl() {
    static const SdlFunctions f = [] {
        SdlFunctions r{};
        void *library = dlopen(LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!library) return r;
        r.loaded = resolve(library, "SDL_SetHint", &r.set_hint) &&
                   resolve(library, "SDL_InitSubSystem", &r.init_subsystem) &&
                   resolve(library, "SDL_QuitSubSystem", &r.quit_subsystem) &&
                   resolve(library, "SDL_OpenAudioDevice", &r.open_audio_device) &&
                   resolve(library, "SDL_CloseAudioDevice", &r.close_audio_device) &&
                   resolve(library, "SDL_PauseAudioDevice", &r.pause_audio_device) &&
                   resolve(library, "SDL_GetAudioDeviceStatus", &r.get_audio_device_status) &&
                   resolve(library, "SDL_LockAudioDevice", &r.lock_audio_device) &&
                   resolve(library, "SDL_UnlockAudioDevice", &r.unlock_audio_device) &&
                   resolve(library, "SDL_GetError", &r.get_error);
        return r;
    }();
    return f;
}

} // namespace

SDL_bool SDL_SetHint(const char *name, const char *value) {
    return sdl().loaded ? sdl().set_hint(name, value) : SDL_FALSE;
}

int SDL_InitSubSystem(Uint32 flags) {
    return sdl().loaded ? sdl().init_subsystem(flags) : -1;
}

void SDL_QuitSubSystem(Uint32 flags) {
    if (sdl().loaded) sdl().quit_subsystem(flags);
}

SDL_AudioDeviceID SDL_OpenAudioDevice(const char *device, int capture, const SDL_AudioSpec *desired,
                                      SDL_AudioSpec *obtained, int allowed_changes) {
    return sdl().loaded ? sdl().open_audio_device(device, capture, desired, obtained, allowed_changes) : 0;
}

void SDL_CloseAudioDevice(SDL_AudioDeviceID device) {
    if (sdl().loaded) sdl().close_audio_device(device);
}

void SDL_PauseAudioDevice(SDL_AudioDeviceID device, int pause_on) {
    if (sdl().loaded) sdl().pause_audio_device(device, pause_on);
}

SDL_AudioStatus SDL_GetAudioDeviceStatus(SDL_AudioDeviceID device) {
    return sdl().loaded ? sdl().get_audio_device_status(device) : SDL_AUDIO_STOPPED;
}

void SDL_LockAudioDevice(SDL_AudioDeviceID device) {
    if (sdl().loaded) sdl().lock_audio_device(device);
}

void SDL_UnlockAudioDevice(SDL_AudioDeviceID device) {
    if (sdl().loaded) sdl().unlock_audio_device(device);
}

const char *SDL_GetError() {
    return sdl().loaded ? sdl().get_error() : "the sound library libSDL2-2.0.so.0 is not installed";
}
