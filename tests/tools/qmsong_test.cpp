// qmsong, run as a program on fixture images written by the song writer.
#include "audio/sample_s16.h"
#include "player/song_writer.h"
#include "tests/player/fixture_songs.h"
#include "tools/song_loudness.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The exit status is -1 when the process was ended by a signal. The strings hold the captured
// standard output and standard error.
struct Outcome {
    int status;
    std::string out, err;
};

// Reads the whole file as raw bytes. A file that cannot be opened reads as an empty string.
std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Qmsong : public ::testing::Test {
  protected:
    void SetUp() override {
        // The folder is named after the process ID and the test name, so parallel test processes
        // and different tests never share one. remove_all first clears anything left by an earlier
        // crashed run.
        dir = fs::temp_directory_path() / ("qmsong_test_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path write_image(const std::string &name, const std::vector<std::uint8_t> &bytes) {
        const fs::path p = dir / name;
        // The ofstream is a temporary, so it is flushed and closed at the end of this statement,
        // before qmsong can read the file.
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    // run suits plain invocations. run_shell takes whole shell command lines, such as pipes,
    // timeouts and sh -c wrappers.
    Outcome run(const std::string &args) { return run_shell(std::string(QMSONG_PATH) + " " + args); }
    Outcome run_shell(const std::string &command) {
        const fs::path out = dir / "stdout", err = dir / "stderr";
        // The redirections go at the end of the command. For an "sh -c '...'" command they capture
        // sh's streams, while any redirection inside the quotes still applies to qmsong itself.
        const std::string cmd = command + " >" + out.string() + " 2>" + err.string() + " </dev/null";
        const int raw = std::system(cmd.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
    }
    fs::path dir;
};

// Only one of the two vectors is filled, chosen by the file's subformat in read_audio.
struct Audio {
    SF_INFO info{};
    std::vector<float> samples; // normalised as libsndfile reads them
    std::vector<short> pcm;
};

// Float files are read as floats, so comparisons see the exact stored values. Every other
// subformat is read as 16-bit integers. A file that cannot be opened fails the test and returns an
// empty Audio.
Audio read_audio(const fs::path &p) {
    Audio a;
    SNDFILE *f = sf_open(p.c_str(), SFM_READ, &a.info);
    EXPECT_NE(f, nullptr) << p << ": " << sf_strerror(nullptr);
    if (!f) return a;
    // frames counts sample frames, so the buffer needs frames times channels values.
    const auto n = static_cast<std::size_t>(a.info.frames * a.info.channels);
    if ((a.info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT) {
        a.samples.resize(n);
        sf_readf_float(f, a.samples.data(), a.info.frames);
    } else {
        a.pcm.resize(n);
        sf_readf_short(f, a.pcm.data(), a.info.frames);
    }
    sf_close(f);
    return a;
}

// The fixture: default tempo, notes over two seconds.
SongDescription song() {
    SongDescription s = sounding_song();
    // end_tick 640 fixes the song length: 640 / 128 = 5, and 5 × 22050 = 110250 samples, which is
    // 2.5 seconds at 44100 Hz. That is the value of SONG_SAMPLES and the length line checked by
    // info.
    s.end_tick = 640;
    s.channels[0].programs = {{0, 0}};
    s.channels[0].notes = {{0, 60, 100},   {0, 67, 90},  {256, 60, 0},
                           {384, 72, 110}, {640, 72, 0}, {640, 67, 0}};
    return s;
}
// 640 ticks at 22050 samples per 128 ticks.
constexpr std::int64_t SONG_SAMPLES = 5 * 22050;

TEST_F(Qmsong, InfoPrintsHeaderStreamsSectionsAndLength) {
    SongDescription s = song();
    // A single global event at tick 0. Its 500000 microseconds per beat gives 60000000 / 500000 =
    // 120 bpm, as the expected tempo line states.
    s.globals = {{0, 500000, 3, 4, 8}};
    s.speech_texts = {"hello"};
    const auto image = write_fixture(s);
    const Outcome r = run("info " + write_image("song.qms", image).string());
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *line :
         {"ticks per beat: 128\n", "end tick: 640\n", "tick divisor: 1280000\n", "global events: 1\n",
          "tick 0: tempo 500000 us per beat (120.000 bpm), time signature 3/4, 8\n",
          "   0: 6 notes, 1 programs, 0 pitch bends, controllers 0 0 0 0 0 0 0\n", "   1: no notes\n",
          "1 texts\n", "bytes: \"hello\"\n", "sequencer calls: 4\n",
          "length: 110250 samples, 2.500 seconds\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    // The reported end offset equals the image size, so info must account for every byte of the
    // image.
    const std::string end = "end of image: offset " + std::to_string(image.size()) + "\n";
    EXPECT_NE(r.out.find(end), std::string::npos) << r.out;
}

// --loudness measures what `render` writes: the whole song and its tail, LFOs seeded with 0.
TEST_F(Qmsong, InfoLoudnessMeasuresTheRender) {
    const fs::path image = write_image("song.qms", write_fixture(song()));
    const Outcome info = run("info --loudness " + image.string());
    ASSERT_EQ(info.status, 0) << info.err;
    const auto at = info.out.find("loudness: ");
    ASSERT_NE(at, std::string::npos) << info.out;
    // The four numbers are read from the info text in their printed order. Fewer than four matches
    // fails the test before any comparison.
    double lufs = 0, range = 0, true_peak = 0, sample_peak = 0;
    ASSERT_EQ(
        std::sscanf(info.out.c_str() + at,
                    "loudness: %lf LUFS integrated, %lf LU range, true peak %lf dBTP, sample peak %lf dBFS",
                    &lufs, &range, &true_peak, &sample_peak),
        4)
        << info.out;

    // Seed 0 and float output reproduce exactly what --loudness measured, so any difference comes
    // from the meter input, not from rounding.
    const Outcome r =
        run("render --seed 0 --format f32 " + image.string() + " -o " + (dir / "s.wav").string());
    ASSERT_EQ(r.status, 0) << r.err;
    const Audio a = read_audio(dir / "s.wav");
    LoudnessMeter *m = loudness_open(44100);
    ASSERT_NE(m, nullptr);
    Loudness l{};
    // The file is stereo float, so the frame count is half the number of samples read into
    // a.samples.
    ASSERT_TRUE(loudness_add(m, a.samples.data(), a.samples.size() / 2) && loudness_result(m, &l));
    loudness_close(m);
    EXPECT_GT(lufs, -60.0); // the fixture sounds, so the comparison means something
    EXPECT_NEAR(lufs, l.integrated_lufs, 0.05);
    EXPECT_NEAR(range, l.range_lu, 0.05);
    EXPECT_NEAR(true_peak, l.true_peak_dbtp, 0.05);
    EXPECT_NEAR(sample_peak, l.sample_peak_dbfs, 0.05);
}

TEST_F(Qmsong, RenderIsIndependentOfTheBlockSize) {
    const fs::path image = write_image("song.qms", write_fixture(song()));
    for (const char *format : {"f32", "s16"}) {
        const std::string base = "render " + image.string() + " --seed 7 --format " + std::string(format);
        const fs::path a = dir / "a.wav", b = dir / "b.wav";
        // A block size of 37 does not divide 1024, so block boundaries fall at different samples
        // in the two renders. The bytes must still match.
        ASSERT_EQ(run(base + " --block 1024 -o " + a.string()).status, 0);
        ASSERT_EQ(run(base + " --block 37 -o " + b.string()).status, 0);
        const std::string x = slurp(a), y = slurp(b);
        // A WAV header takes 44 bytes, so a longer file holds at least some audio.
        ASSERT_GT(x.size(), 44u);
        EXPECT_TRUE(x == y) << format;
    }
}

TEST_F(Qmsong, DefaultLengthIsTheSongPlusFourSeconds) {
    const fs::path image = write_image("song.qms", write_fixture(song()));
    const fs::path out = dir / "out.wav";
    Outcome r = run("render " + image.string() + " -o " + out.string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, ""); // no progress bar when standard error is not a terminal
    Audio a = read_audio(out);
    // The default length is the song plus a four-second tail: 110250 + 176400 = 286650 frames.
    EXPECT_EQ(a.info.frames, SONG_SAMPLES + 4 * 44100);
    EXPECT_EQ(a.info.samplerate, 44100);
    EXPECT_EQ(a.info.channels, 2);
    EXPECT_EQ(a.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);

    ASSERT_EQ(run("render " + image.string() + " --from 1000 -o " + out.string()).status, 0);
    // --from 1000 drops 44100 frames, one second, from the start of the song; the tail stays four
    // seconds.
    EXPECT_EQ(read_audio(out).info.frames, SONG_SAMPLES - 44100 + 4 * 44100);
    ASSERT_EQ(run("render " + image.string() + " --from 60000 -o " + out.string()).status, 0);
    // Starting past the song's end leaves only the four-second tail.
    EXPECT_EQ(read_audio(out).info.frames, 4 * 44100);
    ASSERT_EQ(run("render " + image.string() + " --frames 1234 -o " + out.string()).status, 0);
    EXPECT_EQ(read_audio(out).info.frames, 1234);
    ASSERT_EQ(run("render " + image.string() + " --seconds 0.5 -o " + out.string()).status, 0);
    // At 44100 Hz, half a second is 22050 frames.
    EXPECT_EQ(read_audio(out).info.frames, 22050);
}

TEST_F(Qmsong, SixteenBitAndFlacHoldTheDeviceConversionOfTheFloatSamples) {
    const fs::path image = write_image("song.qms", write_fixture(song()));
    // Every render shares the seed and the 1.5 seconds, so all three hold 66150 frames of the same
    // audio.
    const std::string base = "render " + image.string() + " --seed 3 --seconds 1.5";
    const fs::path f = dir / "f.wav", s = dir / "s.wav", c = dir / "c.flac";
    ASSERT_EQ(run(base + " --format f32 -o " + f.string()).status, 0);
    ASSERT_EQ(run(base + " -o " + s.string()).status, 0);
    ASSERT_EQ(run(base + " --format flac -o " + c.string()).status, 0);
    const Audio af = read_audio(f), as = read_audio(s), ac = read_audio(c);
    EXPECT_EQ(af.info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_EQ(ac.info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    ASSERT_EQ(af.samples.size(), 2u * 66150);
    ASSERT_EQ(as.pcm.size(), af.samples.size());
    // FLAC is lossless, so its 16-bit samples must equal those of the 16-bit WAV.
    ASSERT_EQ(ac.pcm, as.pcm);
    double energy = 0;
    for (std::size_t i = 0; i < af.samples.size(); ++i) {
        // Each 16-bit sample must be exactly sample_to_s16 of the matching float sample.
        ASSERT_EQ(as.pcm[i], sample_to_s16(af.samples[i])) << "sample " << i;
        energy += std::fabs(af.samples[i]);
    }
    EXPECT_GT(energy, 0.0); // the fixture sounds, so the comparison means something
}

// Without --format the output's extension chooses the format; one it cannot write is refused before
// anything is rendered, never answered with a file in another format.
TEST_F(Qmsong, FormatComesFromTheExtensionUnlessGiven) {
    const fs::path image = write_image("song.qms", write_fixture(song()));
    struct Case {
        std::string name, extra;
        int status;
        int format; // libsndfile's major format | subformat, 0 when refused
    } cases[] = {
        {"a.flac", "", 0, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"b.FLAC", "", 0, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"c.wav", "", 0, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"d", "", 0, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"e.flac", "--format s16", 0, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"f.wav", "--format f32", 0, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"g.raw", "--format flac", 0, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"h.mp3", "", 2, 0},
        {"i.ogg", "", 2, 0},
    };
    // The cases show that the extension is compared without regard to case and that no extension
    // means 16-bit WAV. --format wins over any extension. An extension with no known format is
    // refused.
    for (const Case &c : cases) {
        const fs::path out = dir / c.name;
        const Outcome r =
            run("render " + image.string() + " --frames 100 " + c.extra + " -o " + out.string());
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        if (c.format == 0) {
            // A refused format must not leave even an empty output file behind.
            EXPECT_FALSE(fs::exists(out)) << c.name;
            EXPECT_NE(r.err.find("no audio format for the extension '" + out.extension().string() + "'"),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        } else {
            EXPECT_EQ(read_audio(out).info.format, c.format) << c.name;
        }
    }
}

TEST_F(Qmsong, StandardOutputGetsTheSameFile) {
    const fs::path image = write_image("song.qms", write_fixture(song()));
    const fs::path file = dir / "file.wav";
    const std::string base = "render " + image.string() + " --seed 1 --frames 5000 -o ";
    ASSERT_EQ(run(base + file.string()).status, 0);
    // "-" as the output sends the file to standard output. Its bytes must equal those of the file
    // written to disk.
    const Outcome r = run(base + "-");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == slurp(file));
}

TEST_F(Qmsong, RejectedImageExitsWithTwoAndOneLine) {
    auto bytes = write_fixture(song());
    // Cutting three bytes off the end leaves an image that qmsong must reject.
    bytes.resize(bytes.size() - 3);
    const fs::path image = write_image("bad.qms", bytes);
    for (const std::string &cmd :
         {"info " + image.string(), "render " + image.string() + " -o " + (dir / "x.wav").string()}) {
        const Outcome r = run(cmd);
        EXPECT_EQ(r.status, 2) << cmd;
        EXPECT_NE(r.err.find("rejected song image"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // The rejected render creates no output file.
    EXPECT_FALSE(fs::exists(dir / "x.wav"));
}

TEST_F(Qmsong, ExitStatusesForArgumentsAndFiles) {
    const fs::path image = write_image("song.qms", write_fixture(song()));
    const std::string out = (dir / "o.wav").string();
    struct Case {
        std::string args;
        int status;
    } cases[] = {
        {"", 2},
        {"dance " + image.string(), 2},  // no such subcommand
        {"render " + image.string(), 2}, // no -o
        {"render " + image.string() + " -o " + out + " --format mp3", 2},
        {"render " + image.string() + " -o " + out + " --seconds 1 --frames 5", 2},
        {"render " + image.string() + " -o " + out + " --block 0", 2},
        {"render " + image.string() + " -o " + out + " --from -5", 2},
        {"render " + image.string() + " -o " + out + " --frames x", 2},
        {"info " + (dir / "missing.qms").string(), 1},
        {"info " + dir.string(), 1}, // a folder opens but cannot be read
        {"render " + dir.string() + " -o " + out, 1},
        {"render " + image.string() + " -o " + (dir / "no" / "such" / "dir.wav").string(), 1},
        {"render " + image.string() + " -o " + out + " --frames 10", 0},
    };
    // Status 2 marks a bad command line. Status 1 marks an input that cannot be read or an output
    // that cannot be written.
    for (const Case &c : cases) {
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        if (c.status != 0) {
            // Every failure, whatever its status, is reported on exactly one line.
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << "\n" << r.err;
        }
    }
}

// Standard output that cannot take the text or the file: status 1 with a one-line reason.
TEST_F(Qmsong, FullStandardOutputIsAnOutputFailure) {
    const fs::path image = write_image("song.qms", write_fixture(song()));
    for (const std::string &args :
         {"info " + image.string(), "render " + image.string() + " --frames 64 -o -"}) {
        // The /dev/full redirection sits inside sh -c, so it replaces qmsong's standard output
        // while run_shell still captures standard error. Writes to /dev/full fail with "No space
        // left on device".
        const Outcome r = run_shell("sh -c '" + std::string(QMSONG_PATH) + " " + args + " >/dev/full'");
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_NE(r.err.find("cannot write"), std::string::npos) << args << "\n" << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << args << "\n" << r.err;
    }
}

TEST_F(Qmsong, HelpExitsWithZero) {
    for (const char *args : {"--help", "render --help"}) {
        const Outcome r = run(args);
        EXPECT_EQ(r.status, 0) << args;
        EXPECT_NE(r.out.find("Usage"), std::string::npos) << r.out;
    }
    // The render help must document --block.
    EXPECT_NE(run("render --help").out.find("--block"), std::string::npos);
}

// Option values out of range or not numbers at all: status 2 and one short line that names the
// option and the allowed range.
TEST_F(Qmsong, OptionValuesAreCheckedWithAShortReason) {
    // Each case adds one option to an otherwise valid render command, so that option alone causes
    // the refusal.
    const std::string base = "render " + write_image("song.qms", write_fixture(song())).string() + " -o " +
                             (dir / "o.wav").string() + " ";
    struct Case {
        std::string args, reason;
    } cases[] = {
        {"--seconds nan", "--seconds: 'nan' is not a number"},
        {"--seconds inf", "--seconds: 'inf' is not a number"},
        {"--seconds 1e309", "is not a number"},
        {"--seconds -1", "--seconds: '-1' is outside 0 to 86400"},
        {"--seconds 86401", "outside 0 to 86400"},
        {"--frames 9223372036854775808", "--frames: '9223372036854775808' is outside 0 to 3810240000"},
        {"--frames 18446744073709551616", "outside 0 to 3810240000"},
        {"--frames 1.5", "--frames: '1.5' is not an integer"},
        {"--seed -1", "--seed: '-1' is not a non-negative integer"},
        {"--seed 18446744073709551616",
         "--seed: '18446744073709551616' is outside 0 to 18446744073709551615"},
        {"--from -5", "--from: '-5' is outside 0 to 2147483647"},
        {"--from 2147483648", "outside 0 to 2147483647"},
    };
    for (const Case &c : cases) {
        const Outcome r = run(base + c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.args << "\n" << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // The reason must stay short, under 120 bytes.
        EXPECT_LT(r.err.size(), 120u) << r.err;
    }
    // The largest unsigned 64-bit value is still an accepted seed.
    EXPECT_EQ(run(base + "--seed 18446744073709551615 --frames 10").status, 0);
    EXPECT_EQ(run(base + "--seconds 0.001").status, 0);
}

// Only a regular file or standard input is read, and only when it is no larger than an image can be:
// a device never ends, a FIFO without a writer would block, and a file of 2.4 GB whose global count
// (240 million) pushes plane offsets past 2^31 is refused before anything is read.
TEST_F(Qmsong, InputIsARegularFileOfAtMost64MiB) {
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path big = dir / "big.qms";
    {
        std::vector<std::uint8_t> header = {128, 0, 0, 0, 0, 0, 1, 0};
        const std::uint32_t g = 240000000;
        // g is appended least significant byte first after the eight leading bytes, giving a
        // 12-byte header.
        for (int b = 0; b < 4; ++b) header.push_back(static_cast<std::uint8_t>(g >> (8 * b)));
        write_image("big.qms", header);
        // The file is 12 + 10 × 240000000 + 100 = 2400000112 bytes, far above the 64 MiB limit.
        fs::resize_file(big, 12 + std::uintmax_t{10} * g + 100); // sparse: no disk space taken
    }
    const std::string out = " -o " + (dir / "o.wav").string();
    struct Case {
        std::string args;
        int status;
        std::string reason;
    } cases[] = {
        {"info /dev/zero", 1, "cannot read /dev/zero: not a regular file"},
        {"render /dev/zero" + out, 1, "not a regular file"},
        {"info " + fifo.string(), 1, "not a regular file"},
        {"info " + big.string(), 2, "rejected song image: larger than 67108864 bytes (64 MiB)"},
        {"render " + big.string() + out, 2, "larger than 67108864 bytes"},
    };
    for (const Case &c : cases) {
        // timeout ends a read that would block forever, so the test fails with status 124 instead
        // of hanging.
        const Outcome r = run_shell("timeout 60 " + std::string(QMSONG_PATH) + " " + c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err; // 124: timed out, blocked
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.args << "\n" << r.err;
    }
    // None of the refused renders creates the output file.
    EXPECT_FALSE(fs::exists(dir / "o.wav"));

    const fs::path image = write_image("song.qms", write_fixture(song()));
    // "-" as the input reads the image from standard input, here a regular file redirected inside
    // sh -c.
    const Outcome r = run_shell("sh -c '" + std::string(QMSONG_PATH) + " info - <" + image.string() + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("sequencer calls: 4\n"), std::string::npos) << r.out;
}

// Through a pipe the file streams out in order: WAV needs no seeking, as its header states the length
// announced at the start; the bytes equal those of the file. FLAC leaves its length unknown.
TEST_F(Qmsong, PipeGetsTheFileStreamed) {
    const fs::path image = write_image("song.qms", write_fixture(song()));
    for (const char *format : {"s16", "f32", "flac"}) {
        const std::string base =
            "render " + image.string() + " --seed 1 --frames 70000 --format " + std::string(format) + " -o ";
        const fs::path file = dir / "file", piped = dir / "piped";
        ASSERT_EQ(run(base + file.string()).status, 0);
        // Piping through cat makes qmsong's standard output a pipe, which cannot seek.
        const Outcome r = run_shell("sh -c '" + std::string(QMSONG_PATH) + " " + base + "- | cat >" +
                                    piped.string() + "; exit $(( $? ))'");
        ASSERT_EQ(r.status, 0) << r.err;
        if (std::string(format) != "flac") {
            EXPECT_TRUE(slurp(file) == slurp(piped)) << format;
        } else {
            // Its length unknown, the piped stream is read to its end.
            const Audio a = read_audio(file);
            SF_INFO info{};
            SNDFILE *f = sf_open(piped.c_str(), SFM_READ, &info);
            ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
            std::vector<short> pcm(2 * 4096);
            std::vector<short> all;
            sf_count_t n;
            // Reads 4096 frames at a time until sf_readf_short returns 0. Each frame is two
            // samples, hence 2 * n values appended.
            while ((n = sf_readf_short(f, pcm.data(), 4096)) > 0)
                all.insert(all.end(), pcm.begin(), pcm.begin() + 2 * n);
            sf_close(f);
            EXPECT_EQ(all.size(), 2u * 70000);
            EXPECT_TRUE(all == a.pcm);
        }
    }
}

// A song that claims more than a day (two 13.5-hour gaps) renders its first hour unless asked for
// more. The WAV header streamed first states the length, so the first 44 bytes of the stream tell.
TEST_F(Qmsong, DefaultLengthStopsAfterAnHour) {
    SongDescription s = sounding_song();
    // With one tick per beat, each 16777215-tick gap lasts that many beats.
    s.ticks_per_beat = 1;
    s.end_tick = 2 * 16777215;
    s.channels[0].programs = {{0, 0}};
    s.channels[0].notes = {{0, 60, 100}, {16777215, 60, 0}, {2 * 16777215, 61, 1}};
    const fs::path image = write_image("long.qms", write_fixture(s));
    const auto data_bytes = [&](const std::string &args) -> std::int64_t {
        const fs::path header = dir / "header";
        // head -c 44 keeps only the WAV header from the stream. The render need not finish for the
        // test to read the announced length.
        const Outcome r = run_shell("sh -c '" + std::string(QMSONG_PATH) + " render " + image.string() + " " +
                                    args + " -o - | head -c 44 >" + header.string() + "'");
        const std::string h = slurp(header);
        EXPECT_EQ(h.size(), 44u) << r.err;
        // In the 44-byte header, the "data" chunk ID sits at offset 36, followed by its byte size
        // at offsets 40 to 43.
        if (h.size() < 44 || h.compare(36, 4, "data") != 0) return -1;
        std::int64_t size = 0;
        // Builds the size from the little-endian bytes, taking the most significant byte at offset
        // 43 first.
        for (int b = 3; b >= 0; --b) size = size << 8 | static_cast<unsigned char>(h[40 + b]);
        if (args.empty()) {
            EXPECT_NE(r.err.find("rendering the first 3600"), std::string::npos) << r.err;
        }
        return size;
    };
    // 16-bit stereo takes 4 bytes per frame: 3600 s × 44100 × 4 = 635040000 bytes for the first
    // hour.
    EXPECT_EQ(data_bytes(""), 3600LL * 44100 * 4);
    EXPECT_EQ(data_bytes("--seconds 7200"), 7200LL * 44100 * 4);
}

// An output that fails part-way leaves no file behind: a file-size limit stands in for a full disk.
// The reason given is the system's, whatever the format.
TEST_F(Qmsong, FailedOutputIsReportedAndRemoved) {
    const fs::path image = write_image("song.qms", write_fixture(song()));
    for (const char *format : {"s16", "f32", "flac"}) {
        const fs::path out = dir / "out";
        const Outcome r =
            run_shell("sh -c \"trap '' XFSZ; ulimit -f 64; " + std::string(QMSONG_PATH) + " render " +
                      image.string() + " --seconds 20 --format " + format + " -o " + out.string() + "\"");
        EXPECT_EQ(r.status, 1) << format;
        EXPECT_NE(r.err.find("cannot write " + out.string() + ": File too large"), std::string::npos)
            << format << "\n"
            << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // The partly written file is removed after the failure.
        EXPECT_FALSE(fs::exists(out)) << format;

        // /dev/full checks the other failing-output case, where the message must carry the
        // system's "No space left on device".
        const Outcome full =
            run("render " + image.string() + " --seconds 20 --format " + format + " -o /dev/full");
        EXPECT_EQ(full.status, 1) << format;
        EXPECT_NE(full.err.find("cannot write /dev/full: No space left on device"), std::string::npos)
            << format << "\n"
            << full.err;
    }
}

// The cases fix the rule. Samples scale by 32768: 0.5 gives 16384 and 0.99 gives 32440. Halves
// round to even: 0.5, 1.5 and -2.5 steps give 0, 2 and -2. Results clamp to ±32600. NaN and both
// infinities give 0.
TEST(SampleS16, DeviceConversion) {
    struct Case {
        float in;
        std::int16_t out;
    } cases[] = {
        {1.0f, 32600},    {-1.0f, -32600},   {0.5f, 16384},     {0.99f, 32440},      {0.0f, 0},
        {-0.0f, 0},       {0.5f / 32768, 0}, {1.5f / 32768, 2}, {-2.5f / 32768, -2}, {1e10f, 32600},
        {-1e10f, -32600}, {NAN, 0},          {INFINITY, 0},     {-INFINITY, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(sample_to_s16(c.in), c.out) << c.in;
}

// With standard error on a terminal (a pseudo-terminal from script(1)) the render shows its progress.
TEST_F(Qmsong, ProgressBarOnATerminal) {
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "script(1) not installed";
    const fs::path image = write_image("song.qms", write_fixture(song()));
    const std::string inner =
        std::string(QMSONG_PATH) + " render " + image.string() + " -o " + (dir / "p.wav").string();
    // script gives qmsong a pseudo-terminal and echoes what it shows to run_shell's capture. -e
    // passes the child's exit status through, and /dev/null discards the typescript file.
    const Outcome r = run_shell("script -qec '" + inner + "' /dev/null");
    EXPECT_EQ(r.status, 0) << r.out;
    // The bar must appear and must reach 100%.
    EXPECT_NE(r.out.find("rendering ["), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("] 100%"), std::string::npos) << r.out;
}

} // namespace
