// qmsong build, dump and import, run as a program.
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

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

} // namespace
