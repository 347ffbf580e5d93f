// The sound device over DirectSound: the device object, its primary buffer (for the format only)
// and the looping play ring, a secondary buffer in the device's own memory whose play cursor the
// device advances as it plays.
#include "platform/sound_device.h"

#include <windows.h>

#include <mmreg.h>

#include <dsound.h>

#include <cstdio>

struct SoundDevice {
    IDirectSound *direct_sound;
};

// is_ring marks the play ring, which must be stopped before release and played again after a
// restore. The primary buffer is used for the format only.
struct SoundBuffer {
    IDirectSoundBuffer *buffer;
    int is_ring;
};

namespace {

// One device with its primary buffer and ring is all the output ever holds; a few spare records
// let a failed open and a second one overlap.
constexpr int MAX_DEVICES = 2;
constexpr int MAX_BUFFERS = 4;

// Static pools start zeroed; a slot whose interface pointer is null is free, and releasing nulls
// it again.
SoundDevice devices[MAX_DEVICES];
SoundBuffer buffers[MAX_BUFFERS];
// Shared by all operations and overwritten by each failure, so sound_device_error reports only the
// latest one.
char last_error[160] = "no error";

void note_failure(const char *operation, HRESULT result) {
    std::snprintf(last_error, sizeof last_error, "DirectSound: %s failed (0x%08lX)", operation,
                  static_cast<unsigned long>(result));
}

// Only DSERR_BUFFERLOST maps to SOUND_BUFFER_LOST, which asks the caller to restore and retry.
// Every other failure is SOUND_FAILED, and each failure is recorded in last_error.
SoundStatus status_of(const char *operation, HRESULT result) {
    if (SUCCEEDED(result)) return SOUND_OK;
    note_failure(operation, result);
    return result == DSERR_BUFFERLOST ? SOUND_BUFFER_LOST : SOUND_FAILED;
}

// When every slot is taken, the new DirectSound buffer is released here so it is not leaked, and
// the caller gets null.
SoundBuffer *take_buffer(IDirectSoundBuffer *buffer, int is_ring) {
    for (SoundBuffer &b : buffers) {
        if (b.buffer == nullptr) {
            b.buffer = buffer;
            b.is_ring = is_ring;
            return &b;
        }
    }
    buffer->Release();
    std::snprintf(last_error, sizeof last_error, "DirectSound: too many buffers");
    return nullptr;
}

// Copies field by field; SoundFormat lists the same fields in the same order as WAVEFORMATEX.
WAVEFORMATEX wave_format(const SoundFormat *format) {
    WAVEFORMATEX wave = {};
    wave.wFormatTag = format->format_tag;
    wave.nChannels = format->channels;
    wave.nSamplesPerSec = format->frames_per_second;
    wave.nAvgBytesPerSec = format->bytes_per_second;
    wave.nBlockAlign = format->block_align;
    wave.wBitsPerSample = format->bits_per_sample;
    wave.cbSize = format->extra_size;
    return wave;
}

} // namespace

SoundDevice *sound_device_create() {
    SoundDevice *device = nullptr;
    for (SoundDevice &d : devices) {
        if (d.direct_sound == nullptr) {
            device = &d;
            break;
        }
    }
    if (device == nullptr) {
        std::snprintf(last_error, sizeof last_error, "DirectSound: too many devices");
        return nullptr;
    }
    // A null device GUID selects the system's default playback device.
    HRESULT result = DirectSoundCreate(nullptr, &device->direct_sound, nullptr);
    if (FAILED(result)) {
        // The slot is cleared again so a failed open does not keep it taken.
        device->direct_sound = nullptr;
        note_failure("DirectSoundCreate", result);
        return nullptr;
    }
    return device;
}

int sound_device_set_cooperation(SoundDevice *device, void *window) {
    if (device == nullptr) return 0;
    // Priority level needs a window; without the program's own the desktop stands in.
    HWND owner = window != nullptr ? static_cast<HWND>(window) : GetDesktopWindow();
    // Priority level is what allows SetFormat on the primary buffer, so this must succeed before
    // sound_buffer_set_format.
    HRESULT result = device->direct_sound->SetCooperativeLevel(owner, DSSCL_PRIORITY);
    if (FAILED(result)) note_failure("SetCooperativeLevel", result);
    return SUCCEEDED(result);
}

SoundBuffer *sound_device_create_primary(SoundDevice *device) {
    if (device == nullptr) return nullptr;
    DSBUFFERDESC description = {};
    description.dwSize = sizeof description;
    // A primary buffer takes no size or format in its description; its format is set later through
    // SetFormat.
    description.dwFlags = DSBCAPS_PRIMARYBUFFER;
    IDirectSoundBuffer *buffer = nullptr;
    HRESULT result = device->direct_sound->CreateSoundBuffer(&description, &buffer, nullptr);
    if (FAILED(result)) {
        note_failure("CreateSoundBuffer (primary)", result);
        return nullptr;
    }
    return take_buffer(buffer, 0);
}

