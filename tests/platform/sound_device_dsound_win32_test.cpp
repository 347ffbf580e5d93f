// The DirectSound device itself, under Wine or Windows: the default device opens, the 65536-byte
// ring is handed out in one part or in two across its end, the play cursor runs and wraps while the
// ring plays, Restore keeps a ring playing, and released records can be used again.
//
// Under Wine the device needs an ALSA default device: the test's HOME holds an .asoundrc that makes
// it ALSA's `file` plugin over `null` (tests/platform/CMakeLists.txt). Without a device this test
// fails: a machine without sound would otherwise pass it having tested nothing.
#include "platform/sound_device.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

constexpr std::uint32_t RING_BYTES = 65536;

// Every byte of the ring that a test writes gets this value at ring position `at`.
std::uint8_t pattern(std::uint32_t at, std::uint32_t seed) {
    return static_cast<std::uint8_t>(at * 7 + at / 256 + seed);
}

// A window of our own for the cooperation level, as the program's main window would be.
class DirectSoundDevice : public ::testing::Test {
  protected:
    void SetUp() override {
        window = CreateWindowExA(0, "STATIC", "qm sound test", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(window, nullptr);
        device = sound_device_create();
        ASSERT_NE(device, nullptr) << "no DirectSound device (" << sound_device_error()
                                   << "); under Wine HOME must hold an .asoundrc with an ALSA default device";
        ASSERT_EQ(sound_device_set_cooperation(device, window), 1) << sound_device_error();
        primary = sound_device_create_primary(device);
        ASSERT_NE(primary, nullptr) << sound_device_error();
        EXPECT_EQ(sound_buffer_set_format(primary, &SOUND_FORMAT), SOUND_OK) << sound_device_error();
        ring = sound_device_create_ring(device, &SOUND_FORMAT, RING_BYTES);
        ASSERT_NE(ring, nullptr) << sound_device_error();
    }
    void TearDown() override {
        sound_buffer_release(ring);
        sound_buffer_release(primary);
        sound_device_release(device);
        if (window != nullptr) DestroyWindow(window);
    }

    // Writes pattern(position, seed) into `bytes` bytes from `offset` through one lock.
    void fill(std::uint32_t offset, std::uint32_t bytes, std::uint32_t seed) {
        void *p1, *p2;
        std::uint32_t l1, l2;
        ASSERT_EQ(sound_buffer_lock(ring, offset, bytes, &p1, &l1, &p2, &l2), SOUND_OK)
            << sound_device_error();
        ASSERT_EQ(l1 + l2, bytes);
        for (std::uint32_t i = 0; i < l1; ++i) static_cast<std::uint8_t *>(p1)[i] = pattern(offset + i, seed);
        for (std::uint32_t i = 0; i < l2; ++i) static_cast<std::uint8_t *>(p2)[i] = pattern(i, seed);
        ASSERT_EQ(sound_buffer_unlock(ring, p1, l1, p2, l2), SOUND_OK) << sound_device_error();
    }

    // Polls the play cursor (at most 10 s) until `done` says so; fails on a cursor out of the ring.
    template <class Done>
    bool watch_cursor(Done done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < limit) {
            std::uint32_t cursor = RING_BYTES;
            if (sound_buffer_play_position(ring, &cursor) != SOUND_OK) {
                ADD_FAILURE() << sound_device_error();
                return false;
            }
            EXPECT_LT(cursor, RING_BYTES);
            EXPECT_EQ(cursor % SOUND_FORMAT.block_align, 0u) << "a cursor inside a frame";
            if (done(cursor)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    HWND window = nullptr;
    SoundDevice *device = nullptr;
    SoundBuffer *primary = nullptr;
    SoundBuffer *ring = nullptr;
};

// Regions as the output's thread locks them: the whole ring at open, and regions that end at the
// ring's end, cross it, or lie inside it. What one lock wrote, a lock of the whole ring reads back
// at the same ring positions.
TEST_F(DirectSoundDevice, LocksOneOrTwoPartsAcrossTheEnd) {
    struct Case {
        std::uint32_t offset, bytes, length1, length2;
    };
    const Case cases[] = {
        {0, RING_BYTES, RING_BYTES, 0}, // the whole ring, as at open
        {65504, 32, 32, 0},             // up to the end exactly
        {65504, 128, 32, 96}, // a play cursor of 100 after 65504: 32 bytes at the end, 96 at the start
        {96, 84, 84, 0},      // inside the ring
        {32, RING_BYTES, RING_BYTES - 32, 32}, // a whole ring's worth from 32
    };
    std::uint32_t seed = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.offset) + ", " + std::to_string(c.bytes) + " bytes");
        ++seed;
        fill(0, RING_BYTES, 0);
        void *p1, *p2;
        std::uint32_t l1, l2;
        ASSERT_EQ(sound_buffer_lock(ring, c.offset, c.bytes, &p1, &l1, &p2, &l2), SOUND_OK);
        EXPECT_EQ(l1, c.length1);
        EXPECT_EQ(l2, c.length2);
        EXPECT_EQ(p2 == nullptr, c.length2 == 0);
        ASSERT_NE(p1, nullptr);
        for (std::uint32_t i = 0; i < l1; ++i)
            static_cast<std::uint8_t *>(p1)[i] = pattern(c.offset + i, seed);
        for (std::uint32_t i = 0; i < l2; ++i) static_cast<std::uint8_t *>(p2)[i] = pattern(i, seed);
        ASSERT_EQ(sound_buffer_unlock(ring, p1, l1, p2, l2), SOUND_OK);

        ASSERT_EQ(sound_buffer_lock(ring, 0, RING_BYTES, &p1, &l1, &p2, &l2), SOUND_OK);
        ASSERT_EQ(l1, RING_BYTES);
        const std::uint8_t *all = static_cast<const std::uint8_t *>(p1);
        for (std::uint32_t at = 0; at < RING_BYTES; ++at) {
            bool written = (at - c.offset) % RING_BYTES < c.bytes;
            ASSERT_EQ(all[at], pattern(at, written ? seed : 0)) << "ring byte " << at;
        }
        ASSERT_EQ(sound_buffer_unlock(ring, p1, l1, p2, l2), SOUND_OK);
    }
}

