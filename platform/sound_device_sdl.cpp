// The sound device over SDL2's audio subsystem: the ring lives in our memory, and SDL's callback
// (on SDL's own thread) copies from it at the play cursor and advances the cursor. SDL reporting the
// device removed is a lost buffer; restoring reopens the default device.
#include "platform/sound_device.h"

#include <SDL.h>
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::uint32_t RING_CAPACITY = 65536; // bytes; the output's ring size
// 92.9 ms: the cursor advances in steps of this. Each callback wakes SDL's thread, and a wake costs
// far more than the copy; at 512 frames SDL's thread alone used more CPU than the whole output is
// allowed. The ring still has 278 ms between the end of one step and the next pass over its data,
// and the extra latency only delays when a song is heard, not what is heard.
constexpr Uint16 CALLBACK_FRAMES = 4096;
constexpr auto RETRY_INTERVAL = std::chrono::milliseconds(250); // between failed reopens

} // namespace

struct SoundDevice {
    SDL_AudioDeviceID id;
    bool subsystem; // SDL's audio subsystem was started by sound_device_create
    std::chrono::steady_clock::time_point last_failed_open;
};

struct SoundBuffer {
    bool is_ring;
    SoundDevice *device;
    std::uint32_t size;                 // bytes
    std::atomic<std::uint32_t> cursor;  // next byte the device plays
    std::atomic<std::uint32_t> written; // bumped at each unlock: orders the writes before the reads
    std::atomic<bool> playing;
    alignas(16) std::uint8_t bytes[RING_CAPACITY];
};

namespace {

SoundDevice device_record;
SoundBuffer primary_record;
SoundBuffer ring_record;
char error_text[256] = "no error";

void set_error(const char *what) {
    std::snprintf(error_text, sizeof error_text, "%s: %s", what, SDL_GetError());
}

// SDL's thread: plays `length` bytes of the ring from the cursor, wrapping at its end.
void SDLCALL play_from_ring(void *, Uint8 *stream, int length) {
    SoundBuffer &r = ring_record;
    if (!r.playing.load(std::memory_order_acquire) || r.size == 0) {
        std::memset(stream, 0, static_cast<std::size_t>(length));
        return;
    }
    (void)r.written.load(std::memory_order_acquire);
    std::uint32_t cursor = r.cursor.load(std::memory_order_relaxed);
    auto left = static_cast<std::uint32_t>(length);
    while (left > 0) {
        const std::uint32_t n = left < r.size - cursor ? left : r.size - cursor;
        std::memcpy(stream, r.bytes + cursor, n);
        stream += n;
        left -= n;
        cursor = (cursor + n) % r.size;
    }
    r.cursor.store(cursor, std::memory_order_release);
}

// ALSA reports its own failures on stderr ("ALSA lib confmisc.c:855:(parse_card) cannot find card
// '0'", a dozen lines) while SDL tries it on a machine without a sound card. Whether a device opened
// is for the program to say: the window stays silent, qmsong names the failure in one line. The
// library is the one SDL uses (loaded with it, or by its ALSA backend later: one instance either
// way), and it stays loaded for the handler's sake.
using AlsaErrorHandler = void (*)(const char *file, int line, const char *function, int error,
                                  const char *format, ...);

void ignore_alsa_error(const char *, int, const char *, int, const char *, ...) {}

void silence_alsa() {
    static bool done = false;
    if (done) return;
    done = true;
    void *alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);
    if (alsa == nullptr) return; // no ALSA, nothing to silence
    auto set_handler = reinterpret_cast<int (*)(AlsaErrorHandler)>(dlsym(alsa, "snd_lib_error_set_handler"));
    if (set_handler != nullptr) (void)set_handler(ignore_alsa_error);
}

SDL_AudioDeviceID open_default_device() {
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(SOUND_FORMAT.frames_per_second);
    want.format = AUDIO_S16LSB;
    want.channels = static_cast<Uint8>(SOUND_FORMAT.channels);
    want.samples = CALLBACK_FRAMES;
    want.callback = play_from_ring;
    SDL_AudioSpec have{};
    // No allowed changes: SDL converts to whatever the hardware takes.
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (id == 0) set_error("cannot open the sound device");
    return id;
}

} // namespace

SoundDevice *sound_device_create() {
    SoundDevice &d = device_record;
    d = SoundDevice{};
    // The audio subsystem brings SDL's events with it, whose SIGINT/SIGTERM handlers would turn
    // those signals into quit events nobody reads: the program keeps its own handling.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    silence_alsa();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        set_error("no sound driver");
        return nullptr;
    }
    d.subsystem = true;
    d.id = open_default_device();
    if (d.id == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        d.subsystem = false;
        return nullptr;
    }
    return &d;
}

