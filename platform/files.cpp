// POSIX file operations; "no sharing with other openers" is an exclusive flock.
#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every field is reset first, so a failed open leaves `fd` at -1 and the other functions treat the
// file as closed. `error` gets ENOENT for a null or empty path, EISDIR for a folder, EINVAL for
// anything not regular, and EBUSY when another opener already holds the flock.
int open_exclusive(PlatformFile *file, const char *path, int writable) {
    file->fd = -1;
    file->writable = 0;
    file->failed = 0;
    file->error = 0;
    file->position = 0;
    file->buffer_start = 0;
    file->buffer_used = 0;
    if (path == nullptr || path[0] == '\0') {
        file->error = ENOENT;
        return 0;
    }
    // O_NONBLOCK keeps a named pipe from blocking the open; it is refused right after.
    int fd = open(path, (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        file->error = errno;
        return 0;
    }
    struct stat info;
    int error = 0;
    if (fstat(fd, &info) != 0)
        error = errno;
    else if (S_ISDIR(info.st_mode))
        error = EISDIR;
    else if (!S_ISREG(info.st_mode))
        error = EINVAL;
    else if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        error = errno == EWOULDBLOCK ? EBUSY : errno;
    if (error != 0) {
        close(fd);
        file->error = error;
        return 0;
    }
    // O_NONBLOCK is cleared once the checks pass, so later preads and pwrites block as usual; a
    // failing fcntl is ignored.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    file->fd = fd;
    file->writable = writable;
    return 1;
}

// Loops over short writes and retries on EINTR. A write of zero bytes sets EIO so the caller
// always finds a cause in errno. pwrite leaves the descriptor's offset untouched.
int write_all(int fd, const std::uint8_t *bytes, std::int64_t count, std::int64_t offset) {
    while (count > 0) {
        ssize_t done = pwrite(fd, bytes, static_cast<size_t>(count), offset);
        if (done < 0 && errno == EINTR) continue;
        if (done == 0) errno = EIO;
        if (done <= 0) return 0;
        bytes += done;
        count -= done;
        offset += done;
    }
    return 1;
}

// The buffer is emptied even when the write fails, so those bytes are dropped; `failed` stays set,
// so later writes, syncs and the close all report the failure.
int flush(PlatformFile *file) {
    if (file->buffer_used == 0) return 1;
    int ok = write_all(file->fd, file->buffer, file->buffer_used, file->buffer_start);
    file->buffer_used = 0;
    if (!ok) {
        file->failed = 1;
        file->error = errno;
    }
    return ok;
}

// Copies [begin, end) of `in` to the same offsets of `out`.
int copy_range(int in, int out, std::int64_t begin, std::int64_t end) {
    // One 64 KiB buffer is reused across calls: a range of 150000 bytes is read as 65536, 65536
    // and 18928.
    static std::uint8_t chunk[1 << 16];
    while (begin < end) {
        std::int64_t want =
            end - begin < static_cast<std::int64_t>(sizeof chunk) ? end - begin : sizeof chunk;
        ssize_t got = pread(in, chunk, static_cast<size_t>(want), begin);
        if (got < 0 && errno == EINTR) continue;
        if (got == 0) errno = EIO; // the source shrank while it was copied
        if (got <= 0) return 0;
        if (!write_all(out, chunk, got, begin)) return 0;
        begin += got;
    }
    return 1;
}

// Copies the data regions of `in` and leaves its holes unwritten; falls back to a whole copy where
// the file system cannot report holes.
int copy_contents(int in, int out, std::int64_t size) {
    // Copies each data region from SEEK_DATA up to the next SEEK_HOLE. Example: data at 0..4096 in
    // a 1 MiB file copies 4096 bytes, then ENXIO ends the loop. The final ftruncate sets the size,
    // because no write reaches a trailing hole.
    std::int64_t at = 0;
    while (at < size) {
        off_t data = lseek(in, at, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break; // only a hole remains
            // Any other lseek error, such as a file system without SEEK_DATA, falls back to
            // copying everything from `at` to the end.
            return copy_range(in, out, at, size);
        }
        off_t hole = lseek(in, data, SEEK_HOLE);
        // When the hole cannot be found, the region is taken to run to the end of the file.
        if (hole < 0) hole = size;
        if (!copy_range(in, out, data, hole)) return 0;
        at = hole;
    }
    return ftruncate(out, size) == 0;
}

// `mode` keeps the permission bits together with setuid, setgid and sticky (07777); the file type
// is reported only through the three flags.
void identity_from(const struct stat &info, FileIdentity *out) {
    out->device = static_cast<std::uint64_t>(info.st_dev);
    out->inode = static_cast<std::uint64_t>(info.st_ino);
    out->size = info.st_size;
    out->mode = static_cast<std::uint32_t>(info.st_mode & 07777);
    out->regular = S_ISREG(info.st_mode) ? 1 : 0;
    out->folder = S_ISDIR(info.st_mode) ? 1 : 0;
    out->link = S_ISLNK(info.st_mode) ? 1 : 0;
}

// A name for a file being made in a folder that no one else is likely to pick; openat with O_EXCL
// settles any clash.
void temporary_name(const char *name, unsigned attempt, char *out, std::size_t capacity) {
    // Mixes monotonic nanoseconds, the process id, a call counter and `attempt`, then prints the
    // low 32 bits as 8 hex digits. The name is cut to 200 characters, so the result is at most 214
    // characters and fits a 256-byte buffer.
    static unsigned counter = 0;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    unsigned long mixed = static_cast<unsigned long>(now.tv_nsec) ^
                          (static_cast<unsigned long>(getpid()) << 20) ^ (++counter * 2654435761u) ^ attempt;
    std::snprintf(out, capacity, ".%.200s.%08lx.tmp", name, mixed & 0xffffffffUL);
}

} // namespace

