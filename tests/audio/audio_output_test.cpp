// The streaming output over the scripted device: the play-cursor arithmetic in 32-byte steps, the
// wrap of the ring, lost buffers, the 16-bit conversion, and open/close with failing devices.
#include "audio/audio_output.h"
#include "audio/sample_s16.h"
#include "platform/sound_device_script.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace {

// Call c (from 1) fills its whole block with c / 64: the ring shows which call wrote where.
struct Renders {
    static inline std::atomic<int> calls{0};
    static inline std::atomic<std::int32_t> last_frames{0};
    static int fill(void *, float *buffer, std::int32_t frames) {
        const int c = calls.load() + 1;
        for (std::int32_t i = 0; i < 2 * frames; ++i) buffer[i] = static_cast<float>(c) / 64.0f;
        last_frames.store(frames);
        calls.store(c); // last: a test that sees the count sees the block
        return 0;
    }
};

std::int16_t value_of_call(int c) {
    return sample_to_s16(static_cast<float>(c) / 64.0f);
}

class AudioOutputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        audio_close();
        scripted_sound_reset();
        Renders::calls.store(0);
        Renders::last_frames.store(0);
    }
    void TearDown() override { audio_close(); }

    // Waits (at most 5 s) until the thread has read the play cursor `more` more times, so that at
    // least one whole cycle has run with what the test set before.
    static void wait_cycles(int more = 2) {
        const int target = scripted_sound.position_readings.load() + more;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (scripted_sound.position_readings.load() < target) {
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the audio thread stopped cycling";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

TEST_F(AudioOutputTest, FirstCycleRendersWhatWasPlayedAndWritesItAtPositionZero) {
    scripted_sound.cursor.store(3700); // about 21 ms played
    ASSERT_TRUE(audio_open(Renders::fill, nullptr, nullptr));
    wait_cycles();
    EXPECT_EQ(Renders::calls.load(), 1);
    EXPECT_EQ(Renders::last_frames.load(), 920); // 3700 truncates to 3680 bytes
    EXPECT_EQ(scripted_sound.last_lock_offset.load(), 0u);
    EXPECT_EQ(scripted_sound.last_length1.load(), 3680u);
    EXPECT_EQ(scripted_sound.last_length2.load(), 0u);
    EXPECT_EQ(scripted_sound_sample(0), value_of_call(1));
    EXPECT_EQ(scripted_sound_sample(3680 / 2 - 1), value_of_call(1));
    EXPECT_EQ(scripted_sound_sample(3680 / 2), 0);
    EXPECT_EQ(audio_output.write_pos, 3680u);
}

TEST_F(AudioOutputTest, CursorJustPastTheLastStepRendersNothingAndAWrapSplitsTheRegion) {
    scripted_sound.cursor.store(65504);
    ASSERT_TRUE(audio_open(Renders::fill, nullptr, nullptr));
    wait_cycles();
    ASSERT_EQ(Renders::calls.load(), 1);
    EXPECT_EQ(Renders::last_frames.load(), 16376); // the largest block
    ASSERT_EQ(audio_output.write_pos, 65504u);

    scripted_sound.cursor.store(65530); // truncates to 65504: nothing new
    wait_cycles();
    EXPECT_EQ(Renders::calls.load(), 1);
    EXPECT_EQ(audio_output.write_pos, 65504u);

    scripted_sound.cursor.store(100); // P = 96, N = 96 - 65504 + 65536 = 128 bytes
    wait_cycles();
    ASSERT_EQ(Renders::calls.load(), 2);
    EXPECT_EQ(Renders::last_frames.load(), 32);
    EXPECT_EQ(scripted_sound.last_lock_offset.load(), 65504u);
    EXPECT_EQ(scripted_sound.last_lock_bytes.load(), 128u);
    EXPECT_EQ(scripted_sound.last_length1.load(), 32u); // at the end of the ring
    EXPECT_EQ(scripted_sound.last_length2.load(), 96u); // at its start
    EXPECT_EQ(audio_output.write_pos, 96u);
    EXPECT_EQ(scripted_sound_sample(65504 / 2), value_of_call(2));
    EXPECT_EQ(scripted_sound_sample(65535 / 2), value_of_call(2));
    EXPECT_EQ(scripted_sound_sample(0), value_of_call(2));
    EXPECT_EQ(scripted_sound_sample(96 / 2 - 1), value_of_call(2));
    EXPECT_EQ(scripted_sound_sample(96 / 2), value_of_call(1)); // untouched since the first call
}

TEST_F(AudioOutputTest, BufferLostAtTheCursorReadingIsRestoredWithinTheCycle) {
    scripted_sound.cursor.store(6400);
    scripted_sound.lose_positions.store(1);
    ASSERT_TRUE(audio_open(Renders::fill, nullptr, nullptr));
    // The lost reading and its retry are both in the first cycle, before its block is written: the
    // third reading, in the next cycle, comes after it.
    wait_cycles(3);
    EXPECT_EQ(scripted_sound.restores.load(), 1);
    EXPECT_EQ(Renders::calls.load(), 1); // the retried reading rendered in the same cycle
    EXPECT_EQ(Renders::last_frames.load(), 1600);
    EXPECT_EQ(scripted_sound_sample(0), value_of_call(1));
}

TEST_F(AudioOutputTest, BufferLostAtTheLockLosesThatStretchOnly) {
    ASSERT_TRUE(audio_open(Renders::fill, nullptr, nullptr)); // the cursor stands at 0: no lock
    scripted_sound.lose_locks.store(1);
    scripted_sound.cursor.store(6400);
    wait_cycles();
    EXPECT_EQ(scripted_sound.restores.load(), 1);
    EXPECT_EQ(Renders::calls.load(), 0);      // the stretch up to 6400 is lost
    EXPECT_EQ(audio_output.write_pos, 6400u); // and not asked for again

    scripted_sound.cursor.store(8000);
    wait_cycles();
    EXPECT_EQ(Renders::calls.load(), 1);
    EXPECT_EQ(Renders::last_frames.load(), 400);
    EXPECT_EQ(scripted_sound.last_lock_offset.load(), 6400u);
    EXPECT_EQ(scripted_sound_sample(6400 / 2), value_of_call(1));
}

TEST_F(AudioOutputTest, ADeviceThatStaysLostIsRetriedAtLaterCyclesWithoutHoldingTheThread) {
    scripted_sound.cursor.store(6400);
    scripted_sound.lose_positions.store(20);
    ASSERT_TRUE(audio_open(Renders::fill, nullptr, nullptr));
    // A few restores per cycle at most, then the next cycle tries again; in the end it plays on.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Renders::calls.load() == 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(Renders::calls.load(), 1);
    EXPECT_EQ(Renders::last_frames.load(), 1600);
    // Restores were spread over several cycles: more than one cycle's retries, fewer than the losses.
    EXPECT_GT(scripted_sound.restores.load(), 4);
    EXPECT_LT(scripted_sound.restores.load(), 20);
}

TEST(SampleConversion, ScalesRoundsToEvenClipsAndSilencesNonFiniteSamples) {
    const struct {
        float in;
        std::int16_t out;
    } cases[] = {
        {1.0f, 32600},
        {-1.0f, -32600},
        {0.5f, 16384},
        {0.99f, 32440},
        {0.0f, 0},
        {-0.0f, 0},
        {2.0f, 32600},
        {-1e30f, -32600},
        {0.5f / 32768.0f, 0},         // 0.5 rounds to the even 0
        {1.5f / 32768.0f, 2},         // 1.5 rounds to the even 2
        {-2.5f / 32768.0f, -2},       // -2.5 rounds to the even -2
        {32600.5f / 32768.0f, 32600}, // at the limit
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), 0},
        {-std::numeric_limits<float>::infinity(), 0},
    };
    for (const auto &c : cases) EXPECT_EQ(sample_to_s16(c.in), c.out) << c.in;

    std::uint8_t bytes[4];
    const float two[2] = {-1.0f, 0.5f};
    samples_to_s16le(two, 2, bytes);
    EXPECT_EQ(bytes[0] | bytes[1] << 8, 0x10000 - 32600); // little-endian two's complement
    EXPECT_EQ(bytes[2] | bytes[3] << 8, 16384);
}

