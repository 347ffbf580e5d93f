// The POSIX file calls the tools use, on Windows too: mingw-w64's C runtime has open, read, write,
// fstat and lseek but no pread, pwrite or fsync, no O_CLOEXEC, O_NOCTTY or O_NONBLOCK, and opens in
// text mode (CR LF for LF) unless O_BINARY is given. Include instead of <fcntl.h> and <unistd.h>.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#ifdef _WIN32
#include <io.h>

#include <cstdint>

#ifndef O_CLOEXEC
#define O_CLOEXEC 0 // handles are not inherited by the programs qmsong starts (it starts none)
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0 // no FIFOs to block on; only regular files pass the checks after the open
#endif

// Reads or writes at `at` (bytes) and moves the file position there; the tools use one file from
// one thread, so nothing else relies on the position.
inline ssize_t pread(int fd, void *buffer, std::size_t count, std::int64_t at) {
    if (_lseeki64(fd, at, SEEK_SET) < 0) return -1;
    return ::read(fd, buffer, static_cast<unsigned>(count));
}
inline ssize_t pwrite(int fd, const void *buffer, std::size_t count, std::int64_t at) {
    if (_lseeki64(fd, at, SEEK_SET) < 0) return -1;
    return ::write(fd, buffer, static_cast<unsigned>(count));
}
inline int fsync(int fd) {
    return _commit(fd);
}
#else
#ifndef O_BINARY
#define O_BINARY 0 // POSIX files have no text mode
#endif
#endif
