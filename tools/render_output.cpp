// qmsong's audio file writer over libsndfile, with its own file access so that every write error is
// seen with its errno and a pipe needs no seeking.
#include "tools/render_output.h"
#include "tools/posix_io.h"

#include <cerrno>
#include <cstring>

namespace {

void fail(RenderOutput *out, int error) {
    if (out->error == 0 && out->problem.empty()) out->error = error;
}
void fail(RenderOutput *out, const char *problem) {
    if (out->error == 0 && out->problem.empty()) out->problem = problem;
}

void put32(std::uint8_t *p, std::uint32_t v) {
    for (int b = 0; b < 4; ++b) p[b] = static_cast<std::uint8_t>(v >> (8 * b));
}
void put64(std::uint8_t *p, std::uint64_t v) {
    for (int b = 0; b < 8; ++b) p[b] = static_cast<std::uint8_t>(v >> (8 * b));
}
std::uint32_t get32(const std::uint8_t *p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// libsndfile writes a PEAK chunk into float RF64 files whatever it is told; it holds a time stamp, so
// two renders of one song would differ, and peaks that a stream cannot know when its header goes
// out. The chunk becomes padding ("PAD ", zeros), which readers skip.
void blank_peak_chunk(std::uint8_t *p, std::size_t n) {
    if (n < 12 || (std::memcmp(p, "RIFF", 4) != 0 && std::memcmp(p, "RF64", 4) != 0)) return;
    for (std::size_t at = 12; at + 8 <= n;) {
        const std::uint32_t size = get32(p + at + 4);
        if (size > n - at - 8) return;
        if (std::memcmp(p + at, "PEAK", 4) == 0) {
            std::memcpy(p + at, "PAD ", 4);
            std::memset(p + at + 8, 0, size);
        }
        at += 8 + size + (size & 1);
    }
}

// Puts the final sizes into the header libsndfile writes at open, before any data: the RIFF size, the
// data size and the fact chunk's frame count, or for RF64 the ds64 chunk's 64-bit sizes. The header
// must end with the data chunk's header. When libsndfile rewrites the header at close the two must
// agree, which checks both this and the number of frames written.
bool patch_wav_header(std::vector<std::uint8_t> *h, std::int64_t frames, int frame_bytes) {
    const std::size_t n = h->size();
    std::uint8_t *p = h->data();
    if (n < 12 || std::memcmp(p + 8, "WAVE", 4) != 0) return false;
    blank_peak_chunk(p, n);
    const bool rf64 = std::memcmp(p, "RF64", 4) == 0;
    if (!rf64 && std::memcmp(p, "RIFF", 4) != 0) return false;
    const std::uint64_t data = static_cast<std::uint64_t>(frames) * static_cast<std::uint64_t>(frame_bytes);
    const std::uint64_t riff = n - 8 + data;
    if (!rf64) {
        if (riff > 0xFFFFFFFFu) return false;
        put32(p + 4, static_cast<std::uint32_t>(riff));
    }
    for (std::size_t at = 12; at + 8 <= n;) {
        const std::uint32_t size = get32(p + at + 4);
        if (std::memcmp(p + at, "data", 4) == 0) {
            if (at + 8 != n) return false;
            if (!rf64) put32(p + at + 4, static_cast<std::uint32_t>(data));
            return true;
        }
        if (size > n - at - 8) return false;
        if (std::memcmp(p + at, "ds64", 4) == 0 && size >= 24) {
            put64(p + at + 8, riff);
            put64(p + at + 16, data);
            put64(p + at + 24, static_cast<std::uint64_t>(frames));
        } else if (std::memcmp(p + at, "fact", 4) == 0 && size >= 4 && !rf64) {
            put32(p + at + 8, static_cast<std::uint32_t>(frames));
        }
        at += 8 + size + (size & 1);
    }
    return false;
}

int frame_bytes_of(int file_format) {
    return (file_format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT ? 8 : 4;
}

// libsndfile's file access. Exceptions (an allocation for the header copy) never cross into libsndfile.
sf_count_t io_length(void *user) {
    return static_cast<RenderOutput *>(user)->length;
}
sf_count_t io_seek(sf_count_t offset, int whence, void *user) {
    auto *out = static_cast<RenderOutput *>(user);
    const sf_count_t base = whence == SEEK_CUR ? out->position : whence == SEEK_END ? out->length : 0;
    if (base + offset < 0) return -1;
    out->position = base + offset;
    return out->position;
}
sf_count_t io_tell(void *user) {
    return static_cast<RenderOutput *>(user)->position;
}
sf_count_t io_read(void *ptr, sf_count_t count, void *user) {
    auto *out = static_cast<RenderOutput *>(user);
    if (out->streaming) return 0;
    const ssize_t n = ::pread(out->fd, ptr, static_cast<std::size_t>(count), out->position);
    if (n < 0) return 0;
    out->position += n;
    return n;
}

bool write_all(int fd, const std::uint8_t *p, std::size_t count, std::int64_t at, bool streaming,
               int *error) {
    while (count > 0) {
        const ssize_t n = streaming ? ::write(fd, p, count) : ::pwrite(fd, p, count, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = n < 0 ? errno : ENOSPC;
            return false;
        }
        p += n;
        at += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

// Sends the WAV header held back until the first frames (or the close of an empty file).
bool send_header(RenderOutput *out) {
    if (out->header_sent) return true;
    int error = 0;
    if (!write_all(out->fd, out->header.data(), out->header.size(), 0, true, &error)) {
        fail(out, error);
        return false;
    }
    out->header_sent = true;
    return true;
}

// A pipe takes every byte once, in order. libsndfile writes a WAV header at open, again before the
// first frames (after the settings made between) and at close, each time at offset 0. The last one
// before the frames is sent, with the final sizes put in; the one at close, with those sizes, must
// equal it.
sf_count_t stream_write(RenderOutput *out, const std::uint8_t *p, sf_count_t count) {
    const bool wav = (out->file_format & SF_FORMAT_TYPEMASK) != SF_FORMAT_FLAC;
    if (wav && out->position == 0) {
        std::vector<std::uint8_t> header(p, p + count);
        if (!patch_wav_header(&header, out->frames, frame_bytes_of(out->file_format))) {
            fail(out, "unexpected WAV header");
            return 0;
        }
        if (out->header_sent && header != out->header) {
            fail(out, "the WAV header changed after it was sent");
            return 0;
        }
        if (!out->header_sent) {
            out->header = std::move(header);
            out->length = count;
        }
        out->position = count;
        return count;
    }
    if (out->position == out->length) {
        int error = 0;
        if (wav && !send_header(out)) return 0;
        if (!write_all(out->fd, p, static_cast<std::size_t>(count), 0, true, &error)) {
            fail(out, error);
            return 0;
        }
        out->position += count;
        out->length = out->position;
        return count;
    }
    if (!wav && out->position < out->length && out->position + count <= 42) {
        // FLAC's stream information, completed at close (MD5, frame sizes): the copy already sent
        // leaves them unknown, as any encoder writing to a pipe does.
        out->position += count;
        return count;
    }
    fail(out, "the file format needs seeking, which a pipe cannot do");
    return 0;
}

sf_count_t io_write(const void *ptr, sf_count_t count, void *user) {
    auto *out = static_cast<RenderOutput *>(user);
    if (out->error != 0 || !out->problem.empty()) return 0;
    try {
        const auto *p = static_cast<const std::uint8_t *>(ptr);
        if (out->streaming) return stream_write(out, p, count);
        std::vector<std::uint8_t> header;
        if (out->position == 0 && (out->file_format & SF_FORMAT_TYPEMASK) != SF_FORMAT_FLAC) {
            header.assign(p, p + count);
            blank_peak_chunk(header.data(), header.size());
            p = header.data();
        }
        int error = 0;
        if (!write_all(out->fd, p, static_cast<std::size_t>(count), out->position, false, &error)) {
            fail(out, error);
            return 0;
        }
        out->position += count;
        if (out->position > out->length) out->length = out->position;
        return count;
    } catch (...) {
        fail(out, ENOMEM);
        return 0;
    }
}

} // namespace

int render_frame_bytes(RenderFormat format) {
    return format == RenderFormat::F32 ? 8 : 4;
}

int render_file_format(RenderFormat format, std::int64_t frames) {
    if (format == RenderFormat::Flac) return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    const int sub = format == RenderFormat::F32 ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16;
    const std::uint64_t data =
        static_cast<std::uint64_t>(frames) * static_cast<std::uint64_t>(render_frame_bytes(format));
    return (data > WAV_DATA_MAX ? SF_FORMAT_RF64 : SF_FORMAT_WAV) | sub;
}

bool render_format_available(RenderFormat format) {
    const int wanted = render_file_format(format, 0) & SF_FORMAT_TYPEMASK;
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    if (count <= 0) return true;
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info{};
        info.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) == 0 && info.format == wanted)
            return true;
    }
    return false;
}

bool render_output_open_fd(RenderOutput *out, int fd, const std::string &name, RenderFormat format,
                           std::int64_t frames, int file_format) {
    (void)format;
    out->fd = fd;
    out->name = name;
    out->frames = frames;
    out->file_format = file_format;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        fail(out, errno);
        return false;
    }
    out->regular = S_ISREG(st.st_mode);
    // A pipe cannot seek; standard output appended to a file must not (the file starts elsewhere).
    out->streaming = ::lseek(fd, 0, SEEK_CUR) != 0;
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = file_format;
    SF_VIRTUAL_IO io{io_length, io_seek, io_read, io_write, io_tell};
    out->file = sf_open_virtual(&io, SFM_WRITE, &info, out);
    if (!out->file) {
        fail(out, sf_strerror(nullptr));
        return false;
    }
    // No PEAK chunk: it carries a time stamp, and renders of one song must give identical files.
    sf_command(out->file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    if (out->error == 0 && out->problem.empty()) return true;
    sf_close(out->file); // the header could not be written (a full device, say)
    out->file = nullptr;
    return false;
}

bool render_output_open(RenderOutput *out, const std::string &path, RenderFormat format, std::int64_t frames,
                        int file_format) {
    if (path == "-")
        return render_output_open_fd(out, STDOUT_FILENO, "standard output", format, frames, file_format);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_BINARY | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        out->name = path;
        fail(out, errno);
        return false;
    }
    out->owns_fd = true;
    const bool ok = render_output_open_fd(out, fd, path, format, frames, file_format);
    if (!ok) render_output_close(out);
    return ok;
}