int file_open_read(PlatformFile *file, const char *path) {
    return open_exclusive(file, path, 0);
}

int file_open_read_write(PlatformFile *file, const char *path) {
    return open_exclusive(file, path, 1);
}

// Only device and inode are compared, so two identities of one file taken before and after it
// changed size or mode still match.
int file_same(const FileIdentity *a, const FileIdentity *b) {
    return a->device == b->device && a->inode == b->inode;
}

// Returns 0 and leaves `out` untouched when the file is closed or fstat fails.
int file_identity(const PlatformFile *file, FileIdentity *out) {
    struct stat info;
    if (file->fd < 0 || fstat(file->fd, &info) != 0) return 0;
    identity_from(info, out);
    return 1;
}

// With `follow` 0, lstat describes a symbolic link itself and sets `link`; with 1, the link's
// target is described.
int path_identity(const char *path, int follow, FileIdentity *out) {
    if (path == nullptr || path[0] == '\0') {
        errno = ENOENT;
        return 0;
    }
    struct stat info;
    if ((follow ? stat(path, &info) : lstat(path, &info)) != 0) return 0;
    identity_from(info, out);
    return 1;
}

// Pending writes are flushed first so the read sees them; a flush failure is not reported here but
// stays in `failed`. Returns the number of bytes read, fewer than `count` at end of file, or -1.
// `position` does not move.
int file_read_bytes_at(PlatformFile *file, std::int64_t offset, std::uint8_t *out, int count) {
    if (file->fd < 0 || offset < 0 || count < 0) return -1;
    flush(file);
    int done = 0;
    while (done < count) {
        ssize_t got = pread(file->fd, out + done, static_cast<size_t>(count - done), offset + done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            file->error = errno;
            return -1;
        }
        if (got == 0) break;
        done += static_cast<int>(got);
    }
    return done;
}

// Fails when the file is closed, a flush fails or any earlier write failed; fsync runs only for
// files opened writable.
int file_sync(PlatformFile *file) {
    if (file->fd < 0) return 0;
    if (!flush(file) || file->failed) return 0;
    if (file->writable && fsync(file->fd) != 0) {
        file->failed = 1;
        file->error = errno;
        return 0;
    }
    return 1;
}