// The block conversion (eight samples at a time where it can) gives exactly the single-sample
// conversion: every quarter step of the 16-bit range and beyond the clip (all the ties), special
// values, and a million arbitrary bit patterns (NaN payloads, subnormals, huge values), converted
// in blocks of odd lengths at odd offsets so that the remainder path and unaligned data take part.
TEST(SampleConversion, BlocksConvertExactlyAsSingleSamples) {
    std::vector<float> in;
    for (int q = -4 * 32610; q <= 4 * 32610; ++q) in.push_back(static_cast<float>(q) / (4.0f * 32768.0f));
    const float specials[] = {0.0f,
                              -0.0f,
                              std::numeric_limits<float>::quiet_NaN(),
                              -std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::max(),
                              -std::numeric_limits<float>::max(),
                              std::numeric_limits<float>::denorm_min(),
                              -std::numeric_limits<float>::min()};
    in.insert(in.end(), std::begin(specials), std::end(specials));
    std::uint32_t bits = 12345;
    for (int i = 0; i < 1000000; ++i) {
        bits = bits * 1664525u + 1013904223u;
        float f;
        std::memcpy(&f, &bits, sizeof f);
        in.push_back(f);
    }
    std::vector<std::uint8_t> out(2 * in.size() + 2);
    std::size_t at = 0;
    for (std::uint32_t length = 1; at < in.size(); length = length % 37 + 1) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(length, in.size() - at));
        samples_to_s16le(in.data() + at, n, out.data() + 1 + 2 * at); // odd byte offset: unaligned
        at += n;
    }
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const auto got = static_cast<std::int16_t>(out[1 + 2 * i] | out[2 + 2 * i] << 8);
        if (got != sample_to_s16(in[i]) && mismatches++ < 5)
            ADD_FAILURE() << "sample " << i << " (" << in[i] << "): block gave " << got << ", single "
                          << sample_to_s16(in[i]);
    }
    EXPECT_EQ(mismatches, 0u);
}