int sound_device_set_cooperation(SoundDevice *device, void *) {
    return device != nullptr ? 1 : 0; // SDL shares the device without asking
}

SoundBuffer *sound_device_create_primary(SoundDevice *device) {
    if (!device) return nullptr;
    primary_record.is_ring = false;
    primary_record.device = device;
    primary_record.size = 0;
    return &primary_record;
}

SoundBuffer *sound_device_create_ring(SoundDevice *device, const SoundFormat *format, std::uint32_t bytes) {
    if (!device || !format || bytes == 0 || bytes > RING_CAPACITY || bytes % 4 != 0) return nullptr;
    SDL_LockAudioDevice(device->id);
    SoundBuffer &r = ring_record;
    r.is_ring = true;
    r.device = device;
    r.size = bytes;
    r.cursor.store(0);
    r.written.store(0);
    r.playing.store(false);
    std::memset(r.bytes, 0, sizeof r.bytes);
    SDL_UnlockAudioDevice(device->id);
    return &r;
}

SoundStatus sound_buffer_set_format(SoundBuffer *primary, const SoundFormat *) {
    return primary ? SOUND_OK : SOUND_FAILED; // fixed when the device was opened; SDL converts
}

SoundStatus sound_buffer_lock(SoundBuffer *ring, std::uint32_t offset, std::uint32_t bytes, void **part1,
                              std::uint32_t *length1, void **part2, std::uint32_t *length2) {
    *part1 = *part2 = nullptr;
    *length1 = *length2 = 0;
    if (!ring || !ring->is_ring || offset >= ring->size || bytes > ring->size) return SOUND_FAILED;
    if (ring->playing.load() && SDL_GetAudioDeviceStatus(ring->device->id) == SDL_AUDIO_STOPPED)
        return SOUND_BUFFER_LOST;
    const std::uint32_t first = bytes < ring->size - offset ? bytes : ring->size - offset;
    *part1 = ring->bytes + offset;
    *length1 = first;
    if (first < bytes) {
        *part2 = ring->bytes;
        *length2 = bytes - first;
    }
    return SOUND_OK;
}

SoundStatus sound_buffer_unlock(SoundBuffer *ring, void *, std::uint32_t, void *, std::uint32_t) {
    if (!ring || !ring->is_ring) return SOUND_FAILED;
    ring->written.fetch_add(1, std::memory_order_release);
    return SOUND_OK;
}

SoundStatus sound_buffer_play_looping(SoundBuffer *ring) {
    if (!ring || !ring->is_ring) return SOUND_FAILED;
    ring->playing.store(true, std::memory_order_release);
    SDL_PauseAudioDevice(ring->device->id, 0);
    return SOUND_OK;
}

SoundStatus sound_buffer_play_position(SoundBuffer *ring, std::uint32_t *position) {
    if (!ring || !ring->is_ring) return SOUND_FAILED;
    // SDL marks a removed device stopped; a device we play is otherwise "playing".
    if (ring->playing.load() && SDL_GetAudioDeviceStatus(ring->device->id) == SDL_AUDIO_STOPPED)
        return SOUND_BUFFER_LOST;
    *position = ring->cursor.load(std::memory_order_acquire);
    return SOUND_OK;
}

SoundStatus sound_buffer_restore(SoundBuffer *buffer) {
    if (!buffer) return SOUND_FAILED;
    if (!buffer->is_ring) return SOUND_OK;
    SoundDevice *d = buffer->device;
    if (SDL_GetAudioDeviceStatus(d->id) != SDL_AUDIO_STOPPED) return SOUND_OK;
    // A device that stays away is asked for again a few times a second, not at every cycle.
    const auto now = std::chrono::steady_clock::now();
    if (d->last_failed_open.time_since_epoch().count() != 0 && now - d->last_failed_open < RETRY_INTERVAL)
        return SOUND_FAILED;
    SDL_CloseAudioDevice(d->id); // SDL's thread for the removed device ends here
    d->id = open_default_device();
    if (d->id == 0) {
        d->last_failed_open = now;
        return SOUND_FAILED;
    }
    d->last_failed_open = {};
    std::memset(buffer->bytes, 0, buffer->size);
    if (buffer->playing.load()) SDL_PauseAudioDevice(d->id, 0);
    return SOUND_OK;
}

void sound_buffer_release(SoundBuffer *buffer) {
    if (!buffer || !buffer->is_ring) return;
    if (buffer->device && buffer->device->id != 0) SDL_PauseAudioDevice(buffer->device->id, 1);
    buffer->playing.store(false);
    buffer->size = 0;
}

void sound_device_release(SoundDevice *device) {
    if (!device) return;
    if (device->id != 0) SDL_CloseAudioDevice(device->id);
    device->id = 0;
    if (device->subsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    device->subsystem = false;
}

const char *sound_device_error() {
    return error_text;
}
