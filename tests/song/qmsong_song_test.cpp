// qmsong build, dump and import, run as a program.
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

namespace {

struct Outcome {
    int status;
    std::string out, err;
};

std::string slurp(const std::string &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

class QmsongSong : public ::testing::Test {
  protected:
    Outcome run(const std::string &args) {
        const std::string out = dir / "stdout", err = dir / "stderr";
        const std::string cmd = std::string(QMSONG_PATH) + " " + args + " >" + out + " 2>" + err;
        const int raw = std::system(cmd.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
    }
    TempDir dir;
};

const char *const GOOD = "channels: {x: {}}\npatterns: {a: \"c4 e4 g4\"}\narrangement: [{x: a}]\n";

TEST_F(QmsongSong, BuildWritesAnImageThatInfoReads) {
    put(dir / "s.yaml", GOOD);
    const Outcome b = run("build " + (dir / "s.yaml") + " -o " + (dir / "s.qms"));
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(b.err, "");
    const Outcome i = run("info " + (dir / "s.qms"));
    ASSERT_EQ(i.status, 0) << i.err;
    EXPECT_NE(i.out.find("0: 6 notes, 0 programs"), std::string::npos) << i.out;
}

TEST_F(QmsongSong, BuildReadsStandardInputAndWritesStandardOutput) {
    put(dir / "s.yaml", GOOD);
    const Outcome b = run("build - -o - <" + (dir / "s.yaml"));
    ASSERT_EQ(b.status, 0) << b.err;
    const Outcome f = run("build " + (dir / "s.yaml") + " -o " + (dir / "s.qms"));
    ASSERT_EQ(f.status, 0);
    EXPECT_EQ(b.out, slurp(dir / "s.qms"));
}

TEST_F(QmsongSong, BuildErrorsWriteNothingAndNameTheirPlaces) {
    put(dir / "bad.yaml", "patches:\n  p: {osc1: {mode: sqare}}\npatterns: {a: \"c4 x9\"}\n");
    put(dir / "old.qms", "earlier image");
    const Outcome b = run("build " + (dir / "bad.yaml") + " -o " + (dir / "out.qms"));
    EXPECT_EQ(b.status, 2);
    EXPECT_FALSE(std::filesystem::exists(dir / "out.qms"));
    EXPECT_NE(b.err.find(dir / "bad.yaml" +
                         ":2:20: error: unknown oscillator mode 'sqare' (TriSaw, Pulse, Sine, "
                         "Noise, FmSine, AuxA, AuxB, Off)"),
              std::string::npos)
        << b.err;
    EXPECT_NE(b.err.find(dir / "bad.yaml" + ":3:19: error: expected a note"), std::string::npos) << b.err;
    EXPECT_NE(b.err.find("2 errors"), std::string::npos) << b.err;
    // An existing output stays as it was.
    const Outcome again = run("build " + (dir / "bad.yaml") + " -o " + (dir / "old.qms"));
    EXPECT_EQ(again.status, 2);
    EXPECT_EQ(slurp(dir / "old.qms"), "earlier image");
}

TEST_F(QmsongSong, BuildWarningsStillWrite) {
    put(dir / "w.yaml", "channels: {x: {}}\npatterns: {a: \"c4/1024\"}\narrangement: [{x: a}]\n");
    const Outcome b = run("build " + (dir / "w.yaml") + " -o " + (dir / "w.qms"));
    EXPECT_EQ(b.status, 0);
    EXPECT_NE(b.err.find(":2:16: warning: "), std::string::npos) << b.err;
    EXPECT_TRUE(std::filesystem::exists(dir / "w.qms"));
}

TEST_F(QmsongSong, BuildOfAMissingSourceIsAnInputFailure) {
    const Outcome b = run("build " + (dir / "none.yaml") + " -o " + (dir / "x.qms"));
    EXPECT_EQ(b.status, 1);
    EXPECT_NE(b.err.find("cannot read"), std::string::npos);
}

TEST_F(QmsongSong, DumpWritesASourceThatBuildsTheSameImage) {
    put(dir / "s.yaml", GOOD);
    ASSERT_EQ(run("build " + (dir / "s.yaml") + " -o " + (dir / "a.qms")).status, 0);
    const Outcome d = run("dump " + (dir / "a.qms") + " -o " + (dir / "a.yaml"));
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(d.err, "");
    ASSERT_EQ(run("build " + (dir / "a.yaml") + " -o " + (dir / "b.qms")).status, 0);
    EXPECT_EQ(slurp(dir / "a.qms"), slurp(dir / "b.qms"));
    const Outcome piped = run("dump - -o - <" + (dir / "a.qms"));
    EXPECT_EQ(piped.out, slurp(dir / "a.yaml"));
    put(dir / "junk.qms", "junk");
    const Outcome bad = run("dump " + (dir / "junk.qms") + " -o " + (dir / "j.yaml"));
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("rejected song image"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "j.yaml"));
}

// info, render and play take a source as well as an image, told apart by what the file holds, not by
// its name; a source is compiled in memory and its errors name their places.
TEST_F(QmsongSong, InfoAndRenderCompileASourceInMemory) {
    put(dir / "s.yaml", GOOD);
    ASSERT_EQ(run("build " + (dir / "s.yaml") + " -o " + (dir / "s.qms")).status, 0);
    put(dir / "source.qms", GOOD);                 // a source under an image's name
    put(dir / "image.yaml", slurp(dir / "s.qms")); // and the other way round
    put(dir / "bad.qms", "patterns: {a: \"c4 x9\"}\n");
    const std::string image_info = run("info " + (dir / "s.qms")).out;
    struct Case {
        std::string args;
        int status;
        std::string out, err; // expected inside standard output and standard error
    } cases[] = {
        {"info " + (dir / "s.yaml"), 0, "image: compiled from " + (dir / "s.yaml") + ", ", ""},
        {"info " + (dir / "source.qms"), 0, "0: 6 notes, 0 programs", ""},
        {"info " + (dir / "image.yaml"), 0, "image: " + (dir / "image.yaml") + ", ", ""},
        {"info - <" + (dir / "s.yaml"), 0, "image: compiled from standard input", ""},
        {"info " + (dir / "bad.qms"), 2, "", (dir / "bad.qms") + ":1:19: error: expected a note"},
        {"info - <" + (dir / "bad.qms"), 2, "", "<stdin>:1:19: error: expected a note"},
        {"render " + (dir / "bad.qms") + " -o " + (dir / "bad.wav"), 2, "", "1 error in the song source"},
    };
    for (const Case &c : cases) {
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << c.args << "\n" << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << "\n" << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "bad.wav"));
    // Compiled in memory, the source is the very image `build` writes.
    const std::string tail = image_info.substr(image_info.find('\n'));
    const std::string compiled = run("info " + (dir / "s.yaml")).out;
    EXPECT_EQ(compiled.substr(compiled.find('\n')), tail);
    const std::string render = " --seed 5 --seconds 1 -o ";
    ASSERT_EQ(run("render " + (dir / "s.qms") + render + (dir / "i.wav")).status, 0);
    ASSERT_EQ(run("render - <" + (dir / "s.yaml") + render + (dir / "s.wav")).status, 0);
    EXPECT_EQ(slurp(dir / "i.wav"), slurp(dir / "s.wav"));
}

// build reads a regular file or standard input of at most 64 MiB, as the image reader does.
TEST_F(QmsongSong, BuildRefusesWhatIsNoFileOrTooLarge) {
    const std::filesystem::path big = dir / "big.yaml";
    put(big, "song: {}\n");
    std::filesystem::resize_file(big, (64u << 20) + 1); // sparse: no disk space taken
    struct Case {
        std::string args;
        int status;
        std::string reason;
    } cases[] = {
        {"build /dev/zero -o " + (dir / "o.qms"), 1, "cannot read /dev/zero: not a regular file"},
        {"build " + big.string() + " -o " + (dir / "o.qms"), 2,
         big.string() + ": rejected song source: larger than 67108864 bytes (64 MiB)"},
        {"build - -o " + (dir / "o.qms") + " <" + big.string(), 2,
         "standard input: rejected song source: larger than 67108864 bytes"},
    };
    for (const Case &c : cases) {
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.args << "\n" << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "o.qms"));
}

