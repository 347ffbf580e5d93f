// The SDL sound device through SDL's disk driver, which writes what the device plays to a file:
// the ring plays in a loop from position 0, the cursor follows, and missing drivers or devices fail.
#include "platform/sound_device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

class SdlSoundDevice : public ::testing::Test {
  protected:
    void SetUp() override {
        file = fs::temp_directory_path() / ("qm_sound_" + std::to_string(::getpid()) + ".raw");
        ::setenv("SDL_AUDIODRIVER", "disk", 1);
        ::setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
        ::setenv("SDL_DISKAUDIODELAY", "0", 1); // no pacing: the device plays as fast as it can
    }
    void TearDown() override {
        fs::remove(file);
        ::unsetenv("SDL_AUDIODRIVER");
        ::unsetenv("SDL_DISKAUDIOFILE");
        ::unsetenv("SDL_DISKAUDIODELAY");
    }
    fs::path file;
};

TEST_F(SdlSoundDevice, PlaysTheRingInALoopFromPositionZero) {
    SoundDevice *device = sound_device_create();
    ASSERT_NE(device, nullptr) << sound_device_error();
    EXPECT_EQ(sound_device_set_cooperation(device, nullptr), 1);
    SoundBuffer *primary = sound_device_create_primary(device);
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(sound_buffer_set_format(primary, &SOUND_FORMAT), SOUND_OK);
    SoundBuffer *ring = sound_device_create_ring(device, &SOUND_FORMAT, 65536);
    ASSERT_NE(ring, nullptr);

    // A region that wraps comes in two parts; the whole ring in one.
    void *p1, *p2;
    std::uint32_t l1, l2;
    ASSERT_EQ(sound_buffer_lock(ring, 65504, 128, &p1, &l1, &p2, &l2), SOUND_OK);
    EXPECT_EQ(l1, 32u);
    EXPECT_EQ(l2, 96u);
    EXPECT_EQ(static_cast<std::uint8_t *>(p2) + 65504, static_cast<std::uint8_t *>(p1));
    ASSERT_EQ(sound_buffer_unlock(ring, p1, l1, p2, l2), SOUND_OK);
    ASSERT_EQ(sound_buffer_lock(ring, 0, 65536, &p1, &l1, &p2, &l2), SOUND_OK);
    ASSERT_EQ(l1, 65536u);
    EXPECT_EQ(p2, nullptr);
    for (std::uint32_t i = 0; i < l1; ++i)
        static_cast<std::uint8_t *>(p1)[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    ASSERT_EQ(sound_buffer_unlock(ring, p1, l1, p2, l2), SOUND_OK);

    std::uint32_t cursor = 1;
    ASSERT_EQ(sound_buffer_play_position(ring, &cursor), SOUND_OK);
    EXPECT_EQ(cursor, 0u); // nothing played before Play
    ASSERT_EQ(sound_buffer_play_looping(ring), SOUND_OK);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fs::exists(file) && fs::file_size(file) < 3 * 65536 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(sound_buffer_play_position(ring, &cursor), SOUND_OK);
    EXPECT_LT(cursor, 65536u);
    EXPECT_EQ(sound_buffer_restore(ring), SOUND_OK); // not lost: nothing to do
    sound_buffer_release(ring);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sound_buffer_release(primary);
    sound_device_release(device); // closes the file

    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> played{std::istreambuf_iterator<char>(in),
                                           std::istreambuf_iterator<char>()};
    // A paused device plays silence: the ring starts where the sound does (its byte 1 is the first
    // that is not 0).
    std::size_t start = 0;
    while (start < played.size() && played[start] == 0) ++start;
    ASSERT_GE(start, 1u);
    start -= 1;
    EXPECT_EQ(start % 4, 0u); // whole frames
    // Pausing at the release makes SDL's thread play silence until the device closes: the ring's
    // playing ends at its last byte that is not 0.
    std::size_t end = played.size();
    while (end > start && played[end - 1] == 0) --end;
    ASSERT_GE(end - start, 2u * 65536);
    for (std::size_t i = 0; start + i < end; ++i)
        ASSERT_EQ(played[start + i], static_cast<std::uint8_t>((i % 65536) * 7 + (i % 65536) / 256))
            << "byte " << i << " of the ring's playing";
}

// With no driver SDL's subsystem does not start; with a device the driver cannot open (the disk
// driver's file in a missing folder) the open fails. Either way: no device, and a reason.
TEST_F(SdlSoundDevice, MissingDriverOrDeviceGivesNoDevice) {
    ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    EXPECT_EQ(sound_device_create(), nullptr);
    EXPECT_NE(std::string(sound_device_error()).find("no sound driver"), std::string::npos)
        << sound_device_error();

    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", (file / "missing" / "out.raw").c_str(), 1);
    EXPECT_EQ(sound_device_create(), nullptr);
    EXPECT_NE(std::string(sound_device_error()).find("cannot open the sound device"), std::string::npos)
        << sound_device_error();

    // After the failures a device still opens.
    ::setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    SoundDevice *device = sound_device_create();
    EXPECT_NE(device, nullptr) << sound_device_error();
    sound_device_release(device);
}

} // namespace
