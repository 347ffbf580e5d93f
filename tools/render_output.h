// The audio file qmsong render writes: 16-bit or float WAV, RF64 once the data would pass what a WAV
// header can state (4 GiB), or FLAC; to a file, or streamed to a pipe in bounded memory with a header
// that states the exact length announced at open.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

enum class RenderFormat { S16, F32, Flac };

// Data bytes a WAV header can state: its 32-bit RIFF size also counts the header chunks (at most a
// few hundred bytes from libsndfile), so 4 KiB are left for them.
constexpr std::uint64_t WAV_DATA_MAX = 0xFFFFFFFFu - 4096;

// Bytes per stereo frame in the file: 4 (s16, FLAC's input) or 8 (f32).
int render_frame_bytes(RenderFormat format);

// The libsndfile format for `frames` stereo frames: FLAC 16-bit; WAV, or RF64 when frames x frame bytes
// passes WAV_DATA_MAX.
int render_file_format(RenderFormat format, std::int64_t frames);

// False when the libsndfile linked in was built without the container `format` writes (the Windows
// build's has WAV and RF64 but no FLAC). True when libsndfile cannot tell (not loaded yet).
bool render_format_available(RenderFormat format);

struct RenderOutput {
    SNDFILE *file = nullptr;
    int fd = -1;
    bool owns_fd = false;      // opened from a path (closed, and removed on failure, by us)
    bool streaming = false;    // not seekable: every byte goes out once, in order
    bool regular = false;      // a regular file, removed when the render fails
    std::string name;          // for messages
    std::int64_t frames = 0;   // announced at open
    std::int64_t written = 0;  // frames handed to libsndfile
    std::int64_t position = 0; // libsndfile's file position
    std::int64_t length = 0;   // bytes in the file (streaming: bytes sent)
    int file_format = 0;
    std::vector<std::uint8_t> header; // streaming WAV: the header, with the exact sizes
    bool header_sent = false;
    int error = 0;       // errno of the first failure, 0 = none
    std::string problem; // a failure without an errno
};

// Opens `path` for writing ("-": standard output, streamed when it is a pipe) for `frames` frames in
// `file_format` (render_file_format, or a container chosen by the caller). False with the reason in
// render_output_error.
bool render_output_open(RenderOutput *out, const std::string &path, RenderFormat format, std::int64_t frames,
                        int file_format);
// The same on an open descriptor, not closed by the output.
bool render_output_open_fd(RenderOutput *out, int fd, const std::string &name, RenderFormat format,
                           std::int64_t frames, int file_format);

// Appends `n` interleaved stereo frames (float for f32, 16-bit otherwise).
bool render_output_write_float(RenderOutput *out, const float *frames, std::int32_t n);
bool render_output_write_s16(RenderOutput *out, const std::int16_t *frames, std::int32_t n);

// Finishes the file. Fails when anything failed before, when fewer or more frames were written than
// announced on a stream, or when the file cannot be completed; a regular file opened from a path is
// then removed, so no truncated file with a valid-looking header stays behind.
bool render_output_close(RenderOutput *out);

// One line: why the output failed.
std::string render_output_error(const RenderOutput &out);