const std::string FIXTURES = std::string(QM_SOURCE_DIR) + "/tests/song/midi_fixtures.py";

// What a MIDI file holds, by mido's reading or by qmsong info's of the imported song.
struct Content {
    int ticks_per_beat = 0;
    std::map<int, int> notes; // channel -> notes started
    double end_ms = -1;
};

Content mido_reading(const std::string &text) {
    Content c;
    std::istringstream in(text);
    std::string key;
    while (in >> key) {
        if (key == "ticks_per_beat") in >> c.ticks_per_beat;
        if (key == "end_ms") in >> c.end_ms;
        if (key == "notes") {
            int channel = 0, n = 0;
            in >> channel >> n;
            c.notes[channel] = n;
        }
    }
    return c;
}

// "ticks per beat: P", "  C: N notes, ..." (note events: a start and a release each), "length: S samples".
Content info_reading(const std::string &text) {
    Content c;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        int a = 0, b = 0;
        long long samples = 0;
        if (std::sscanf(line.c_str(), "ticks per beat: %d", &a) == 1) c.ticks_per_beat = a;
        if (std::sscanf(line.c_str(), " %d: %d notes,", &a, &b) == 2) c.notes[a] = b / 2;
        if (std::sscanf(line.c_str(), "length: %lld samples", &samples) == 1) c.end_ms = samples / 44.1;
    }
    return c;
}

