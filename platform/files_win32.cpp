// Windows file operations; "no sharing with other openers" is a share mode of 0. A file handle is
// kept in PlatformFile::fd: Windows handles carry only 32 significant bits, so they round-trip
// through an int (HandleToLong / LongToHandle).
#include "platform/files.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// A closed file keeps -1 in fd, which LongToHandle turns into INVALID_HANDLE_VALUE, so every
// caller tests fd against -1 before using the handle.
HANDLE handle_of(const PlatformFile *file) {
    return LongToHandle(file->fd);
}

// The errno value the patch job words its messages by, for a Windows error.
int errno_of(DWORD error) {
    // Codes not listed fall through to EIO, so callers see an unknown Windows failure as a plain
    // input/output error.
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
        return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
        return EBUSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
        return ENAMETOOLONG;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DIRECTORY:
        return EISDIR;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
        return EINVAL;
    default:
        return EIO;
    }
}

// The volume serial plays the device and the 64-bit file index the inode; for example index halves
// 1 and 2 give inode 0x100000002. A folder adds 0111, so a writable folder reads as 0755 and a
// read-only one as 0555.
void identity_from(const BY_HANDLE_FILE_INFORMATION &info, int is_link, FileIdentity *out) {
    out->device = info.dwVolumeSerialNumber;
    out->inode = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    out->size = static_cast<std::int64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    out->folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    out->link = is_link;
    out->regular = !out->folder && !out->link;
    // Windows has one permission bit of its own: read-only.
    out->mode = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
    if (out->folder) out->mode |= 0111;
}

// The current full path of an open handle (a held folder follows its renames), without "\\?\".
int final_path(HANDLE h, char *out, int capacity) {
    // The buffer is static and shared by every call, so the result is copied out into `out` before
    // returning. A return of 0 is a failure, and a return at or above the buffer size means the
    // path did not fit.
    static char resolved[32768];
    DWORD length =
        GetFinalPathNameByHandleA(h, resolved, sizeof resolved, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= sizeof resolved) return 0;
    const char *text = resolved;
    // "\\?\UNC\server\share" is cut at index 6 and that 'C' is overwritten with a backslash,
    // leaving "\\server\share".
    if (std::strncmp(text, "\\\\?\\UNC\\", 8) == 0) {
        text += 6;
        resolved[6] = '\\';
    } else if (std::strncmp(text, "\\\\?\\", 4) == 0) {
        text += 4;
    }
    std::size_t n = std::strlen(text);
    // When the path does not fit, 0 is returned and `out` is left untouched; the memmove also
    // copies the terminator.
    if (n >= static_cast<std::size_t>(capacity)) return 0;
    std::memmove(out, text, n + 1);
    return static_cast<int>(n);
}

// Positioned I/O without moving a shared file pointer.
int read_at(HANDLE h, std::int64_t offset, void *bytes, DWORD count, DWORD *got) {
    // The 64-bit offset is split across two halves, e.g. 0x100000010 gives Offset 0x10 and
    // OffsetHigh 1, so no file pointer is moved or shared between reads.
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    *got = 0;
    if (ReadFile(h, bytes, count, got, &at)) return 1;
    // Reading at or past the end is not an error: it returns 1 with *got 0, and callers stop on
    // that.
    return GetLastError() == ERROR_HANDLE_EOF;
}

int write_at(HANDLE h, std::int64_t offset, const std::uint8_t *bytes, std::int64_t count) {
    // WriteFile takes a DWORD and may write less than asked, so the bytes go out in pieces of at
    // most 1 GiB. A write that reports no bytes counts as a failure, so the loop cannot spin
    // forever.
    while (count > 0) {
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD want = count > (1 << 30) ? (1u << 30) : static_cast<DWORD>(count);
        DWORD done = 0;
        if (!WriteFile(h, bytes, want, &done, &at) || done == 0) return 0;
        bytes += done;
        count -= done;
        offset += done;
    }
    return 1;
}

