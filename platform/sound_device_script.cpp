// The scripted sound device: sound_device.h answered from ScriptedSound.
#include "platform/sound_device_script.h"

#include <cstring>

// The one device state both sides share: these functions write to it and read from it, and tests
// reach it through the extern in the header.
ScriptedSound scripted_sound;

struct SoundDevice {
    int unused;
};
struct SoundBuffer {
    bool is_ring;
};

namespace {
SoundDevice device_record;
// The handles these functions give out are these fixed records, so every create of the same kind
// returns the same address; is_ring lets release tell the ring from the primary buffer.
SoundBuffer primary_record{false};
SoundBuffer ring_record{true};

bool failing(ScriptedSoundStep step) {
    // With fail_step at 0 (SCRIPTED_NO_FAILURE) nothing fails, since no operation passes that
    // step.
    return scripted_sound.fail_step.load() == step;
}

// Takes one injected loss from `counter`, if any is left.
bool take_loss(std::atomic<int> &counter) {
    // compare_exchange_weak reloads `left` when it fails, so two threads never take the same loss;
    // with lose_locks at 2, the next two locks are lost and the third goes through.
    int left = counter.load();
    while (left > 0)
        if (counter.compare_exchange_weak(left, left - 1)) return true;
    return false;
}
} // namespace

// Zeroing fail_step makes it SCRIPTED_NO_FAILURE, and zeroing cursor_step makes the cursor stand
// still.
void scripted_sound_reset() {
    ScriptedSound &s = scripted_sound;
    for (std::atomic<int> *c :
         {&s.lose_positions, &s.lose_locks, &s.fail_step, &s.devices_created, &s.devices_released,
          &s.buffers_created, &s.buffers_released, &s.position_readings, &s.locks, &s.unlocks, &s.restores,
          &s.plays, &s.format_sets})
        c->store(0);
    for (std::atomic<std::uint32_t> *c : {&s.cursor, &s.cursor_step, &s.last_lock_offset, &s.last_lock_bytes,
                                          &s.last_length1, &s.last_length2, &s.ring_size})
        c->store(0);
    s.playing.store(false);
    s.window.store(nullptr);
    std::memset(s.ring, 0, sizeof s.ring);
}

std::int16_t scripted_sound_sample(std::uint32_t index) {
    const std::uint8_t *p = scripted_sound.ring + 2 * index;
    // Little-endian: index 3 reads bytes 6 and 7, with byte 6 as the low half.
    return static_cast<std::int16_t>(p[0] | p[1] << 8);
}

SoundDevice *sound_device_create() {
    if (failing(SCRIPTED_CREATE_DEVICE)) return nullptr;
    // Only successful creates are counted, so a failed create adds nothing.
    scripted_sound.devices_created.fetch_add(1);
    return &device_record;
}

int sound_device_set_cooperation(SoundDevice *, void *window) {
    // The window is stored even when cooperation then fails.
    scripted_sound.window.store(window);
    return failing(SCRIPTED_COOPERATION) ? 0 : 1;
}

SoundBuffer *sound_device_create_primary(SoundDevice *) {
    if (failing(SCRIPTED_CREATE_PRIMARY)) return nullptr;
    scripted_sound.buffers_created.fetch_add(1);
    return &primary_record;
}

SoundBuffer *sound_device_create_ring(SoundDevice *, const SoundFormat *, std::uint32_t bytes) {
    // A ring larger than the byte array is refused without being counted, and ring_size keeps its
    // earlier value.
    if (failing(SCRIPTED_CREATE_RING) || bytes > SCRIPTED_RING_CAPACITY) return nullptr;
    scripted_sound.buffers_created.fetch_add(1);
    scripted_sound.ring_size.store(bytes);
    return &ring_record;
}

SoundStatus sound_buffer_set_format(SoundBuffer *, const SoundFormat *) {
    scripted_sound.format_sets.fetch_add(1);
    return failing(SCRIPTED_SET_FORMAT) ? SOUND_FAILED : SOUND_OK;
}

SoundStatus sound_buffer_lock(SoundBuffer *, std::uint32_t offset, std::uint32_t bytes, void **part1,
                              std::uint32_t *length1, void **part2, std::uint32_t *length2) {
    ScriptedSound &s = scripted_sound;
    *part1 = *part2 = nullptr;
    *length1 = *length2 = 0;
    // Every attempt is counted before any failure check, so tests can see a lock that failed or
    // was lost.
    s.locks.fetch_add(1);
    if (failing(SCRIPTED_LOCK)) return SOUND_FAILED;
    if (take_loss(s.lose_locks)) return SOUND_BUFFER_LOST;
    const std::uint32_t size = s.ring_size.load();
    // Because of this check, a lock on a ring that was never created (size 0) always fails.
    if (offset >= size || bytes > size) return SOUND_FAILED;
    // The first part runs to the end of the ring, and the rest wraps to its start: with a size of
    // 65536, offset 65000 and 1000 bytes, part1 gets 536 bytes and part2 gets 464.
    const std::uint32_t first = bytes < size - offset ? bytes : size - offset;
    *part1 = s.ring + offset;
    *length1 = first;
    if (first < bytes) {
        *part2 = s.ring;
        *length2 = bytes - first;
    }
    // These are recorded only for successful locks.
    s.last_lock_offset.store(offset);
    s.last_lock_bytes.store(bytes);
    s.last_length1.store(*length1);
    s.last_length2.store(*length2);
    return SOUND_OK;
}

SoundStatus sound_buffer_unlock(SoundBuffer *, void *, std::uint32_t, void *, std::uint32_t) {
    scripted_sound.unlocks.fetch_add(1);
    return failing(SCRIPTED_UNLOCK) ? SOUND_FAILED : SOUND_OK;
}

SoundStatus sound_buffer_play_looping(SoundBuffer *) {
    // A failed play neither counts nor sets playing.
    if (failing(SCRIPTED_PLAY)) return SOUND_FAILED;
    scripted_sound.plays.fetch_add(1);
    scripted_sound.playing.store(true);
    return SOUND_OK;
}

SoundStatus sound_buffer_play_position(SoundBuffer *, std::uint32_t *position) {
    ScriptedSound &s = scripted_sound;
    // A lost reading still counts, but it leaves the cursor where it is.
    if (take_loss(s.lose_positions)) {
        s.position_readings.fetch_add(1);
        return SOUND_BUFFER_LOST;
    }
    const std::uint32_t size = s.ring_size.load();
    const std::uint32_t step = s.cursor_step.load();
    std::uint32_t c = s.cursor.load();
    // exchange returns the old value, so a reading reports the cursor before it steps: with cursor
    // 60000, step 8192 and size 65536, it reports 60000 and leaves 2656. A size of 0 also keeps
    // the cursor still, which avoids a modulo by zero.
    if (step != 0 && size != 0) c = s.cursor.exchange((c + step) % size);
    *position = c;
    s.position_readings.fetch_add(1); // after the reading: a test that sees the count sees the cursor used
    return SOUND_OK;
}

SoundStatus sound_buffer_restore(SoundBuffer *) {
    scripted_sound.restores.fetch_add(1);
    return SOUND_OK;
}

void sound_buffer_release(SoundBuffer *buffer) {
    if (!buffer) return;
    // Only the ring's release stops playback.
    if (buffer->is_ring) scripted_sound.playing.store(false);
    scripted_sound.buffers_released.fetch_add(1);
}

void sound_device_release(SoundDevice *device) {
    // Releasing a null device is not counted.
    if (device) scripted_sound.devices_released.fetch_add(1);
}

const char *sound_device_error() {
    return "scripted sound device failure";
}
