// The streaming sound output: device set-up, the audio thread and its ring algorithm.
#include "audio/audio_output.h"

#include "audio/sample_s16.h"
#include "platform/thread_priority.h"

#include <chrono>
#include <new>

namespace {

// The record, its event and its lock are built in static storage and never destroyed: a process
// that ends with the output running (the patcher ends without closing it) must not destroy a thread
// handle, an event or a lock that audio_thread still uses.
template <typename T>
T &never_destroyed() {
    alignas(T) static unsigned char storage[sizeof(T)];
    static T *object = new (storage) T();
    return *object;
}

// Retries of a lost buffer within one cycle; a device that keeps losing it is tried again next cycle.
constexpr int LOST_RETRIES = 4;

AudioWakeEvent &wake_event = never_destroyed<AudioWakeEvent>();
std::mutex &output_lock = never_destroyed<std::mutex>();

} // namespace

AudioOutput &audio_output = never_destroyed<AudioOutput>();

namespace {

void wait_for_wake(AudioWakeEvent *event) {
    std::unique_lock<std::mutex> hold(event->mutex);
    event->signal.wait_for(hold, std::chrono::milliseconds(AUDIO_WAKE_MS),
                           [event] { return event->signalled; });
    event->signalled = false;
}

void signal_wake(AudioWakeEvent *event) {
    {
        std::lock_guard<std::mutex> hold(event->mutex);
        event->signalled = true;
    }
    event->signal.notify_one();
}

// True when the lost buffer came back; false ends the cycle (the device is away, try next cycle).
bool restored(SoundBuffer *ring, int *retries) {
    return ++*retries <= LOST_RETRIES && sound_buffer_restore(ring) == SOUND_OK;
}

} // namespace

bool audio_open(RenderCallback callback, void *user, void *window) {
    AudioOutput &o = audio_output;
    if (o.thread.joinable() || o.device) audio_close(); // opened again: start from a closed output
    o.play_ring = o.primary = nullptr;
    o.device = nullptr;
    o.callback = callback;
    o.user = user;
    o.scale = 0.0f;
    o.exit_flag.store(0);
    o.lock_part1 = o.lock_part2 = nullptr;
    o.lock_length1 = o.lock_length2 = 0;
    o.play_cursor = 0;
    o.write_pos = 0;
    o.wake = nullptr;
    o.lock = nullptr;
    o.format = SoundFormat{};

    o.device = sound_device_create();
    bool ok = o.device != nullptr && sound_device_set_cooperation(o.device, window) != 0;
    if (ok) ok = (o.primary = sound_device_create_primary(o.device)) != nullptr;
    if (ok)
        ok = (o.play_ring = sound_device_create_ring(o.device, &SOUND_FORMAT, AUDIO_RING_BYTES)) != nullptr;
    if (ok) {
        o.format = SOUND_FORMAT;
        (void)sound_buffer_set_format(o.primary, &o.format); // the device converts when it cannot take it
        void *part1, *part2;
        std::uint32_t length1, length2;
        ok = sound_buffer_lock(o.play_ring, 0, AUDIO_RING_BYTES, &part1, &length1, &part2, &length2) ==
             SOUND_OK;
        if (ok) {
            for (std::uint32_t i = 0; i < length1; ++i) static_cast<std::uint8_t *>(part1)[i] = 0;
            for (std::uint32_t i = 0; i < length2; ++i) static_cast<std::uint8_t *>(part2)[i] = 0;
            ok = sound_buffer_unlock(o.play_ring, part1, length1, part2, length2) == SOUND_OK;
        }
    }
    if (ok) {
        wake_event.signalled = false;
        o.wake = &wake_event;
        o.lock = &output_lock;
        ok = sound_buffer_play_looping(o.play_ring) == SOUND_OK;
    }
    if (!ok) {
        audio_close();
        return false;
    }
    o.scale = OUTPUT_SCALE;
    o.thread = std::thread(audio_thread);
    return true;
}

void audio_close() {
    AudioOutput &o = audio_output;
    o.exit_flag.fetch_add(1);
    if (o.thread.joinable()) {
        signal_wake(o.wake); // cut the 21 ms wait short
        o.thread.join();
    }
    o.wake = nullptr;
    o.lock = nullptr;
    sound_buffer_release(o.play_ring);
    sound_buffer_release(o.primary);
    sound_device_release(o.device);
    o.play_ring = o.primary = nullptr;
    o.device = nullptr;
}

int audio_thread() {
    AudioOutput &o = audio_output;
    platform_raise_thread_priority();
    platform_name_thread("qm-audio");
    for (;;) {
        if ((o.exit_flag.load() & 0xFF) != 0) break;
        wait_for_wake(o.wake);
        o.lock_part1 = o.lock_part2 = nullptr;
        std::lock_guard<std::mutex> hold(*o.lock);
        audio_cycle();
    }
    return 0;
}

void audio_cycle() {
    AudioOutput &o = audio_output;
    int retries = 0;
    for (;;) {
        std::uint32_t cursor = o.play_cursor;
        const SoundStatus read = sound_buffer_play_position(o.play_ring, &cursor);
        if (read == SOUND_BUFFER_LOST) {
            if (!restored(o.play_ring, &retries)) return;
            continue;
        }
        if (read != SOUND_OK) cursor = o.play_cursor; // other errors leave the last reading
        o.play_cursor = cursor;

        const std::uint32_t position = cursor & ~(AUDIO_STEP_BYTES - 1);
        auto bytes = static_cast<std::int32_t>(position) - static_cast<std::int32_t>(o.write_pos);
        if (bytes == 0) return;
        if (bytes < 0) bytes += static_cast<std::int32_t>(AUDIO_RING_BYTES);
        const auto n = static_cast<std::uint32_t>(bytes);

        const SoundStatus locked = sound_buffer_lock(o.play_ring, o.write_pos, n, &o.lock_part1,
                                                     &o.lock_length1, &o.lock_part2, &o.lock_length2);
        o.write_pos = position;
        if (locked == SOUND_BUFFER_LOST) {
            // This stretch of the ring is lost; the next reading finds nothing new to write.
            if (!restored(o.play_ring, &retries)) return;
            continue;
        }

        o.callback(o.user, o.mix_buffer, static_cast<std::int32_t>(n / 4));
        if (locked != SOUND_OK) return; // rendered and dropped for this cycle
        samples_to_s16le(o.mix_buffer, o.lock_length1 / 2, static_cast<std::uint8_t *>(o.lock_part1));
        samples_to_s16le(o.mix_buffer + o.lock_length1 / 2, o.lock_length2 / 2,
                         static_cast<std::uint8_t *>(o.lock_part2));
        (void)sound_buffer_unlock(o.play_ring, o.lock_part1, o.lock_length1, o.lock_part2, o.lock_length2);
        return;
    }
}