// qmsong import on MIDI files written by third-party tools (mido, abc2midi): the notes and their
// times in the imported song are checked against what mido reads in the same file.
class QmsongImport : public QmsongSong {
  protected:
    void SetUp() override {
        ASSERT_EQ(std::system((FIXTURES + " write " + dir.path.string()).c_str()), 0) << "mido missing?";
    }
    Outcome run_mido(const std::string &midi) {
        const std::string out = dir / "stdout", err = dir / "stderr";
        const int raw = std::system((FIXTURES + " expect " + midi + " >" + out + " 2>" + err).c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
    }
};

TEST_F(QmsongImport, NotesAndTimesMatchTheFile) {
    // abc2midi writes type 0 at 480 ticks per beat, note-offs as 0x80 after a one-tick gap.
    std::ofstream(dir / "tune.abc") << "X:1\nT:Test\nM:3/4\nL:1/8\nQ:1/4=90\nK:C\n"
                                       "CDE FGA | B2 c2 z2 | [CEG]6 |]\n";
    ASSERT_EQ(
        std::system(("cd " + dir.path.string() + " && abc2midi tune.abc -o abc.mid >/dev/null").c_str()), 0);
    struct Case {
        std::string file, summary; // expected inside the summary line
        std::string warning = "";  // expected from the compiler
    } cases[] = {
        {"type0.mid", "imported 12 notes on 2 channels from 1 track at 96 ticks per beat; not carried "
                      "over: 1 controller event (pan)"},
        {"type1.mid", "imported 9 notes on 2 channels from 3 tracks at 1000 ticks per beat; everything "
                      "carried over"},
        {"wide.mid", "not carried over: 6 notes beyond 64 voices (up to 70 at once)",
         "warning: 70 notes sound at once at bar 1 beat 1 (tick 0)"},
        {"abc.mid", "imported 11 notes on 1 channel from 1 track at 480 ticks per beat"},
    };
    for (const Case &c : cases) {
        const std::string midi = dir / c.file, source = dir / (c.file + ".yaml");
        const Outcome imported = run("import " + midi + " -o " + source);
        ASSERT_EQ(imported.status, 0) << c.file << "\n" << imported.err;
        EXPECT_NE(imported.err.find(c.summary), std::string::npos) << imported.err;
        EXPECT_EQ(std::count(imported.err.begin(), imported.err.end(), '\n'), 1) << imported.err;
        const Outcome expect = run_mido(midi);
        const Content want = mido_reading(expect.out);
        ASSERT_GT(want.ticks_per_beat, 0) << expect.err;
        // info compiles the source in memory: it is a source the compiler accepts, without warnings
        // but for what the synthesizer cannot play.
        const Outcome info = run("info " + source);
        ASSERT_EQ(info.status, 0) << c.file << "\n" << info.err;
        if (c.warning.empty())
            EXPECT_EQ(info.err, "") << c.file;
        else
            EXPECT_NE(info.err.find(c.warning), std::string::npos) << info.err;
        const Content got = info_reading(info.out);
        EXPECT_EQ(got.ticks_per_beat, want.ticks_per_beat) << c.file;
        EXPECT_EQ(got.notes, want.notes) << c.file;
        // The player drops the fraction of a sample at each event (its remainder carries only past
        // 2^32): some tens of samples over these files, far below a tick.
        EXPECT_NEAR(got.end_ms, want.end_ms, 1.0) << c.file;
    }
}

TEST_F(QmsongImport, DrumsAndProgramFamiliesGetNamedPatches) {
    const Outcome r = run("import " + (dir / "type0.mid") + " -o -");
    ASSERT_EQ(r.status, 0) << r.err;
    // Program 33 is a bass; channel 10 plays the drum kit; the tempo change and bend are kept.
    for (const std::string &part :
         {std::string("\n  bass:\n"), std::string("\n  drums:\n"),
          std::string("programs: |\n        0:bass\n"), std::string("programs: |\n        0:drums\n"),
          std::string("{tick: 360, tempo: 250000us"), std::string("bend: |\n        744:80:79\n")})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
}

TEST_F(QmsongImport, PatchesSourceMapsChannels) {
    std::ofstream(dir / "kit.yaml")
        << "globals: {reverb: {time: 90}}\n"
           "patches:\n  kit: {osc1: {mode: Noise}}\n  bass: {osc1: {mode: Sine}}\n"
           "channels:\n  d: {channel: 9, patch: kit}\n  first: {patch: kit}\n";
    const Outcome r = run("import " + (dir / "type0.mid") + " --patches " + (dir / "kit.yaml") + " -o -");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string &part :
         {std::string("  kit:\n    osc1: {mode: Noise}\n"), std::string("  bass:\n    osc1: {mode: Sine}\n"),
          std::string("programs: |\n        0:kit\n"), std::string("time: 90")})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
    // MIDI channel 1 (song channel 0, the lowest number free) plays kit, whatever its programs say.
    EXPECT_EQ(r.out.find("drums"), std::string::npos);
    EXPECT_EQ(r.out.find("0:bass"), std::string::npos);