// The same conversion reaches the device: the ring holds the converted values of the rendered block.
TEST_F(AudioOutputTest, TheRingReceivesTheConvertedSamples) {
    static const float pattern[4] = {1.0f, -1.0f, 0.5f, 0.99f};
    const RenderCallback write_pattern = [](void *, float *buffer, std::int32_t frames) {
        for (std::int32_t i = 0; i < 2 * frames; ++i) buffer[i] = pattern[i % 4];
        Renders::calls.fetch_add(1);
        return 0;
    };
    scripted_sound.cursor.store(64);
    ASSERT_TRUE(audio_open(write_pattern, nullptr, nullptr));
    wait_cycles();
    ASSERT_EQ(Renders::calls.load(), 1);
    const std::int16_t expected[4] = {32600, -32600, 16384, 32440};
    for (std::uint32_t i = 0; i < 32; ++i) EXPECT_EQ(scripted_sound_sample(i), expected[i % 4]) << i;
    EXPECT_EQ(scripted_sound_sample(32), 0);
}

TEST_F(AudioOutputTest, OpenSetsTheDeviceUpInOrderAndCloseReleasesEverything) {
    int window = 0;
    std::memset(scripted_sound.ring, 0xAB, sizeof scripted_sound.ring);
    ASSERT_TRUE(audio_open(Renders::fill, &window, &window));
    EXPECT_EQ(scripted_sound.window.load(), &window);
    EXPECT_EQ(scripted_sound.ring_size.load(), 65536u);
    EXPECT_EQ(scripted_sound.format_sets.load(), 1);
    EXPECT_EQ(scripted_sound.plays.load(), 1);
    EXPECT_TRUE(scripted_sound.playing.load());
    EXPECT_EQ(audio_output.scale, 32768.0f);
    EXPECT_EQ(audio_output.user, &window);
    for (std::uint32_t i = 0; i < 32768; ++i) ASSERT_EQ(scripted_sound_sample(i), 0) << i; // zeroed at open

    scripted_sound.cursor_step.store(3528); // keeps playing: the thread renders at every cycle
    wait_cycles(3);
    audio_close();
    const int readings = scripted_sound.position_readings.load();
    EXPECT_FALSE(audio_output.thread.joinable());
    EXPECT_EQ(scripted_sound.devices_released.load(), 1);
    EXPECT_EQ(scripted_sound.buffers_released.load(), 2);
    EXPECT_FALSE(scripted_sound.playing.load());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(scripted_sound.position_readings.load(), readings); // the thread has ended
}

// Any failing step of the open releases what was made so far and starts no thread; the format is
// best effort. A close after the failed open releases nothing more.
TEST_F(AudioOutputTest, FailingStepsOfTheOpenReleaseWhatExists) {
    const struct {
        ScriptedSoundStep step;
        bool opens;
        int devices, buffers;
    } cases[] = {
        {SCRIPTED_CREATE_DEVICE, false, 0, 0},  {SCRIPTED_COOPERATION, false, 1, 0},
        {SCRIPTED_CREATE_PRIMARY, false, 1, 0}, {SCRIPTED_CREATE_RING, false, 1, 1},
        {SCRIPTED_SET_FORMAT, true, 1, 2},      {SCRIPTED_LOCK, false, 1, 2},
        {SCRIPTED_UNLOCK, false, 1, 2},         {SCRIPTED_PLAY, false, 1, 2},
    };
    for (const auto &c : cases) {
        scripted_sound_reset();
        scripted_sound.fail_step.store(c.step);
        EXPECT_EQ(audio_open(Renders::fill, nullptr, nullptr), c.opens) << c.step;
        EXPECT_EQ(scripted_sound.devices_created.load(), c.devices) << c.step;
        EXPECT_EQ(scripted_sound.buffers_created.load(), c.buffers) << c.step;
        EXPECT_EQ(audio_output.thread.joinable(), c.opens) << c.step;
        if (!c.opens) {
            EXPECT_EQ(scripted_sound.devices_released.load(), c.devices) << c.step;
            EXPECT_EQ(scripted_sound.buffers_released.load(), c.buffers) << c.step;
        }
        audio_close();
        EXPECT_EQ(scripted_sound.devices_released.load(), c.devices) << c.step;
        EXPECT_EQ(scripted_sound.buffers_released.load(), c.buffers) << c.step;
        EXPECT_FALSE(scripted_sound.playing.load()) << c.step;
    }
}

} // namespace