SoundBuffer *sound_device_create_ring(SoundDevice *device, const SoundFormat *format, std::uint32_t bytes) {
    if (device == nullptr || format == nullptr) return nullptr;
    WAVEFORMATEX wave = wave_format(format);
    DSBUFFERDESC description = {};
    description.dwSize = sizeof description;
    // An exact play cursor, and playing on while another program has the focus.
    description.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS;
    // The size goes to DirectSound unchanged; the header asks callers for a multiple of 4 bytes,
    // one frame.
    description.dwBufferBytes = bytes;
    description.lpwfxFormat = &wave;
    IDirectSoundBuffer *buffer = nullptr;
    HRESULT result = device->direct_sound->CreateSoundBuffer(&description, &buffer, nullptr);
    if (FAILED(result)) {
        note_failure("CreateSoundBuffer (ring)", result);
        return nullptr;
    }
    return take_buffer(buffer, 1);
}

SoundStatus sound_buffer_set_format(SoundBuffer *primary, const SoundFormat *format) {
    if (primary == nullptr || format == nullptr) return SOUND_FAILED;
    WAVEFORMATEX wave = wave_format(format);
    return status_of("SetFormat", primary->buffer->SetFormat(&wave));
}

SoundStatus sound_buffer_lock(SoundBuffer *ring, std::uint32_t offset, std::uint32_t bytes, void **part1,
                              std::uint32_t *length1, void **part2, std::uint32_t *length2) {
    *part1 = *part2 = nullptr;
    *length1 = *length2 = 0;
    if (ring == nullptr) return SOUND_FAILED;
    DWORD first = 0, second = 0;
    // Flags 0 make DirectSound lock exactly from `offset`, splitting the region into two parts
    // when it wraps past the ring's end.
    HRESULT result = ring->buffer->Lock(offset, bytes, part1, &first, part2, &second, 0);
    if (FAILED(result)) {
        *part1 = *part2 = nullptr;
        return status_of("Lock", result);
    }
    *length1 = first;
    *length2 = *part2 != nullptr ? second : 0;
    return SOUND_OK;
}

SoundStatus sound_buffer_unlock(SoundBuffer *ring, void *part1, std::uint32_t length1, void *part2,
                                std::uint32_t length2) {
    if (ring == nullptr) return SOUND_FAILED;
    return status_of("Unlock", ring->buffer->Unlock(part1, length1, part2, length2));
}

SoundStatus sound_buffer_play_looping(SoundBuffer *ring) {
    if (ring == nullptr) return SOUND_FAILED;
    return status_of("Play", ring->buffer->Play(0, 0, DSBPLAY_LOOPING));
}

SoundStatus sound_buffer_play_position(SoundBuffer *ring, std::uint32_t *position) {
    *position = 0;
    if (ring == nullptr) return SOUND_FAILED;
    DWORD play = 0;
    // Only the play cursor is asked for; with GETCURRENTPOSITION2 set at creation it is the exact
    // position.
    HRESULT result = ring->buffer->GetCurrentPosition(&play, nullptr);
    if (FAILED(result)) return status_of("GetCurrentPosition", result);
    *position = play;
    return SOUND_OK;
}

SoundStatus sound_buffer_restore(SoundBuffer *buffer) {
    if (buffer == nullptr) return SOUND_FAILED;
    SoundStatus status = status_of("Restore", buffer->buffer->Restore());
    // A restored ring is stopped: it goes on playing as the caller expects.
    if (status == SOUND_OK && buffer->is_ring) {
        DWORD state = 0;
        if (SUCCEEDED(buffer->buffer->GetStatus(&state)) && !(state & DSBSTATUS_PLAYING))
            buffer->buffer->Play(0, 0, DSBPLAY_LOOPING);
    }
    return status;
}

void sound_buffer_release(SoundBuffer *buffer) {
    if (buffer == nullptr || buffer->buffer == nullptr) return;
    // The ring stops first so the device is not playing a buffer that is going away.
    if (buffer->is_ring) buffer->buffer->Stop();
    buffer->buffer->Release();
    // Nulling the pointer returns the slot to the pool for take_buffer.
    buffer->buffer = nullptr;
}

void sound_device_release(SoundDevice *device) {
    if (device == nullptr || device->direct_sound == nullptr) return;
    device->direct_sound->Release();
    // Nulling returns the slot to the pool for sound_device_create. Buffers should be released
    // before this, as the header asks.
    device->direct_sound = nullptr;
}

const char *sound_device_error() {
    // Never null: it starts as "no error" and holds the text of the latest failure.
    return last_error;
}