// A null or empty path opens the current folder.
int folder_open(PlatformFolder *folder, const char *path) {
    folder->fd = open(path == nullptr || path[0] == '\0' ? "." : path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return folder->fd >= 0;
}

// Can be called again safely, because `fd` is set to -1.
void folder_close(PlatformFolder *folder) {
    if (folder->fd >= 0) close(folder->fd);
    folder->fd = -1;
}

int folder_entry_identity(const PlatformFolder *folder, const char *name, int follow, FileIdentity *out) {
    struct stat info;
    if (folder->fd < 0 || fstatat(folder->fd, name, &info, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return 0;
    identity_from(info, out);
    return 1;
}

// The copy goes to a fresh temporary name in the same folder (O_EXCL, up to 100 names tried). It
// gets its contents, permissions and an fsync, then renameat puts it in place of `name` in one
// step. On any failure the temporary is removed and `*error` holds the errno of the first failing
// step.
int file_copy_into_folder(PlatformFile *source, const PlatformFolder *folder, const char *name, int *error) {
    *error = 0;
    struct stat info;
    if (source->fd < 0 || folder->fd < 0 || name == nullptr || name[0] == '\0') {
        *error = EBADF;
        return 0;
    }
    if (!flush(source) || fstat(source->fd, &info) != 0) {
        *error = errno;
        return 0;
    }
    char temporary[256];
    int out = -1;
    for (unsigned attempt = 0; out < 0 && attempt < 100; ++attempt) {
        temporary_name(name, attempt, temporary, sizeof temporary);
        out = openat(folder->fd, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Any error other than a name clash stops the retries at once.
        if (out < 0 && errno != EEXIST) break;
    }
    if (out < 0) {
        *error = errno;
        return 0;
    }
    int ok = copy_contents(source->fd, out, info.st_size) && fchmod(out, info.st_mode & 07777) == 0 &&
             fsync(out) == 0;
    if (!ok) *error = errno;
    // A close error replaces `*error` only when nothing failed before it, so the first cause is
    // kept.
    if (close(out) != 0 && ok) {
        ok = 0;
        *error = errno;
    }
    if (ok && renameat(folder->fd, temporary, folder->fd, name) != 0) {
        ok = 0;
        *error = errno;
    }
    if (!ok) {
        unlinkat(folder->fd, temporary, 0);
        return 0;
    }
    // The new name reaches the disk with the folder.
    fsync(folder->fd);
    return 1;
}

// Only stores the position: all reads and writes use pread and pwrite at `position`, and a
// position past the end is allowed.
int file_set_position(PlatformFile *file, std::int64_t position) {
    if (file->fd < 0 || position < 0) return 0;
    file->position = position;
    return 1;
}

// Returns 0 both at end of file and on a read error, the same as a stored zero byte; `position`
// moves on in every case.
std::uint8_t file_read_byte(PlatformFile *file) {
    if (file->fd < 0) return 0;
    flush(file);
    std::uint8_t value = 0;
    ssize_t got;
    do {
        got = pread(file->fd, &value, 1, file->position);
    } while (got < 0 && errno == EINTR);
    file->position++;
    return got == 1 ? value : 0;
}

// A byte joins the buffer only when it comes right after it. Example: `buffer_start` 100 with 3
// bytes used and `position` 103 appends; `position` 200 flushes first, and a new buffer starts at
// 200. A full buffer is also flushed first.
int file_write_byte(PlatformFile *file, std::uint8_t value) {
    if (file->fd < 0 || !file->writable || file->failed) return 0;
    bool continues = file->buffer_used > 0 && file->buffer_start + file->buffer_used == file->position;
    if ((file->buffer_used > 0 && !continues) || file->buffer_used == FILE_BUFFER_SIZE) {
        if (!flush(file)) return 0;
    }
    if (file->buffer_used == 0) file->buffer_start = file->position;
    file->buffer[file->buffer_used++] = value;
    file->position++;
    return 1;
}

// An already closed file returns 1; a failing close counts only for files opened writable.
int file_close(PlatformFile *file) {
    if (file->fd < 0) return 1;
    int ok = flush(file) && !file->failed;
    if (close(file->fd) != 0 && file->writable) ok = 0;
    file->fd = -1;
    return ok;
}

// Works on paths with no lock. The copy is made under a mkostemp name beside the destination, and
// rename puts it in the destination's place; a source that is not a regular file is refused.
int file_copy(const char *source, const char *destination) {
    if (source == nullptr || destination == nullptr || destination[0] == '\0') return 0;
    int in = open(source, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (in < 0) return 0;
    struct stat info;
    if (fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(in);
        return 0;
    }
    // The copy is made beside the destination and renamed over it when complete.
    std::string temporary = std::string(destination) + ".XXXXXX";
    int out = mkostemp(temporary.data(), O_CLOEXEC);
    if (out < 0) {
        close(in);
        return 0;
    }
    int ok =
        copy_contents(in, out, info.st_size) && fchmod(out, info.st_mode & 07777) == 0 && fsync(out) == 0;
    if (close(out) != 0) ok = 0;
    close(in);
    if (ok && rename(temporary.c_str(), destination) != 0) ok = 0;
    if (!ok) unlink(temporary.c_str());
    return ok;
}

// Trailing '/' and '\' are trimmed, and a path made only of separators becomes "/". Returns -1
// when the path is missing, -2 for a folder, or else the size of what a link points to.
std::int64_t path_size(const char *path) {
    if (path == nullptr || path[0] == '\0') return -1;
    std::size_t length = std::strlen(path);
    while (length > 0 && (path[length - 1] == '/' || path[length - 1] == '\\')) --length;
    // Only separators: the root folder.
    std::string trimmed = length > 0 ? std::string(path, length) : std::string(1, '/');
    struct stat info;
    if (stat(trimmed.c_str(), &info) != 0) return -1;
    if (S_ISDIR(info.st_mode)) return -2;
    return info.st_size;
}

// A file larger than `capacity` is refused before reading. Returns the byte count, or -1 on any
// error.
std::int64_t file_read_all(const char *path, std::uint8_t *out, std::int64_t capacity) {
    if (path == nullptr || path[0] == '\0') return -1;
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > capacity) {
        close(fd);
        return -1;
    }
    std::int64_t total = 0;
    while (total < capacity) {
        ssize_t got = read(fd, out + total, static_cast<size_t>(capacity - total));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            close(fd);
            return -1;
        }
        if (got == 0) break;
        total += got;
    }
    // A file that grew past `capacity` while being read is refused as well.
    std::uint8_t extra;
    // The extra one-byte read happens only when the buffer was filled exactly; any further byte
    // makes the result -1.
    ssize_t more = total == capacity ? read(fd, &extra, 1) : 0;
    close(fd);
    return more == 0 ? total : -1;
}

// Gives the canonical absolute path from realpath and returns its length. It returns 0 on failure
// or when the path and its terminator do not fit; `out` is then empty if `capacity` > 0.
int path_resolve(const char *path, char *out, int capacity) {
    if (capacity > 0) out[0] = '\0';
    if (path == nullptr || path[0] == '\0') return 0;
    char *resolved = realpath(path, nullptr);
    if (resolved == nullptr) return 0;
    std::size_t length = std::strlen(resolved);
    int ok = length < static_cast<std::size_t>(capacity);
    if (ok) std::memcpy(out, resolved, length + 1);
    std::free(resolved);
    return ok ? static_cast<int>(length) : 0;
}

// access checks the real user and group ids, not the effective ones.
int path_accessible(const char *path, int writing) {
    return path != nullptr && access(path, writing ? R_OK | W_OK : R_OK) == 0;
}

// HOME is used only when it is an absolute path; otherwise the password entry's home folder is
// used. Trailing slashes are dropped, but a lone "/" is kept. Returns the length, or 0 when there
// is no home folder or it does not fit.
int path_home_folder(char *out, int capacity) {
    if (capacity > 0) out[0] = '\0';
    const char *home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        struct passwd *entry = getpwuid(getuid());
        home = entry != nullptr ? entry->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] == '\0') return 0;
    std::size_t length = std::strlen(home);
    while (length > 1 && home[length - 1] == '/') --length;
    if (length >= static_cast<std::size_t>(capacity)) return 0;
    std::memcpy(out, home, length);
    out[length] = '\0';
    return static_cast<int>(length);
}

int file_read_at(const char *path, std::int64_t offset, std::uint8_t *out, int count) {
    if (path == nullptr || path[0] == '\0' || offset < 0 || count < 0) return 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return 0;
    struct stat info;
    int ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    // `out` is zeroed once the file is open, so bytes past end of file read as zero. The result is
    // 1 unless open, fstat, the regular-file check or a read fails.
    std::memset(out, 0, static_cast<std::size_t>(count));
    int done = 0;
    while (ok && done < count) {
        ssize_t got = pread(fd, out + done, static_cast<size_t>(count - done), offset + done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) ok = 0;
        if (got <= 0) break;
        done += static_cast<int>(got);
    }
    close(fd);
    return ok;
}