bool render_output_write_float(RenderOutput *out, const float *frames, std::int32_t n) {
    const bool ok = sf_writef_float(out->file, frames, n) == n;
    out->written += n;
    if (!ok) fail(out, EIO);
    return ok;
}

bool render_output_write_s16(RenderOutput *out, const std::int16_t *frames, std::int32_t n) {
    const bool ok = sf_writef_short(out->file, frames, n) == n;
    out->written += n;
    if (!ok) fail(out, EIO);
    return ok;
}

bool render_output_close(RenderOutput *out) {
    if (out->file) {
        if (out->streaming && out->written != out->frames)
            fail(out, "the frames written differ from the length announced in the header");
        if (sf_close(out->file) != 0) fail(out, EIO);
        out->file = nullptr;
        const bool wav = (out->file_format & SF_FORMAT_TYPEMASK) != SF_FORMAT_FLAC;
        if (out->streaming && wav && out->error == 0 && out->problem.empty()) send_header(out);
    }
    const bool ok = out->error == 0 && out->problem.empty();
    if (out->fd >= 0 && !out->streaming && ok && ::fsync(out->fd) != 0 && errno != EINVAL && errno != EROFS)
        fail(out, errno);
    if (out->owns_fd && out->fd >= 0) {
        if (::close(out->fd) != 0) fail(out, errno);
        const bool failed = out->error != 0 || !out->problem.empty();
        if (failed && out->regular) ::unlink(out->name.c_str());
    }
    out->fd = -1;
    return out->error == 0 && out->problem.empty();
}

std::string render_output_error(const RenderOutput &out) {
    return "cannot write " + out.name + ": " + (out.error != 0 ? std::strerror(out.error) : out.problem);
}
