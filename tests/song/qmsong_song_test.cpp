// qmsong build, dump and import, run as a program.
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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

} // namespace
