// qmsong's audio file writer: the WAV/RF64 choice at the 4 GiB boundary, and a stream through a pipe
// that carries exactly the bytes of the file, header sizes included.
#include "tools/render_output.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(RenderOutput, Rf64OnceTheDataPassesWhatAWavHeaderStates) {
    const std::int64_t s16_last = static_cast<std::int64_t>(WAV_DATA_MAX / 4);
    const std::int64_t f32_last = static_cast<std::int64_t>(WAV_DATA_MAX / 8);
    struct Case {
        RenderFormat format;
        std::int64_t frames;
        int container;
    } cases[] = {
        {RenderFormat::S16, 0, SF_FORMAT_WAV},
        {RenderFormat::S16, s16_last, SF_FORMAT_WAV},
        {RenderFormat::S16, s16_last + 1, SF_FORMAT_RF64},
        {RenderFormat::F32, f32_last, SF_FORMAT_WAV},
        {RenderFormat::F32, f32_last + 1, SF_FORMAT_RF64},
        {RenderFormat::S16, 86400LL * 44100, SF_FORMAT_RF64}, // the longest render asked for
        {RenderFormat::Flac, 86400LL * 44100, SF_FORMAT_FLAC},
    };
    for (const Case &c : cases)
        EXPECT_EQ(render_file_format(c.format, c.frames) & SF_FORMAT_TYPEMASK, c.container)
            << static_cast<int>(c.format) << " " << c.frames;
}

class RenderOutputFile : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("render_output_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

// Writes `frames` frames of a ramp into `out`.
bool write_ramp(RenderOutput *out, RenderFormat format, std::int64_t frames) {
    std::vector<float> f(2 * static_cast<std::size_t>(frames));
    std::vector<std::int16_t> s(f.size());
    for (std::size_t i = 0; i < f.size(); ++i) {
        f[i] = static_cast<float>(i % 200) / 200.0f - 0.5f;
        s[i] = static_cast<std::int16_t>(f[i] * 30000);
    }
    const auto n = static_cast<std::int32_t>(frames);
    return format == RenderFormat::F32 ? render_output_write_float(out, f.data(), n)
                                       : render_output_write_s16(out, s.data(), n);
}

// The same frames to a file and through a pipe: the streamed bytes equal the file's, for WAV and for
// RF64 (chosen here for a small file: a real one would take 4 GiB), and libsndfile reads them back.
TEST_F(RenderOutputFile, StreamThroughAPipeEqualsTheFile) {
    constexpr std::int64_t FRAMES = 3000;
    for (RenderFormat format : {RenderFormat::S16, RenderFormat::F32}) {
        for (int container : {SF_FORMAT_WAV, SF_FORMAT_RF64}) {
            const int file_format =
                container | (format == RenderFormat::F32 ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16);
            const fs::path file = dir / "file.wav";
            RenderOutput a;
            ASSERT_TRUE(render_output_open(&a, file.string(), format, FRAMES, file_format))
                << render_output_error(a);
            ASSERT_TRUE(write_ramp(&a, format, FRAMES));
            ASSERT_TRUE(render_output_close(&a)) << render_output_error(a);

            int fds[2];
            ASSERT_EQ(::pipe(fds), 0);
            std::string streamed;
            std::thread reader([&] {
                char buf[4096];
                ssize_t n;
                while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
                    streamed.append(buf, static_cast<std::size_t>(n));
            });
            RenderOutput b;
            bool ok = render_output_open_fd(&b, fds[1], "pipe", format, FRAMES, file_format);
            ok = ok && write_ramp(&b, format, FRAMES);
            ok = render_output_close(&b) && ok;
            ::close(fds[1]);
            reader.join();
            ::close(fds[0]);
            ASSERT_TRUE(ok) << render_output_error(b) << " format " << static_cast<int>(format) << " container " << container;
            const std::string expected = slurp(file);
            EXPECT_TRUE(streamed == expected)
                << "format " << static_cast<int>(format) << " container " << container << ": "
                << streamed.size() << " vs " << expected.size() << " bytes";

            SF_INFO info{};
            SNDFILE *f = sf_open(file.c_str(), SFM_READ, &info);
            ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
            EXPECT_EQ(info.frames, FRAMES);
            EXPECT_EQ(info.format, file_format);
            sf_close(f);
        }
    }
}

// A stream announces its length in the header before the data: a render that ends short is a failure.
TEST_F(RenderOutputFile, StreamShorterThanAnnouncedFails) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    RenderOutput out;
    ASSERT_TRUE(render_output_open_fd(&out, fds[1], "pipe", RenderFormat::S16, 1000,
                                      SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    ASSERT_TRUE(write_ramp(&out, RenderFormat::S16, 999));
    EXPECT_FALSE(render_output_close(&out));
    EXPECT_NE(render_output_error(out).find("differ from the length announced"), std::string::npos)
        << render_output_error(out);
    ::close(fds[0]);
    ::close(fds[1]);
}

} // namespace
