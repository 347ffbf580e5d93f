// The song compiler: sections, patches, channels, arrangement and the streams they make, and the
// documented example.
#include "player/song_image.h"
#include "song/song_compiler.h"
#include "song/song_params.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One line per diagnostic, each formatted with "src" as the source name, for failure messages.
std::string all(const std::vector<SongDiagnostic> &d) {
    std::string s;
    for (const SongDiagnostic &x : d) s += song_diagnostic_text("src", x) + "\n";
    return s;
}

// Requires both success and an empty diagnostic list.
SongDescription compile_ok(const std::string &source) {
    SongDescription song;
    std::vector<SongDiagnostic> d;
    EXPECT_TRUE(song_compile(source, &song, &d)) << all(d);
    EXPECT_TRUE(d.empty()) << all(d);
    return song;
}

// The YAML block of the "A complete example" section of the format's documentation.
std::string documented_example() {
    const std::string doc = slurp(QM_SOURCE_DIR "/docs/song-format.md");
    const std::size_t section = doc.find("## A complete example");
    // The first yaml fence after the section heading; the 8 skipped characters are the fence and
    // its newline.
    const std::size_t start = doc.find("```yaml\n", section);
    const std::size_t end = doc.find("```", start + 8);
    // Any missing marker gives an empty source, which the caller's assertion turns into a failure.
    if (section == std::string::npos || start == std::string::npos || end == std::string::npos) return "";
    return doc.substr(start + 8, end - start - 8);
}

// Goes all the way from source to image to parsed layout, checking that the first and last
// channels have notes and that there is one speech text.
TEST(SongFormatDoc, CompleteExampleCompilesCleanlyAndPlays) {
    const std::string source = documented_example();
    ASSERT_FALSE(source.empty());
    std::vector<std::uint8_t> image;
    std::vector<SongDiagnostic> d;
    ASSERT_TRUE(song_compile_image(source, &image, &d)) << all(d);
    EXPECT_TRUE(d.empty()) << all(d);
    SongLayout layout;
    ASSERT_TRUE(parse_song_image(&layout, image.data(), image.size()));
    EXPECT_GT(layout.channels[0].note_count, 0);
    EXPECT_GT(layout.channels[15].note_count, 0);
    EXPECT_EQ(layout.speech_count, 1);
}

TEST(SongFormatDoc, NamesEveryParameter) {
    const std::string doc = slurp(QM_SOURCE_DIR "/docs/song-format.md");
    for (const ParamInfo &p : PATCH_PARAMS)
        EXPECT_NE(doc.find("`" + param_path(p) + "`"), std::string::npos) << param_path(p);
    for (const ParamInfo &p : GLOBAL_PARAMS) {
        const std::string path = param_path(p);
        // A global parameter counts as documented if its own path appears in backticks or if any
        // backticked path starts with its group name and a dot.
        const bool listed = doc.find("`" + path + "`") != std::string::npos ||
                            doc.find("`" + std::string(p.group) + ".*`") != std::string::npos ||
                            doc.find("`" + std::string(p.group) + ".") != std::string::npos;
        EXPECT_TRUE(listed) << path;
    }
}

TEST(Compiler, EmptySourceIsASilentSong) {
    const SongDescription s = compile_ok("");
    EXPECT_EQ(s.ticks_per_beat, 96);
    EXPECT_TRUE(s.globals.empty());
    EXPECT_EQ(s.globals_block.size(), 22u);
    // Index 12 is the high cut, whose default is 127 rather than 0.
    EXPECT_EQ(s.globals_block[12], 127); // high cut off
    for (const SongChannel &c : s.channels) EXPECT_TRUE(c.notes.empty());
}