// Every field is reset before anything can fail, so a failed open leaves a closed file whose
// `error` explains why.
int open_exclusive(PlatformFile *file, const char *path, int writable) {
    file->fd = -1;
    file->writable = 0;
    file->failed = 0;
    file->position = 0;
    file->buffer_start = 0;
    file->buffer_used = 0;
    file->error = 0;
    if (path == nullptr || path[0] == '\0') {
        file->error = ENOENT;
        return 0;
    }
    DWORD access = writable ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    // A share mode of 0 makes this open fail while anyone else holds the file, and makes later
    // openers fail while it is held.
    HANDLE h = CreateFileA(path, access, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        // A folder answers "access denied" to a plain open.
        DWORD attributes = error == ERROR_ACCESS_DENIED ? GetFileAttributesA(path) : INVALID_FILE_ATTRIBUTES;
        file->error = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
                          ? EISDIR
                          : errno_of(error);
        return 0;
    }
    // Devices, consoles and pipes are refused: only a file on disk can be the game.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        file->error = EINVAL;
        return 0;
    }
    file->fd = HandleToLong(h);
    file->writable = writable;
    return 1;
}

// buffer_used is cleared even when the write fails, so those bytes are dropped; the sticky
// `failed` flag records the loss, and file_write_byte refuses further bytes after it.
int flush(PlatformFile *file) {
    if (file->buffer_used == 0) return 1;
    int ok = write_at(handle_of(file), file->buffer_start, file->buffer, file->buffer_used);
    file->buffer_used = 0;
    if (!ok) {
        file->failed = 1;
        file->error = errno_of(GetLastError());
    }
    return ok;
}

HANDLE open_for_identity(const char *path, int follow) {
    // Backup semantics are what let a folder be opened at all; open-reparse-point opens a link
    // itself instead of its target.
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    return CreateFileA(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, flags, nullptr);
}

// The path without separators at its end; a bare drive ("C:") gets its root back ("C:\"), and a
// path of separators only is the root of the current drive.
std::string trimmed_path(const char *path) {
    std::size_t length = std::strlen(path);
    while (length > 0 && (path[length - 1] == '/' || path[length - 1] == '\\')) --length;
    if (length == 0) return "\\";
    std::string trimmed(path, length);
    if (length == 2 && trimmed[1] == ':') trimmed += '\\';
    return trimmed;
}

