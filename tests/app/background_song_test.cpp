// The background song: the embedded image through the same parser as any other, its positioning at
// 8000 ms, and its start with and without a sound device (the scripted one).
#include "app/background_song.h"
#include "audio/audio_output.h"
#include "embedded/embedded_song.h"
#include "platform/clock.h"
#include "platform/sound_device_script.h"
#include "platform/ui_script.h"
#include "player/playback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

class BackgroundSong : public ::testing::Test {
  protected:
    void SetUp() override {
        scripted_sound_reset();
        ui_script_reset();
        song_set_seed_source({nullptr, 7});
    }
    void TearDown() override {
        song_close();
        audio_close();
        song_set_seed_source({clock_read_cycles, 0});
    }
    static PlaybackState state() { return song_player.sequencer.state.load(); }
};

TEST_F(BackgroundSong, TheEmbeddedImageIsAcceptedByTheParserAndOutlastsTheStart) {
    SongLayout layout;
    const char *reason = "";
    ASSERT_TRUE(parse_song_image(&layout, embedded_song, embedded_song_size, &reason)) << reason;
    ASSERT_TRUE(song_load(embedded_song, embedded_song_size));
    song_play(BACKGROUND_SONG_START_MS);
    EXPECT_EQ(state(), PlaybackState::Playing); // there is music after 8000 ms
}

// What positioning sends to the synthesizer is exactly what rendering from the start sends before
// the sample at 8000 ms (352800): the same events, and the same distance to the next one.
TEST_F(BackgroundSong, PositioningAt8000MsTicksOnlyWhatLiesBefore) {
    ASSERT_TRUE(song_load(embedded_song, embedded_song_size));
    song_play(0);
    std::vector<float> block(2 * 4096);
    constexpr std::int32_t TARGET = 352800;
    for (std::int32_t done = 0; done < TARGET - 1;) {
        const std::int32_t n = std::min<std::int32_t>(4096, TARGET - 1 - done);
        song_render(block.data(), n, 0);
        done += n;
    }
    // Rendered 352799 frames: every event before sample 352800 has been sent, none at or after it.
    struct Reached {
        std::int32_t current_tick, next_tick, samples_to_event;
        std::int32_t index[SONG_CHANNEL_COUNT][SONG_STREAMS_PER_CHANNEL];
    };
    const auto reached = [] {
        const Sequencer &q = song_player.sequencer;
        Reached r{q.current_tick, q.next_tick, q.samples_to_event, {}};
        for (int ch = 0; ch < SONG_CHANNEL_COUNT; ++ch)
            for (int s = 0; s < SONG_STREAMS_PER_CHANNEL; ++s)
                r.index[ch][s] = q.channels[ch].streams[s].index;
        return r;
    };
    Reached rendered = reached();
    rendered.samples_to_event -= 1; // counted from sample 352800

    song_play(BACKGROUND_SONG_START_MS);
    const Reached positioned = reached();
    EXPECT_EQ(positioned.current_tick, rendered.current_tick);
    EXPECT_EQ(positioned.next_tick, rendered.next_tick);
    EXPECT_EQ(positioned.samples_to_event, rendered.samples_to_event);
    for (int ch = 0; ch < SONG_CHANNEL_COUNT; ++ch)
        for (int s = 0; s < SONG_STREAMS_PER_CHANNEL; ++s)
            EXPECT_EQ(positioned.index[ch][s], rendered.index[ch][s]) << "channel " << ch << " stream " << s;
    EXPECT_GT(positioned.current_tick, 0); // events before the start did go out
}

TEST_F(BackgroundSong, StartsTheOutputAndPlaysFrom8000Ms) {
    scripted_sound.cursor_step.store(3528); // the device plays on: the thread renders every cycle
    start_background_song();
    EXPECT_EQ(song_player.open.load(), 1);
    EXPECT_EQ(state(), PlaybackState::Playing);
    EXPECT_TRUE(audio_output.thread.joinable());
    EXPECT_TRUE(scripted_sound.playing.load());
    EXPECT_GT(song_player.sequencer.current_tick, 0);
}

// DirectSound cooperates with the window it plays for: the device gets the main window's handle, and
// no handle when the song starts before any window exists.
TEST_F(BackgroundSong, TheDeviceGetsTheMainWindowsHandle) {
    start_background_song();
    EXPECT_EQ(scripted_sound.window.load(), nullptr);
    song_close();
    audio_close();

    ASSERT_EQ(ui_create_window("title", 500, 460), 1);
    ASSERT_NE(ui_native_window(), nullptr);
    start_background_song();
    EXPECT_TRUE(audio_output.thread.joinable());
    EXPECT_EQ(scripted_sound.window.load(), ui_native_window());
}

TEST_F(BackgroundSong, WithoutASoundDeviceTheSongIsOpenAndSilent) {
    scripted_sound.fail_step.store(SCRIPTED_CREATE_DEVICE);
    start_background_song();
    EXPECT_FALSE(audio_output.thread.joinable());
    EXPECT_EQ(song_player.open.load(), 1); // a failed output is not detected: open and silent
    EXPECT_EQ(state(), PlaybackState::Playing);
}

} // namespace