TEST(Compiler, PatchesByNameWithBaseAndDefaults) {
    const SongDescription s = compile_ok(R"(
patches:
  a:
    polyphony: 3
    transpose: -12
    osc1: {mode: sine, ring: on, detune: -64, volume: 90}
    filter2.mode: LadderHigh
    routing: Parallel
    key_sync: restart
    lfo2: {wave: SampleHold, polarity: Bipolar, env_mode: yes}
    compressor: {mode: RMS, stereo: Separate, auto_gain: off}
    fx_order: ChorusFirst
    chorus.amount: 100
    mods:
      - velocity -> env1.amplify 63
      - {from: lfo2, to: volume, amount: -64}
      - note -> none 1
      - 200 -> 87 0
  b:
    base: a
    osc1: {volume: 50}
    polyphony: 5
)");
    ASSERT_EQ(s.patches.size(), 2u);
    const SongPatch &a = s.patches[0], &b = s.patches[1];
    EXPECT_EQ(a.polyphony, 3);
    // Transpose -12 is stored offset from 64: 64 - 12 = 52.
    EXPECT_EQ(a.voice[1], 52);
    EXPECT_EQ(a.voice[2], 3);
    EXPECT_EQ(a.voice[3], 1);
    EXPECT_EQ(a.voice[5], 0);
    EXPECT_EQ(a.voice[7], 90);
    EXPECT_EQ(a.voice[23], 7);
    EXPECT_EQ(a.voice[26], 2);
    EXPECT_EQ(a.voice[58], 2);
    EXPECT_EQ(a.voice[51], 4);
    EXPECT_EQ(a.voice[53], 1);
    EXPECT_EQ(a.voice[56], 2);
    EXPECT_EQ(a.channel[20], 2);
    EXPECT_EQ(a.channel[21], 1);
    EXPECT_EQ(a.channel[22], 0);
    EXPECT_EQ(a.channel[7], 1);
    EXPECT_EQ(a.channel[13], 100);
    // Untouched fields keep their documented defaults.
    EXPECT_EQ(a.voice[0], 64);
    EXPECT_EQ(a.voice[8], 0); // osc2 off
    EXPECT_EQ(a.channel[0], 100);
    ASSERT_EQ(a.mods.size(), 4u);
    EXPECT_EQ(a.mods[0].source, 0);
    // Mod amounts are stored offset by 64: 63 becomes 127, and -64 becomes 0.
    EXPECT_EQ(a.mods[0].amount, 127);
    EXPECT_EQ(a.mods[0].destination, 37);
    EXPECT_EQ(a.mods[1].source, 11);
    EXPECT_EQ(a.mods[1].amount, 0);
    EXPECT_EQ(a.mods[1].destination, 59);
    EXPECT_EQ(a.mods[2].source, 12);
    // The name "none" maps to destination 88.
    EXPECT_EQ(a.mods[2].destination, 88);
    // A mod given as bare numbers keeps them as written, even a source of 200.
    EXPECT_EQ(a.mods[3].source, 200);
    EXPECT_EQ(a.mods[3].destination, 87);
    // The derived patch: everything of its base but what it overrides.
    EXPECT_EQ(b.voice[7], 50);
    EXPECT_EQ(b.polyphony, 5);
    EXPECT_EQ(b.voice[2], 3);
    // Things b does not set, such as voice[2] and all four mods, come from a.
    EXPECT_EQ(b.mods.size(), 4u);
}

TEST(Compiler, GlobalsByName) {
    const SongDescription s = compile_ok(R"(
globals:
  reverb: {time: 1, brightness: 2, low_cut: 3, input: 4}
  delay.amount: 5
  cut: {low: 11, high: 12}
  compressor: {mode: Peak, output_gain: 21}
  extra: [7, 8]
)");
    // The two extra bytes are appended after the 22 named ones, making 24.
    ASSERT_EQ(s.globals_block.size(), 24u);
    EXPECT_EQ(s.globals_block[0], 1);
    EXPECT_EQ(s.globals_block[3], 4);
    EXPECT_EQ(s.globals_block[4], 5);
    EXPECT_EQ(s.globals_block[11], 11);
    EXPECT_EQ(s.globals_block[12], 12);
    // Compressor mode Peak is stored as 1.
    EXPECT_EQ(s.globals_block[13], 1);
    EXPECT_EQ(s.globals_block[21], 21);
    EXPECT_EQ(s.globals_block[22], 7);
}

