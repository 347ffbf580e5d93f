// The player driven by the output's own thread, as in the programs: the main thread plays, stops,
// fades and closes while audio_thread renders blocks without pause. Run under ThreadSanitizer (the
// tsan preset) this shows the handshake keeps the synthesizer to one thread at a time.
#include "audio/audio_output.h"
#include "platform/clock.h"
#include "platform/sound_device_script.h"
#include "player/playback.h"
#include "tests/player/fixture_songs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

bool open_output(RenderCallback callback, void *user) {
    return audio_open(callback, user, nullptr);
}
const SongOutput AUDIO{open_output, audio_close};

SongDescription busy_song() {
    SongDescription s = sounding_song();
    s.end_tick = 128 * 64;
    s.channels[0].programs = {{0, 0}};
    for (int beat = 0; beat < 64; ++beat) {
        s.channels[0].notes.push_back({128 * beat, static_cast<std::uint8_t>(48 + beat % 24), 100});
        s.channels[0].notes.push_back({128 * beat + 100, static_cast<std::uint8_t>(48 + beat % 24), 0});
    }
    return s;
}

class PlaybackThread : public ::testing::Test {
  protected:
    void SetUp() override {
        scripted_sound_reset();
        song_set_seed_source({nullptr, 7});
        image = write_fixture(busy_song());
    }
    void TearDown() override {
        song_close();
        song_set_seed_source({clock_read_cycles, 0});
    }
    // Waits (at most 5 s) until the output's thread has run `cycles` more cycles.
    static void wait_cycles(int cycles) {
        const int target = scripted_sound.position_readings.load() + cycles;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (scripted_sound.position_readings.load() < target && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GE(scripted_sound.position_readings.load(), target) << "the output stopped cycling";
    }
    static PlaybackState state() { return song_player.sequencer.state.load(); }
    std::vector<std::uint8_t> image;
};

TEST_F(PlaybackThread, PlayStopAndFadeWhileTheOutputRenders) {
    scripted_sound.cursor_step.store(2048); // 512 frames per reading: the thread renders every cycle
    ASSERT_TRUE(song_open(image.data(), image.size(), &AUDIO));
    ASSERT_TRUE(audio_output.thread.joinable());
    for (int round = 0; round < 40; ++round) {
        song_play(round % 3 == 0 ? 0 : 700 * round); // all before the end at 32 s
        ASSERT_EQ(song_player.open.load(), 1);
        ASSERT_EQ(state(), PlaybackState::Playing) << round;
        wait_cycles(1);
        switch (round % 4) {
        case 0:
            song_stop(0);
            EXPECT_EQ(state(), PlaybackState::Idle);
            break;
        case 1:
            song_stop(20); // ends on the output's thread within a few blocks
            break;
        case 2:
            song_stop(5000); // still fading when the next song_play starts
            break;
        default:
            break;
        }
        wait_cycles(1);
    }
    // A play right after a fade began is not ended by that fade.
    song_stop(30);
    song_play(0);
    wait_cycles(4);
    EXPECT_EQ(state(), PlaybackState::Playing);

    song_stop(20);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (state() != PlaybackState::Idle && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(state(), PlaybackState::Idle); // the fade ended on the output's thread

    song_close();
    EXPECT_FALSE(audio_output.thread.joinable());
    EXPECT_EQ(song_player.open.load(), 0);
}

} // namespace