    std::ofstream(dir / "bad.yaml")
        << "patches:\n  kit: {osc1: {mode: sqare}}\nchannels:\n  d: {channel: 9, patch: kot}\n";
    const Outcome bad = run("import " + (dir / "type0.mid") + " --patches " + (dir / "bad.yaml") + " -o " +
                            (dir / "out.yaml"));
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find(dir / "bad.yaml" + ":2:22: error: unknown oscillator mode 'sqare'"),
              std::string::npos)
        << bad.err;
    EXPECT_NE(bad.err.find(dir / "bad.yaml" + ":4:26: error: unknown patch 'kot'"), std::string::npos)
        << bad.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.yaml"));
}

TEST_F(QmsongImport, DamagedOrUnsupportedFilesAreRefused) {
    const std::string whole = slurp(dir / "type1.mid");
    std::ofstream(dir / "cut.mid", std::ios::binary) << whole.substr(0, whole.size() - 20);
    std::string garbled = slurp(dir / "type0.mid");
    garbled[0x30] = '\xF4'; // an undefined status byte inside the track
    std::ofstream(dir / "garbled.mid", std::ios::binary) << garbled;
    std::ofstream(dir / "text.mid") << "not a MIDI file at all";
    // A track without its end event: libsmf reads past the track and aborts (in its own process).
    std::string endless = slurp(dir / "type0.mid");
    endless.resize(endless.size() - 4);
    endless[21] = static_cast<char>(endless[21] - 4); // the track's length, low byte
    std::ofstream(dir / "endless.mid", std::ios::binary) << endless;
    struct Case {
        std::string file;
        int status;
        std::string reason;
    } cases[] = {
        {"cut.mid", 2, "reaches past the end of the file (truncated)"},
        {"garbled.mid", 2, "libsmf cannot read the file: unknown 0xFx-type status byte '0xf4'"},
        {"text.mid", 2, "not a Standard MIDI File"},
        {"endless.mid", 2, "libsmf cannot read the file: it failed on a damaged track ("},
        {"smpte.mid", 2, "SMPTE time"},
        {"missing.mid", 1, "cannot read"},
    };
    for (const Case &c : cases) {
        const Outcome r = run("import " + (dir / c.file) + " -o " + (dir / "out.yaml"));
        EXPECT_EQ(r.status, c.status) << c.file << "\n" << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.file << "\n" << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.file << "\n" << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "out.yaml"));
}

} // namespace