TEST(Compiler, ArrangementPlacesTransposesAndRepeats) {
    const SongDescription s = compile_ok(R"(
song: {ticks_per_beat: 4, tempo: 150, time: 3/4}
patches: {p: {}}
channels:
  one: {patch: p}
  two: {channel: 5, patch: p, volume: 50}
patterns:
  a: "c4/4 d4"
  b: {bars: 2, notes: "e4/4"}
arrangement:
  - {one: "a, a+2", two: "b-12"}
  - {one: a*2, repeat: 2, transpose: 1, time: 2/4}
  - {one: rest*2}
  - {one: a, tempo: 75}
)");
    // Row 1 lasts 6 beats (pattern b's 2 bars of 3/4); rows 2 and 3 two beats each; then four beats of rest.
    std::vector<std::pair<int, int>> ons;
    for (const SongNoteEvent &n : s.channels[0].notes)
        if (n.velocity) ons.push_back({n.tick, n.note});
    // At 4 ticks per beat, row 1 takes 24 ticks; row 2's a*2 is 16 ticks, played twice to tick 56;
    // rest*2 is two 2/4 bars, 16 ticks, to 72; then a plays at 72 and 76. The transpose of 1 lifts
    // c4 60 and d4 62 to 61 and 63.
    const std::vector<std::pair<int, int>> expected = {
        {0, 60},  {4, 62},  {8, 62},  {12, 64}, // a, a+2
        {24, 61}, {28, 63}, {32, 61}, {36, 63}, // a*2 transposed, first time
        {40, 61}, {44, 63}, {48, 61}, {52, 63}, // and again
        {72, 60}, {76, 62}};                    // after two bars of 2/4 rest
    EXPECT_EQ(ons, expected);
    ASSERT_EQ(s.channels[5].notes.size(), 2u);
    // e4 is 64; "b-12" lowers it to 52, and its release comes one beat later, at tick 4.
    EXPECT_EQ(s.channels[5].notes[0].note, 52);
    EXPECT_EQ(s.channels[5].notes[1].tick, 4);
    // The channel's own settings made a third program.
    ASSERT_EQ(s.patches.size(), 2u);
    EXPECT_EQ(s.patches[1].channel[0], 50);
    ASSERT_EQ(s.channels[5].programs.size(), 1u);
    EXPECT_EQ(s.channels[5].programs[0].value, 1);
    ASSERT_EQ(s.globals.size(), 3u);
    EXPECT_EQ(s.globals[0].tick, 0);
    // Tempo 150 beats per minute is 60000000 / 150 = 400000 microseconds; tempo 75 at tick 72
    // gives 800000.
    EXPECT_EQ(s.globals[0].tempo, 400000u);
    EXPECT_EQ(s.globals[0].numerator, 3);
    EXPECT_EQ(s.globals[1].tick, 24);
    EXPECT_EQ(s.globals[1].tempo, 400000u);
    EXPECT_EQ(s.globals[1].numerator, 2);
    EXPECT_EQ(s.globals[2].tick, 72);
    EXPECT_EQ(s.globals[2].tempo, 800000u);
    // The last row ends at 72 + 8 = 80.
    EXPECT_EQ(s.end_tick, 80);
}

TEST(Compiler, ReleasesComeBeforeStartsAtOneTick) {
    const SongDescription s =
        compile_ok("patterns: {a: \"c4 c4 [c4 e4]\"}\nchannels: {x: {}}\narrangement: [{x: a}]\n");
    const auto &n = s.channels[0].notes;
    // Three c4 notes and one e4, each with a start and a release: eight events.
    ASSERT_EQ(n.size(), 8u);
    EXPECT_EQ(n[1].tick, 96);
    EXPECT_EQ(n[1].velocity, 0); // c4 released ...
    EXPECT_EQ(n[2].tick, 96);
    EXPECT_EQ(n[2].velocity, 100); // ... before it starts again
}

