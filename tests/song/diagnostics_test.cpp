// Errors and warnings of the song compiler: where they point and what they say.
#include "song/song_compiler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Expected outcome of compiling one source. `warning` means the first diagnostic is only a
// warning, and then the compile must also succeed.
struct DiagnosticCase {
    const char *source;
    int line, column;
    bool warning;
    const char *message; // a part of the first diagnostic's message
};

// Joins every diagnostic into one text, one per line under the file name "src". A failed
// expectation then shows them all, not only the first.
std::string all(const std::vector<SongDiagnostic> &d) {
    std::string s;
    for (const SongDiagnostic &x : d) s += song_diagnostic_text("src", x) + "\n";
    return s;
}

// Only the first diagnostic of each case is checked. Its message need only contain the given part,
// so lists of choices are cut off after a comma. Columns are 1-based and point at the offending
// value itself. For example, in "  - {x: \"a, b\"}", column 13 lands on b inside the quoted list.
// For two channels given number 2, column 42 lands on the second 2, not the first.
TEST(Diagnostics, PointAtTheOffendingText) {
    const DiagnosticCase cases[] = {
        {"patches:\n  p:\n    osc1: {mode: sqare}\n", 3, 18, false,
         "unknown oscillator mode 'sqare' (TriSaw, Pulse, Sine, Noise, FmSine, AuxA, AuxB, Off)"},
        {"patches:\n  p: {filter1: {mode: Lo}}\n", 2, 23, false, "unknown filter mode 'Lo' (Off, Low, Band,"},
        {"patches:\n  p: {osc1: {volume: 300}}\n", 2, 22, false, "osc1.volume 300 is outside (0 to 255)"},
        {"patches:\n  p: {osc1: {volume: 200}}\n", 2, 22, true, "above 127"},
        {"patches:\n  p: {osc1: {vol: 2}}\n", 2, 14, false, "unknown field 'vol' of osc1 (mode, ring,"},
        {"patches:\n  p: {oscx: 1}\n", 2, 7, false, "unknown patch field 'oscx' (pan, transpose, osc1,"},
        {"patches:\n  p: {base: q}\n", 2, 13, false, "unknown base patch 'q'"},
        {"patches:\n  p: {base: p}\n", 2, 3, false, "is its own base"},
        {"patches:\n  p: {mods: [velocity -> env9.attack 3]}\n", 2, 14, false,
         "unknown modulation destination"},
        {"patches:\n  p: {mods: [wind -> volume 3]}\n", 2, 14, false,
         "unknown modulation source 'wind' (velocity,"},
        {"patches:\n  p: {mods: [velocity -> volume 99]}\n", 2, 14, true, "above 63"},
        {"song: {tempo: 4278790080us}\n", 1, 15, true, "where the player's tempo arithmetic wraps"},
        {"song: {tempo: 4294967296us}\n", 1, 15, false, "expected microseconds per beat 1 to 9739130us"},
        {"patterns:\n  a: \"c4 x4 d4\"\n", 2, 10, false, "expected a note"},
        {"patterns:\n  a: |\n    c4 d4\n    e4 q9\n", 4, 8, false, "expected a note"},
        {"patterns:\n  a:\n    notes: c4/3 /8\n", 3, 17, false, "expected a note"},
        {"patterns:\n  a: {cc1: \"0 200\"}\n", 2, 15, false, "expected a value 0 to 127"},
        {"patterns:\n  a: {tune: c4}\n", 2, 7, false, "unknown pattern field 'tune'"},
        {"channels: {x: {}}\narrangement:\n  - {x: nope}\n", 3, 9, false, "unknown pattern 'nope'"},
        {"channels: {x: {}}\npatterns: {a: c4}\narrangement:\n  - {x: \"a, b\"}\n", 4, 13, false,
         "unknown pattern 'b'"},
        {"patterns: {a: c4}\narrangement:\n  - {y: a}\n", 3, 6, false,
         "unknown channel 'y' (no channels defined"},
        {"channels: {x: {patch: nope}}\n", 1, 23, false, "unknown patch 'nope'"},
        {"channels: {x: {channel: 16}}\n", 1, 25, false, "channel number 16 is outside (0 to 15)"},
        {"channels: {x: {channel: 2}, y: {channel: 2}}\n", 1, 42, false,
         "channel 2 is given to two channel names"},
        {"channels: {x: {}}\npatterns: {a: \"@nope c4\"}\narrangement: [{x: a}]\n", 2, 16, false,
         "unknown patch 'nope'"},
        {"channels: {x: {channel: 15}}\npatterns: {a: \"say=nope c4\"}\narrangement: [{x: a}]\n", 2, 16,
         false, "unknown speech text 'nope'"},
        {"channels: {x: {}}\npatterns: {a: \"say=t c4\"}\nspeech: {t: ah}\narrangement: [{x: a}]\n", 2, 16,
         true, "only channel 15 speaks"},
        {"channels: {x: {}}\npatterns: {a: \"c4/2 | c4\"}\narrangement: [{x: a}]\n", 2, 21, true,
         "bar line '|' falls inside a bar, at bar 1 beat 3"},
        {"channels: {x: {}}\npatterns: {a: \"c4/1024\"}\narrangement: [{x: a}]\n", 2, 16, true,
         "no whole number of ticks"},
        {"channels: {x: {}}\npatterns: {a: \"c-1\"}\narrangement: [{x: a-1}]\n", 2, 16, true,
         "outside c-1 to g9"},
        {"song: {tempo: fast}\n", 1, 15, false, "expected tempo in beats per minute"},
        {"song: {time: 4/3}\n", 1, 14, false, "expected a time signature"},
        {"song: {ticks_per_beat: 0}\n", 1, 24, false, "ticks per beat 0 is outside (1 to 429496)"},
        {"song: {tempo: 120}\nsongs: 1\n", 2, 1, false, "unknown section 'songs'"},
        {"speech: {t: \"ah x\"}\n", 1, 17, true, "'x' is no phoneme name"},
        {"song: [1, 2\n", 2, 1, false, "YAML:"},
        {"- 1\n", 1, 1, false, "expected a song source"},
    };
    for (const DiagnosticCase &c : cases) {
        SongDescription song;
        std::vector<SongDiagnostic> d;
        // A fresh song and diagnostic list per case, so nothing carries over from the previous
        // source.
        const bool ok = song_compile(c.source, &song, &d);
        // A case that only warns still compiles (true), and one with an error must fail (false),
        // so `ok` must equal `warning`.
        EXPECT_EQ(ok, c.warning) << c.source << all(d);
        // ASSERT ends this test before d[0] is read from an empty vector.
        ASSERT_FALSE(d.empty()) << c.source;
        EXPECT_EQ(d[0].warning, c.warning) << c.source << all(d);
        EXPECT_EQ(d[0].line, c.line) << c.source << all(d);
        EXPECT_EQ(d[0].column, c.column) << c.source << all(d);
        EXPECT_NE(d[0].message.find(c.message), std::string::npos) << c.source << all(d);
    }
}

