// The program's own song, "Lanterns over Quillmoor": small, within its length, peak and loudness,
// and positioned at 8000 ms where its groove begins. The figures are the song's own, worked out from
// its source once (bar 5 starts at tick 1536 and sample 352096; the open hat follows at tick 1584).
#include "app/background_song.h"
#include "audio/sample_s16.h"
#include "embedded/embedded_song.h"
#include "platform/clock.h"
#include "player/playback.h"
#include "tools/song_loudness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

class EmbeddedSong : public ::testing::Test {
  protected:
    void SetUp() override { song_set_seed_source({nullptr, 7}); }
    void TearDown() override {
        song_close();
        song_set_seed_source({clock_read_cycles, 0});
    }
};

TEST_F(EmbeddedSong, IsASmallImage) {
    SongLayout layout;
    const char *reason = "";
    ASSERT_TRUE(parse_song_image(&layout, embedded_song, embedded_song_size, &reason)) << reason;
    EXPECT_LE(embedded_song_size, 20u * 1024);
}

// The whole song and four seconds of tail, rendered as qmsong renders it.
TEST_F(EmbeddedSong, LengthPeakAndLoudnessAreWithinTheirLimits) {
    ASSERT_TRUE(song_load(embedded_song, embedded_song_size));
    song_play(0);
    LoudnessMeter *meter = loudness_open(SONG_SAMPLE_RATE);
    ASSERT_NE(meter, nullptr);
    constexpr std::int32_t BLOCK = 4096;
    std::vector<float> block(2 * BLOCK);
    std::int64_t frames = 0, finished_at = -1;
    int largest_s16 = 0;
    while (finished_at < 0 || frames < finished_at + 4 * SONG_SAMPLE_RATE) {
        song_render(block.data(), BLOCK, 0);
        for (const float x : block) largest_s16 = std::max(largest_s16, std::abs(int{sample_to_s16(x)}));
        ASSERT_TRUE(loudness_add(meter, block.data(), BLOCK));
        frames += BLOCK;
        if (finished_at < 0 && song_player.sequencer.state.load() == PlaybackState::Finished)
            finished_at = frames;
        ASSERT_LT(frames, 10 * 60 * SONG_SAMPLE_RATE) << "the song does not finish";
    }
    Loudness l{};
    ASSERT_TRUE(loudness_result(meter, &l));
    loudness_close(meter);

    const double seconds = static_cast<double>(frames) / SONG_SAMPLE_RATE;
    EXPECT_GE(seconds, 150.0);
    EXPECT_LE(seconds, 210.0);
    EXPECT_LT(largest_s16, 32600); // nothing reaches the clip of the sound output
    EXPECT_LE(l.sample_peak_dbfs, -1.0);
    EXPECT_LE(l.true_peak_dbtp, -1.0);
    EXPECT_NEAR(l.integrated_lufs, -16.0, 2.0);
}

TEST_F(EmbeddedSong, PositioningAt8000MsStopsAtTheGroove) {
    ASSERT_TRUE(song_load(embedded_song, embedded_song_size));
    song_play(BACKGROUND_SONG_START_MS);
    const Sequencer &q = song_player.sequencer;
    std::int32_t sent = q.global.index;
    for (const ChannelCursor &c : q.channels)
        for (const StreamCursor &s : c.streams) sent += s.index;
    EXPECT_EQ(q.current_tick, 1536); // bar 5, 12 ms before the start position
    EXPECT_EQ(q.next_tick, 1584);    // the first open hat, an eighth later
    EXPECT_EQ(q.samples_to_event, 10304);
    EXPECT_EQ(sent, 330); // the events of the 215 ticks up to bar 5, and no later one
}

} // namespace
