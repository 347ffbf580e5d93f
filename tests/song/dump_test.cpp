// qmsong's decompiler: sources of images round-trip through the compiler, byte for byte for images
// the compiler wrote, sample for sample for images laid out otherwise.
#include "player/playback.h"
#include "player/song_image.h"
#include "song/song_compiler.h"
#include "song/song_dump.h"
#include "tests/player/fixture_songs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Same joining as in the diagnostics test, under the file name "dump".
std::string all(const std::vector<SongDiagnostic> &d) {
    std::string s;
    for (const SongDiagnostic &x : d) s += song_diagnostic_text("dump", x) + "\n";
    return s;
}

// Dumps an image to source and compiles that source back to an image. Any diagnostic that is not a
// warning fails the test. `notes` receives what the dumper reports about layouts the compiler
// would not write.
std::vector<std::uint8_t> rebuilt(const std::vector<std::uint8_t> &image, std::vector<std::string> *notes) {
    std::string source, error;
    EXPECT_TRUE(song_dump(image.data(), image.size(), &source, &error, notes)) << error;
    std::vector<std::uint8_t> out;
    std::vector<SongDiagnostic> d;
    EXPECT_TRUE(song_compile_image(source, &out, &d)) << all(d) << source;
    for (const SongDiagnostic &x : d) EXPECT_TRUE(x.warning) << all(d);
    return out;
}

// `blocks` blocks of 512 frames from the song's start.
std::vector<float> render(const std::vector<std::uint8_t> &image, int blocks) {
    const int frames = 512 * blocks;
    // A fixed seed makes two renders of equal images comparable sample for sample.
    song_set_seed_source({nullptr, 777});
    EXPECT_TRUE(song_load(image.data(), image.size()));
    song_play(0);
    // Two floats per frame.
    std::vector<float> out(2 * static_cast<std::size_t>(frames));
    // Renders in steps of 512 frames, filling `out` in order.
    for (int done = 0; done < frames; done += 512) song_render(out.data() + 2 * done, 512, 0);
    song_close();
    return out;
}

// The first differing sample, or -1.
long first_difference(const std::vector<float> &a, const std::vector<float> &b) {
    // memcmp compares bit patterns, so 0.0 and -0.0 differ while equal NaNs match.
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return static_cast<long>(i);
    // When one render is a prefix of the other, the first index past the shorter one counts as the
    // difference.
    return a.size() == b.size() ? -1 : static_cast<long>(std::min(a.size(), b.size()));
}