TEST(Diagnostics, EveryErrorOfARunIsReported) {
    SongDescription song;
    std::vector<SongDiagnostic> d;
    EXPECT_FALSE(song_compile("patches:\n  a: {osc1: {mode: x}}\n  b: {osc2: {mode: y}}\n"
                              "patterns:\n  p: \"c4 zz\"\n",
                              &song, &d));
    ASSERT_EQ(d.size(), 3u) << all(d);
    EXPECT_EQ(d[0].line, 2);
    EXPECT_EQ(d[1].line, 3);
    EXPECT_EQ(d[2].line, 5);
}

TEST(Diagnostics, TooManyVoicesAtOnce) {
    // 70 notes of one chord on a channel whose polyphony lets them all sound. The warning names the
    // bar, also under the degenerate time signatures an image (and so a dumped source) may hold.
    for (const char *time : {"4/4", "0/4", "3/0", "0/0"}) {
        SongDescription song;
        std::vector<SongDiagnostic> d;
        // The tempo_map entry at tick 0 carries the time signature under test. Polyphony 100 lies
        // above the 70 notes, so none are dropped before the warning.
        std::string source = std::string("song: {tempo_map: [{tick: 0, time: ") + time +
                             "}]}\npatches: {p: {polyphony: 100}}\nchannels: {x: {patch: p}}\n"
                             "patterns: {a: \"[";
        // The name comes from n % 12 and the octave from n / 12 - 1. So n = 60 gives c4, n = 30
        // gives f#1 and n = 99 gives d#7, and the loop puts 70 notes in one bracketed chord.
        const char *names[12] = {"c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "b"};
        for (int n = 30; n < 100; ++n)
            source += std::string(names[n % 12]) + std::to_string(n / 12 - 1) + " ";
        source += "]\"}\narrangement: [{x: a}]\n";
        // Too many voices is only a warning, so the compile still succeeds.
        EXPECT_TRUE(song_compile(source, &song, &d)) << time << "\n" << all(d);
        bool warned = false;
        // Every diagnostic is searched, since another warning may come first.
        for (const SongDiagnostic &x : d)
            warned = warned || x.message.find("70 notes sound at once at bar 1 beat 1") != std::string::npos;
        EXPECT_TRUE(warned) << time << "\n" << all(d);
    }
}

} // namespace