TEST(Compiler, MarksAndAutomationBecomeEvents) {
    const SongDescription s = compile_ok(R"(
song: {ticks_per_beat: 96}
patches: {a: {}, b: {}}
speech: {zero: "!ah_", one: "!oh_"}
channels:
  x: {patch: a, controllers: {cc7: 90}}
  v: {channel: 15}
patterns:
  p:
    notes: "@b c4 cc2=5 bend=-8192 d4 tempo=60"
    cc1: "0>4/4 9/4"
    bend: "8191/4"
  s: "say=one speed=2 formant=70 c4"
arrangement:
  - {x: p, v: s}
)");
    const SongChannel &x = s.channels[0];
    ASSERT_EQ(x.programs.size(), 1u); // the channel's program a and @b share tick 0: b is kept
    EXPECT_EQ(x.programs[0].value, 1);
    ASSERT_EQ(x.controllers[6].size(), 1u);
    EXPECT_EQ(x.controllers[6][0].value, 90);
    ASSERT_EQ(x.controllers[1].size(), 1u);
    // cc2=5 follows one beat of c4, so it lands at tick 96.
    EXPECT_EQ(x.controllers[1][0].tick, 96);
    std::vector<std::pair<int, int>> cc1;
    for (const SongValueEvent &e : x.controllers[0]) cc1.push_back({e.tick, e.value});
    // The ramp from 0 to 4 over one beat of 96 ticks steps every 24 ticks, starting 12 ticks in,
    // and then 9 comes at the next beat.
    const std::vector<std::pair<int, int>> ramp = {{0, 0}, {12, 1}, {36, 2}, {60, 3}, {84, 4}, {96, 9}};
    EXPECT_EQ(cc1, ramp);
    ASSERT_EQ(x.pitch_bends.size(), 2u); // 8191 at tick 0 from the bend line, -8192 at tick 96
    // Bend values are offset by 8192 and split into two 7-bit bytes: 8191 + 8192 = 16383 gives 127
    // and 127, and -8192 gives 0 and 0.
    EXPECT_EQ(x.pitch_bends[0].low, 127);
    EXPECT_EQ(x.pitch_bends[0].high, 127);
    EXPECT_EQ(x.pitch_bends[1].tick, 96);
    EXPECT_EQ(x.pitch_bends[1].low, 0);
    EXPECT_EQ(x.pitch_bends[1].high, 0);
    ASSERT_EQ(s.globals.size(), 1u);
    // tempo=60 comes after two one-beat notes, at tick 192; 60 beats per minute is 1000000
    // microseconds.
    EXPECT_EQ(s.globals[0].tick, 192);
    EXPECT_EQ(s.globals[0].tempo, 1000000u);
    const SongChannel &v = s.channels[15];
    ASSERT_EQ(v.controllers[3].size(), 1u); // speed and say share a tick: the later, speed, is kept
    EXPECT_EQ(v.controllers[3][0].value, 65);
    ASSERT_EQ(v.controllers[4].size(), 1u);
    EXPECT_EQ(v.controllers[4][0].value, 70);
    ASSERT_EQ(s.speech_texts.size(), 2u);
    EXPECT_EQ(s.speech_texts[1], "!oh_");
}

TEST(Compiler, FlatEventsStayExactlyAsWritten) {
    const SongDescription s = compile_ok(R"(
patches: {a: {}, b: {}}
channels:
  x:
    channel: 9
    events:
      notes: "0:60:100 0:200:255 5:60:0"
      programs: "0:b 7:3"
      bend: "1:2:3"
      cc7: "4:250 4:251"
)");
    const SongChannel &x = s.channels[9];
    ASSERT_EQ(x.notes.size(), 3u);
    // Flat events keep values above 127 exactly as written.
    EXPECT_EQ(x.notes[1].note, 200);
    EXPECT_EQ(x.notes[1].velocity, 255);
    ASSERT_EQ(x.programs.size(), 2u);
    // A program given by patch name becomes that patch's index, so b is 1, while a number such as
    // 3 is kept as it stands.
    EXPECT_EQ(x.programs[0].value, 1);
    EXPECT_EQ(x.programs[1].value, 3);
    ASSERT_EQ(x.controllers[6].size(), 2u); // both kept
    EXPECT_EQ(x.controllers[6][1].value, 251);
    EXPECT_EQ(x.pitch_bends[0].high, 3);
    // The end tick is the latest event tick, the program change at 7.
    EXPECT_EQ(s.end_tick, 7);
}

TEST(Compiler, SongEndAndMicrosecondTempo) {
    // The "us" suffix gives the tempo in microseconds directly; thirty_seconds sets the third
    // field of the global event.
    const SongDescription s = compile_ok("song: {tempo: 371519us, end: 5, thirty_seconds: 24}\n");
    ASSERT_EQ(s.globals.size(), 1u);
    EXPECT_EQ(s.globals[0].tempo, 371519u);
    EXPECT_EQ(s.globals[0].third, 24);
    EXPECT_EQ(s.end_tick, 5);
}

} // namespace

namespace {

// Each entry's index must equal its position, so the tables name every byte once and in order.
TEST(ParamTables, CoverEveryByteOnceInOrder) {
    for (int i = 0; i < SONG_PATCH_PARAMS; ++i)
        EXPECT_EQ(PATCH_PARAMS[i].index, i) << param_path(PATCH_PARAMS[i]);
    for (int i = 0; i < GLOBALS_BLOCK_SIZE; ++i)
        EXPECT_EQ(GLOBAL_PARAMS[i].index, i) << param_path(GLOBAL_PARAMS[i]);
    // Channel-parameter destinations are offset by PATCH_CHANNEL_PARAMS, and voice ones start from
    // their section's base.
    EXPECT_EQ(mod_destination_value("chorus.depth"), PATCH_CHANNEL_PARAMS + CP_CHORUS + MODDELAY_P_DEPTH);
    EXPECT_EQ(mod_destination_value("lfo2.rate"), VP_LFO2 + LFO_P_RATE);
}

} // namespace
