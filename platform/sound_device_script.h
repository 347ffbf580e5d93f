// A sound device played from a test: the ring is plain memory, the play cursor is wherever the test
// puts it (or runs on by a fixed step per reading), and failures and lost buffers are injected. It
// records what the output asked of it. Tests link this in place of a real device.
#pragma once
#include "platform/sound_device.h"

#include <atomic>
#include <cstdint>

// The device operation that fails while ScriptedSound::fail_step names it.
enum ScriptedSoundStep : int {
    SCRIPTED_NO_FAILURE = 0,
    SCRIPTED_CREATE_DEVICE,
    SCRIPTED_COOPERATION,
    SCRIPTED_CREATE_PRIMARY,
    SCRIPTED_CREATE_RING,
    SCRIPTED_SET_FORMAT,
    SCRIPTED_LOCK,
    SCRIPTED_UNLOCK,
    SCRIPTED_PLAY,
};

constexpr std::uint32_t SCRIPTED_RING_CAPACITY = 65536; // bytes

struct ScriptedSound {
    // Set by the test.
    std::atomic<std::uint32_t> cursor;      // what the next position reading reports (bytes)
    std::atomic<std::uint32_t> cursor_step; // added to the cursor after every reading; 0 = stands still
    std::atomic<int> lose_positions;        // that many next position readings report a lost buffer
    std::atomic<int> lose_locks;            // that many next locks report a lost buffer
    std::atomic<int> fail_step;             // a ScriptedSoundStep
    // Recorded.
    std::atomic<int> devices_created, devices_released, buffers_created, buffers_released;
    std::atomic<int> position_readings, locks, unlocks, restores, plays, format_sets;
    std::atomic<std::uint32_t> last_lock_offset, last_lock_bytes, last_length1, last_length2;
    std::atomic<std::uint32_t> ring_size;
    std::atomic<bool> playing;
    std::atomic<void *> window;
    alignas(16) std::uint8_t ring[SCRIPTED_RING_CAPACITY];
};

extern ScriptedSound scripted_sound;

// Back to a fresh device: cursor 0 and still, nothing injected or recorded, ring zero.
void scripted_sound_reset();

// The 16-bit sample at sample index `index` of the ring (2 per frame).
std::int16_t scripted_sound_sample(std::uint32_t index);