// Play starts from position 0 and loops: the cursor leaves 0, and later comes round below where it
// was (it wrapped). Restore of a ring that is not lost changes nothing: it goes on playing.
TEST_F(DirectSoundDevice, PlayCursorRunsAndWrapsWhilePlaying) {
    fill(0, RING_BYTES, 3);
    std::uint32_t cursor = 1;
    ASSERT_EQ(sound_buffer_play_position(ring, &cursor), SOUND_OK);
    EXPECT_EQ(cursor, 0u) << "the cursor moved before Play";

    ASSERT_EQ(sound_buffer_play_looping(ring), SOUND_OK) << sound_device_error();
    std::uint32_t highest = 0;
    EXPECT_TRUE(watch_cursor([&](std::uint32_t c) { return c > 0; })) << "the cursor did not move";
    EXPECT_TRUE(watch_cursor([&](std::uint32_t c) {
        if (c >= highest) {
            highest = c;
            return false;
        }
        return highest > RING_BYTES / 2; // came round past the end
    })) << "the cursor did not wrap; highest "
        << highest;

    ASSERT_EQ(sound_buffer_restore(ring), SOUND_OK) << sound_device_error();
    ASSERT_EQ(sound_buffer_play_position(ring, &cursor), SOUND_OK);
    const std::uint32_t after_restore = cursor;
    EXPECT_TRUE(watch_cursor([&](std::uint32_t c) { return c != after_restore; }))
        << "the ring stopped after Restore";
    // The ring's memory is still ours to write while it plays.
    fill(RING_BYTES - 32, 128, 4);
}

// The primary buffer takes no lock of a region: it only carries the format; Restore works on it.
TEST_F(DirectSoundDevice, PrimaryBufferCarriesTheFormatOnly) {
    EXPECT_EQ(sound_buffer_restore(primary), SOUND_OK) << sound_device_error();
    EXPECT_EQ(sound_buffer_set_format(primary, &SOUND_FORMAT), SOUND_OK);
}

// Failures come back as results with a reason, not as crashes: no device or buffer, and a ring size
// DirectSound refuses.
TEST(DirectSoundFailures, MissingObjectsAndBadSizesFail) {
    EXPECT_EQ(sound_device_set_cooperation(nullptr, nullptr), 0);
    EXPECT_EQ(sound_device_create_primary(nullptr), nullptr);
    EXPECT_EQ(sound_device_create_ring(nullptr, &SOUND_FORMAT, RING_BYTES), nullptr);
    std::uint32_t cursor = 7;
    EXPECT_EQ(sound_buffer_play_position(nullptr, &cursor), SOUND_FAILED);
    EXPECT_EQ(cursor, 0u);
    void *p1 = &cursor, *p2 = &cursor;
    std::uint32_t l1 = 1, l2 = 1;
    EXPECT_EQ(sound_buffer_lock(nullptr, 0, 4, &p1, &l1, &p2, &l2), SOUND_FAILED);
    EXPECT_TRUE(p1 == nullptr && p2 == nullptr && l1 == 0 && l2 == 0);
    EXPECT_EQ(sound_buffer_play_looping(nullptr), SOUND_FAILED);
    EXPECT_EQ(sound_buffer_restore(nullptr), SOUND_FAILED);
    sound_buffer_release(nullptr);
    sound_device_release(nullptr);

    SoundDevice *device = sound_device_create();
    ASSERT_NE(device, nullptr) << sound_device_error();
    ASSERT_EQ(sound_device_set_cooperation(device, nullptr), 1)
        << sound_device_error();                                            // the desktop stands in
    EXPECT_EQ(sound_device_create_ring(device, &SOUND_FORMAT, 0), nullptr); // below DirectSound's minimum
    EXPECT_NE(std::strstr(sound_device_error(), "CreateSoundBuffer (ring)"), nullptr) << sound_device_error();
    sound_device_release(device);
}

// The output opens and closes its device once per song_open: released records are reused, however
// often that happens.
TEST(DirectSoundFailures, ReleasedDevicesAndBuffersAreReused) {
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        SoundDevice *device = sound_device_create();
        ASSERT_NE(device, nullptr) << sound_device_error();
        ASSERT_EQ(sound_device_set_cooperation(device, nullptr), 1);
        SoundBuffer *primary = sound_device_create_primary(device);
        SoundBuffer *ring = sound_device_create_ring(device, &SOUND_FORMAT, RING_BYTES);
        ASSERT_NE(primary, nullptr) << sound_device_error();
        ASSERT_NE(ring, nullptr) << sound_device_error();
        EXPECT_EQ(sound_buffer_play_looping(ring), SOUND_OK);
        sound_buffer_release(ring);
        sound_buffer_release(primary);
        sound_device_release(device);
    }
}

} // namespace