std::string documented_example() {
    std::ifstream in(QM_SOURCE_DIR "/docs/song-format.md");
    const std::string doc{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Finds the first yaml fence after the heading. The 8 added to start skips the fence text
    // "```yaml\n" itself, up to the closing fence.
    const std::size_t start = doc.find("```yaml\n", doc.find("## A complete example"));
    return doc.substr(start + 8, doc.find("```", start + 8) - start - 8);
}

TEST(Dump, CompiledImagesComeBackByteForByte) {
    // The empty source is included as well.
    const char *sources[] = {
        "",
        "song: {tempo: 90, time: 6/8}\nchannels: {x: {patch: p}}\npatches: {p: {osc1: {mode: 9}}}\n"
        "patterns: {a: \"c4/8 cc1=3 bend=100 d4 @p e4\"}\narrangement: [{x: a}, {x: a, tempo: 45}]\n",
        "globals: {extra: [1, 2, 3]}\nspeech: {a: \"!ah_ \\xE9\\x01\", b: \"\"}\n"
        "channels: {v: {channel: 15, events: {notes: \"0:60:200 9:250:0\", cc4: \"0:1 3:2 3:4\"}}}\n",
    };
    for (const char *source : sources) {
        std::vector<std::uint8_t> image;
        std::vector<SongDiagnostic> d;
        // A source that fails to compile is reported, and the remaining sources still run.
        if (!song_compile_image(source, &image, &d)) {
            ADD_FAILURE() << all(d);
            continue;
        }
        std::vector<std::string> notes;
        EXPECT_EQ(rebuilt(image, &notes), image) << source;
        // Images the compiler wrote need no note about their layout.
        EXPECT_TRUE(notes.empty());
    }
    std::vector<std::uint8_t> image;
    std::vector<SongDiagnostic> d;
    ASSERT_TRUE(song_compile_image(documented_example(), &image, &d)) << all(d);
    std::vector<std::string> notes;
    // The example from the format document must also round-trip byte for byte.
    EXPECT_EQ(rebuilt(image, &notes), image);
}

TEST(Dump, WriterFixturesRenderIdentically) {
    // Written as the compiler never writes: a 23-byte globals block, no global track, bytes above 127,
    // two controller events at one tick, a note stream past the end tick, 8-bit speech text.
    SongDescription s = sounding_song();
    s.ticks_per_beat = 128;
    s.patches.push_back(s.patches[0]);
    s.patches[1].voice[2] = 2;   // pulse
    s.patches[1].voice[7] = 200; // above the scale
    s.patches[1].mods = {{0, 100, 37}, {13, 64, 200}};
    SongChannel &c = s.channels[3];
    c.notes = {{0, 60, 100}, {0, 67, 90}, {3000, 60, 0}, {3000, 67, 0}, {3000, 72, 127}, {9000, 72, 0}};
    c.programs = {{0, 1}, {5000, 0}};
    c.controllers[0] = {{10, 5}, {10, 6}};
    c.pitch_bends = {{20, 1, 2}};
    s.speech_texts = {"!ah_", std::string("\x80\xFF", 2)};
    s.end_tick = 8000; // the last release lies past the end
    // write_fixture lays the image out as the compiler never would, so only the sound is compared,
    // not the bytes.
    std::vector<std::uint8_t> image = write_fixture(s);
    std::vector<std::string> notes;
    const std::vector<std::uint8_t> again = rebuilt(image, &notes);
    // 260 blocks of 512 give 133120 frames, so the render reaches past the 9000-tick release.
    const std::vector<float> original = render(image, 260);
    float peak = 0;
    for (float x : original) peak = std::max(peak, std::abs(x));
    EXPECT_GT(peak, 0.01f); // the comparison is of sound, not of silence
    const long diff = first_difference(original, render(again, 260));
    EXPECT_EQ(diff, -1) << "first differing sample " << diff;
}

TEST(Dump, SharedPatchOffsetsAndLostEventsAreNoted) {
    SongDescription s = sounding_song();
    s.patches.push_back(s.patches[0]);
    s.channels[0].notes = {{0, 60, 100}, {500, 60, 0}};
    s.channels[0].programs = {{0, 1}};
    std::vector<std::uint8_t> image = write_fixture(s);
    SongLayout layout;
    ASSERT_TRUE(parse_song_image(&layout, image.data(), image.size()));
    // Program 1 shares program 0's patch bytes.
    const std::size_t table = static_cast<std::size_t>(layout.patch_map - image.data());
    // Copies the map's first four bytes over the next four.
    std::memcpy(&image[table + 4], &image[table], 4);
    std::vector<std::string> notes;
    const std::vector<std::uint8_t> again = rebuilt(image, &notes);
    // The shared offset is not reproduced, so the bytes differ and exactly one note says so. The
    // rendered sound must still match.
    EXPECT_NE(again, image);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("laid out otherwise"), std::string::npos);
    EXPECT_EQ(first_difference(render(image, 90), render(again, 90)), -1);
}

TEST(Dump, RejectedImagesSayWhy) {
    // Three bytes are rejected, with a reason in `error`.
    const std::vector<std::uint8_t> junk = {1, 2, 3};
    std::string source, error;
    std::vector<std::string> notes;
    EXPECT_FALSE(song_dump(junk.data(), junk.size(), &source, &error, &notes));
    EXPECT_NE(error.find("rejected song image"), std::string::npos);
}

} // namespace
