// The streaming sound output: a looping 16-bit ring on the sound device and a thread of its own
// (audio_thread) that every 21 ms asks a RenderCallback for exactly as many stereo frames as the
// device has played since the last cycle, converts them to 16 bits and writes them where the device
// has just played. Data is heard about one ring length (371.5 ms) after it was rendered. The output
// knows nothing about songs.
#pragma once

#include "platform/sound_device.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

// Writes `frames` interleaved stereo 32-bit float frames (left first, full scale 1.0) into `buffer`.
// `frames` is a multiple of 8 from 8 to 16376. Called only on audio_thread, never twice at once, with
// the output's lock held. The result is ignored.
using RenderCallback = int (*)(void *user, float *buffer, std::int32_t frames);

constexpr std::uint32_t AUDIO_RING_BYTES = 65536;                 // 16384 frames, 371.5 ms
constexpr std::uint32_t AUDIO_RING_FRAMES = AUDIO_RING_BYTES / 4; // 4 bytes per frame
constexpr std::uint32_t AUDIO_STEP_BYTES = 32;                    // positions are whole groups of 8 frames
constexpr int AUDIO_WAKE_MS = 21;                                 // the thread's longest sleep

// Auto-reset event: a wait consumes the signal.
struct AudioWakeEvent {
    std::mutex mutex;
    std::condition_variable signal;
    bool signalled;
};

struct AudioOutput {
    SoundBuffer *play_ring;
    SoundBuffer *primary;
    SoundDevice *device;
    RenderCallback callback;
    void *user;
    float scale;                          // OUTPUT_SCALE once open
    std::atomic<std::uint32_t> exit_flag; // nonzero low byte: audio_thread ends at its next cycle
    std::thread thread;
    void *lock_part1, *lock_part2; // the one or two parts locked in the current cycle
    std::uint32_t lock_length1, lock_length2;
    std::uint32_t play_cursor; // last play position read from the device (bytes)
    std::uint32_t write_pos;   // ring position written up to; a multiple of 32
    AudioWakeEvent *wake;      // null until created
    std::mutex *lock;          // held by audio_thread around each cycle; null until created
    SoundFormat format;
    float mix_buffer[2 * AUDIO_RING_FRAMES]; // filled by the RenderCallback
};

// The one output, for the life of the process (never destroyed).
extern AudioOutput &audio_output;

// Opens the default device with a zeroed ring playing in a loop and starts audio_thread pulling
// frames from `callback` (with `user` passed back). `window` is the program's main window (native
// handle) or null. False when no device could be set up: everything made so far is released. An
// output that is still open is closed first.
bool audio_open(RenderCallback callback, void *user, void *window);

// Stops audio_thread and releases the device. Safe after a failed open and when nothing is open.
// Waits for the thread to end however long its last cycle takes: nothing it uses is released while
// it runs.
void audio_close();

// The thread body; runs cycles until the exit flag is set. Returns 0.
int audio_thread();

// One cycle after the wait: read the play cursor, render what was played, write it into the ring.
// Runs with the output's lock held.
void audio_cycle();
