// The sound device as the streaming output drives it: a device object, a primary buffer that only
// carries the output format, and one looping 16-bit play buffer (the ring) with a play cursor that
// the device advances as it plays. Regions of the ring are locked as one or two parts (two when the
// region wraps past the end), written, and unlocked.
//
// Three implementations exist, one linked into each program: sound_device_sdl.cpp (SDL2's audio
// subsystem: the ring lives in our memory and SDL's callback copies from it at the play cursor),
// a DirectSound one for Windows, and sound_device_script.cpp (a test double with a play cursor the
// test moves and losses it injects).
//
// A "lost" buffer is one the device can no longer play (another program took the device, the
// headset was unplugged, the sound server restarted): sound_buffer_restore makes it usable again,
// with its contents lost. Operations other than create/release may be called from any one thread
// at a time; the device's own playing runs on a thread of its own.
#pragma once
#include <cstdint>

// The output format: PCM, 2 channels, 44100 frames per second, 16-bit signed little-endian samples,
// 4 bytes per frame (left, then right).
struct SoundFormat {
    std::uint16_t format_tag;        // 1 = PCM
    std::uint16_t channels;          // 2
    std::uint32_t frames_per_second; // 44100
    std::uint32_t bytes_per_second;  // 176400
    std::uint16_t block_align;       // bytes per frame: 4
    std::uint16_t bits_per_sample;   // 16
    std::uint16_t extra_size;        // 0
};

constexpr SoundFormat SOUND_FORMAT = {1, 2, 44100, 176400, 4, 16, 0};

enum SoundStatus : int {
    SOUND_OK = 0,
    SOUND_BUFFER_LOST = 1, // restore the buffer, then retry
    SOUND_FAILED = 2,      // any other failure
};

struct SoundDevice; // the device object, defined by each implementation
struct SoundBuffer; // a primary buffer or a play ring

// Opens the default sound device. Null when there is none (no driver, no card, no server).
SoundDevice *sound_device_create();

// Lets the output set the primary buffer's format; `window` is the program's main window (native
// handle) or null. Returns 1 on success, 0 on failure.
int sound_device_set_cooperation(SoundDevice *device, void *window);

// The device's primary buffer, used only to set the output format. Null on failure.
SoundBuffer *sound_device_create_primary(SoundDevice *device);

// A looping play buffer of `bytes` bytes (a multiple of 4) in `format`, whose play cursor is exact
// and which keeps playing when the window loses the focus. Null on failure.
SoundBuffer *sound_device_create_ring(SoundDevice *device, const SoundFormat *format, std::uint32_t bytes);

// Best effort: the device converts whatever it cannot take.
SoundStatus sound_buffer_set_format(SoundBuffer *primary, const SoundFormat *format);

// Hands out the `bytes` bytes of the ring that start at `offset` (0 <= offset < ring size, bytes <=
// ring size) as one part, or two when they wrap: the second part then starts at the ring's start and
// `part2` is null with `length2` 0 otherwise. Lengths are in bytes.
SoundStatus sound_buffer_lock(SoundBuffer *ring, std::uint32_t offset, std::uint32_t bytes, void **part1,
                              std::uint32_t *length1, void **part2, std::uint32_t *length2);

// Gives back the parts of the last lock, with the lengths written.
SoundStatus sound_buffer_unlock(SoundBuffer *ring, void *part1, std::uint32_t length1, void *part2,
                                std::uint32_t length2);

// Starts playing the ring from position 0, in an endless loop.
SoundStatus sound_buffer_play_looping(SoundBuffer *ring);

// The play cursor: the byte position in the ring the device plays next, 0 <= position < ring size.
SoundStatus sound_buffer_play_position(SoundBuffer *ring, std::uint32_t *position);

// Makes a lost buffer usable again. Its contents are lost; a ring that was playing goes on playing.
SoundStatus sound_buffer_restore(SoundBuffer *buffer);

// Frees a buffer (the ring stops first) or the device; null is ignored. Buffers go before their device.
void sound_buffer_release(SoundBuffer *buffer);
void sound_device_release(SoundDevice *device);

// Why the last device operation failed, for a message; never null.
const char *sound_device_error();