HANDLE open_shared(const char *path) {
    return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

int file_open_read(PlatformFile *file, const char *path) {
    return open_exclusive(file, path, 0);
}

int file_open_read_write(PlatformFile *file, const char *path) {
    return open_exclusive(file, path, 1);
}

int file_same(const FileIdentity *a, const FileIdentity *b) {
    return a->device == b->device && a->inode == b->inode;
}

// A handle is always the file itself, so the link flag is 0 here.
int file_identity(const PlatformFile *file, FileIdentity *out) {
    BY_HANDLE_FILE_INFORMATION info;
    if (file->fd == -1 || !GetFileInformationByHandle(handle_of(file), &info)) return 0;
    identity_from(info, 0, out);
    return 1;
}

int path_identity(const char *path, int follow, FileIdentity *out) {
    if (path == nullptr || path[0] == '\0') {
        errno = ENOENT;
        return 0;
    }
    HANDLE h = open_for_identity(path, follow);
    if (h == INVALID_HANDLE_VALUE) {
        // errno is taken before CloseHandle, which could otherwise replace the last error.
        errno = errno_of(GetLastError());
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION info;
    int ok = GetFileInformationByHandle(h, &info);
    if (!ok) errno = errno_of(GetLastError());
    CloseHandle(h);
    // Any reparse point counts as a link when links are not followed, since only the attribute is
    // tested.
    if (ok) identity_from(info, !follow && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0, out);
    return ok;
}

int file_read_bytes_at(PlatformFile *file, std::int64_t offset, std::uint8_t *out, int count) {
    if (file->fd == -1 || offset < 0 || count < 0) return -1;
    // Pending bytes are written first so the read sees them; `position` is not changed by this
    // call.
    if (!flush(file)) return -1;
    int done = 0;
    while (done < count) {
        DWORD got = 0;
        if (!read_at(handle_of(file), offset + done, out + done, static_cast<DWORD>(count - done), &got)) {
            file->error = errno_of(GetLastError());
            return -1;
        }
        if (got == 0) break;
        done += static_cast<int>(got);
    }
    return done;
}

int file_sync(PlatformFile *file) {
    if (file->fd == -1) return 0;
    // FlushFileBuffers is still attempted after a failed flush, but an earlier lost write keeps
    // the result at 0.
    int ok = flush(file) && !file->failed;
    if (!FlushFileBuffers(handle_of(file))) {
        file->error = errno_of(GetLastError());
        ok = 0;
    }
    return ok;
}

// An empty or null path opens ".", the current folder.
int folder_open(PlatformFolder *folder, const char *path) {
    folder->fd = -1;
    // Held without delete sharing, the folder cannot be renamed or replaced while it is open.
    HANDLE h = CreateFileA(path != nullptr && path[0] != '\0' ? path : ".", FILE_LIST_DIRECTORY,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = errno_of(GetLastError());
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION info;
    // A handle that is not a folder, or whose information cannot be read, is closed again and
    // reported as ENOTDIR.
    if (!GetFileInformationByHandle(h, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(h);
        errno = ENOTDIR;
        return 0;
    }
    folder->fd = HandleToLong(h);
    return 1;
}

void folder_close(PlatformFolder *folder) {
    if (folder->fd != -1) CloseHandle(LongToHandle(folder->fd));
    folder->fd = -1;
}

namespace {

// The path of entry `name` in an open folder.
int entry_path(const PlatformFolder *folder, const char *name, char *out, int capacity) {
    // The folder's current path is asked of its handle, so the entry lands in that folder wherever
    // it now sits.
    if (folder->fd == -1 || name == nullptr || name[0] == '\0') return 0;
    int n = final_path(LongToHandle(folder->fd), out, capacity);
    if (n == 0) return 0;
    // A root such as "C:\" already ends in a separator, so no second one is added: "C:\" with
    // "a.bin" gives "C:\a.bin".
    const char *separator = out[n - 1] == '\\' ? "" : "\\";
    int total = std::snprintf(out + n, static_cast<std::size_t>(capacity - n), "%s%s", separator, name);
    // A truncated or failed snprintf gives 0.
    return total > 0 && total < capacity - n;
}

} // namespace

int folder_entry_identity(const PlatformFolder *folder, const char *name, int follow, FileIdentity *out) {
    static char path[32768];
    // The static buffer is sized for the longest path final_path can return.
    if (!entry_path(folder, name, path, sizeof path)) {
        errno = ENOENT;
        return 0;
    }
    return path_identity(path, follow, out);
}

int file_copy_into_folder(PlatformFile *source, const PlatformFolder *folder, const char *name, int *error) {
    static char destination[32768];
    static char temporary[32768 + 32];
    static std::uint8_t chunk[1 << 16];
    *error = 0;
    if (source->fd == -1 || !entry_path(folder, name, destination, sizeof destination)) {
        *error = source->fd == -1 ? EBADF : ENOENT;
        return 0;
    }
    // Buffered writes of the source are flushed first so they are part of the copy.
    if (!flush(source)) {
        *error = source->error;
        return 0;
    }
    // The temporary name sits beside the destination, e.g. process 0x1a2b gives
    // "game.bin.00001a2b.tmp", so the final MoveFileExA is a rename within one folder.
    // CREATE_ALWAYS overwrites a leftover file of the same name.
    std::snprintf(temporary, sizeof temporary, "%s.%08lx.tmp", destination, GetCurrentProcessId());
    HANDLE out =
        CreateFileA(temporary, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        *error = errno_of(GetLastError());
        return 0;
    }
    // The source is ours alone (no sharing), so it is read through its own handle.
    std::int64_t at = 0;
    int ok = 1;
    while (ok) {
        DWORD got = 0;
        // The source is read in 64 KiB chunks at growing offsets, and each chunk is written to the
        // same offset of the copy; a read of 0 bytes ends the loop.
        if (!read_at(handle_of(source), at, chunk, sizeof chunk, &got)) ok = 0;
        if (!ok || got == 0) break;
        if (!write_at(out, at, chunk, got)) ok = 0;
        at += got;
    }
    if (ok && !FlushFileBuffers(out)) ok = 0;
    // The error is captured before CloseHandle can change the last error.
    if (!ok) *error = errno_of(GetLastError());
    CloseHandle(out);
    if (ok && !MoveFileExA(temporary, destination, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        *error = errno_of(GetLastError());
        ok = 0;
    }
    // On any failure the temporary file is removed and the destination is left as it was.
    if (!ok) DeleteFileA(temporary);
    return ok;
}

int file_set_position(PlatformFile *file, std::int64_t position) {
    // Only the number is stored; buffered bytes elsewhere are written out lazily by the next read
    // or by a write that does not continue them.
    if (file->fd == -1 || position < 0) return 0;
    file->position = position;
    return 1;
}

std::uint8_t file_read_byte(PlatformFile *file) {
    if (file->fd == -1) return 0;
    // The flush lets a byte just written be read back.
    flush(file);
    std::uint8_t value = 0;
    DWORD got = 0;
    int ok = read_at(handle_of(file), file->position, &value, 1, &got);
    // The position advances even past the end or on an error, so a run of reads there yields zeros
    // while still moving forward.
    file->position++;
    return ok && got == 1 ? value : 0;
}

int file_write_byte(PlatformFile *file, std::uint8_t value) {
    if (file->fd == -1 || !file->writable || file->failed) return 0;
    // A byte continues the buffer only when it lands right after the buffered run: with
    // buffer_start 100 and 5 bytes buffered, a write at 105 appends, while a write at 200 flushes
    // and starts a new run at 200.
    bool continues = file->buffer_used > 0 && file->buffer_start + file->buffer_used == file->position;
    if ((file->buffer_used > 0 && !continues) || file->buffer_used == FILE_BUFFER_SIZE) {
        if (!flush(file)) return 0;
    }
    if (file->buffer_used == 0) file->buffer_start = file->position;
    file->buffer[file->buffer_used++] = value;
    file->position++;
    return 1;
}

int file_close(PlatformFile *file) {
    if (file->fd == -1) return 1;
    // A failed CloseHandle matters only for a writable file; fd becomes -1 in every case, so the
    // file is closed even when 0 is returned.
    int ok = flush(file) && !file->failed;
    if (!CloseHandle(handle_of(file)) && file->writable) ok = 0;
    file->fd = -1;
    return ok;
}

int file_copy(const char *source, const char *destination) {
    if (source == nullptr || destination == nullptr || destination[0] == '\0') return 0;
    // A missing source (-1) or a folder (-2) is refused before anything is created.
    if (path_size(source) < 0) return 0;
    // The copy is made beside the destination and moved over it when complete.
    char temporary[MAX_PATH + 32];
    int n = std::snprintf(temporary, sizeof temporary, "%s.%08lx.tmp", destination, GetCurrentProcessId());
    // A destination too long for the temporary name is refused.
    if (n < 0 || n >= static_cast<int>(sizeof temporary)) return 0;
    // FALSE lets CopyFileA overwrite a leftover temporary file of the same name.
    if (!CopyFileA(source, temporary, FALSE)) {
        DeleteFileA(temporary);
        return 0;
    }
    if (!MoveFileExA(temporary, destination, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileA(temporary);
        return 0;
    }
    return 1;
}

std::int64_t path_size(const char *path) {
    if (path == nullptr || path[0] == '\0') return -1;
    // Trimming makes "C:\Games\" answer as the folder "C:\Games".
    std::string trimmed = trimmed_path(path);
    WIN32_FILE_ATTRIBUTE_DATA info;
    if (!GetFileAttributesExA(trimmed.c_str(), GetFileExInfoStandard, &info)) return -1;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return -2;
    return static_cast<std::int64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
}

std::int64_t file_read_all(const char *path, std::uint8_t *out, std::int64_t capacity) {
    if (path == nullptr || path[0] == '\0') return -1;
    HANDLE h = open_shared(path);
    if (h == INVALID_HANDLE_VALUE) return -1;
    LARGE_INTEGER size;
    // Anything that is not a disk file, or a file already larger than `capacity`, is refused
    // before any byte is read.
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size) || size.QuadPart > capacity) {
        CloseHandle(h);
        return -1;
    }
    std::int64_t total = 0;
    while (total < capacity) {
        // Each read asks for at most 1 GiB, as ReadFile takes a DWORD.
        DWORD want = capacity - total > (1 << 30) ? (1u << 30) : static_cast<DWORD>(capacity - total);
        DWORD got = 0;
        if (!read_at(h, total, out + total, want, &got)) {
            CloseHandle(h);
            return -1;
        }
        if (got == 0) break;
        total += got;
    }
    // A file that grew past `capacity` while being read is refused as well.
    std::uint8_t extra;
    DWORD more = 0;
    // The extra byte is probed only when the buffer was filled exactly: for capacity 10 and a file
    // of 10 bytes the probe reads nothing and 10 is returned, while a file that grew returns -1.
    if (total == capacity) read_at(h, total, &extra, 1, &more);
    CloseHandle(h);
    return more == 0 ? total : -1;
}

int path_resolve(const char *path, char *out, int capacity) {
    if (capacity > 0) out[0] = '\0';
    if (path == nullptr || path[0] == '\0') return 0;
    // The path is opened with links followed, so the final path names the target.
    HANDLE h = open_for_identity(path, 1);
    if (h == INVALID_HANDLE_VALUE) return 0;
    int n = final_path(h, out, capacity);
    CloseHandle(h);
    if (n == 0 && capacity > 0) out[0] = '\0';
    return n;
}

int path_accessible(const char *path, int writing) {
    if (path == nullptr || path[0] == '\0') return 0;
    HANDLE h = CreateFileA(path, writing ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return 1;
    }
    // Held without sharing by another opener: that is not a question of permission.
    if (GetLastError() == ERROR_SHARING_VIOLATION) {
        DWORD attributes = GetFileAttributesA(path);
        return attributes != INVALID_FILE_ATTRIBUTES && (!writing || !(attributes & FILE_ATTRIBUTE_READONLY));
    }
    return 0;
}

int path_home_folder(char *out, int capacity) {
    if (capacity > 0) out[0] = '\0';
    char home[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("USERPROFILE", home, sizeof home);
    // A value too long for the buffer makes the call return the needed size, which this test
    // rejects.
    if (length == 0 || length >= sizeof home) return 0;
    while (length > 3 && (home[length - 1] == '\\' || home[length - 1] == '/')) --length;
    if (length >= static_cast<DWORD>(capacity)) return 0;
    std::memcpy(out, home, length);
    out[length] = '\0';
    return static_cast<int>(length);
}

int file_read_at(const char *path, std::int64_t offset, std::uint8_t *out, int count) {
    if (path == nullptr || path[0] == '\0' || offset < 0 || count < 0) return 0;
    HANDLE h = open_shared(path);
    if (h == INVALID_HANDLE_VALUE) return 0;
    int ok = GetFileType(h) == FILE_TYPE_DISK;
    // The whole output is zeroed first, so bytes past the end of the file, or any not reached
    // before a failure, read as 0.
    std::memset(out, 0, static_cast<std::size_t>(count));
    int done = 0;
    while (ok && done < count) {
        DWORD got = 0;
        ok = read_at(h, offset + done, out + done, static_cast<DWORD>(count - done), &got);
        // A read of 0 bytes ends the loop with `ok` still 1, so a short file is a success.
        if (got == 0) break;
        done += static_cast<int>(got);
    }
    CloseHandle(h);
    return ok;
}
