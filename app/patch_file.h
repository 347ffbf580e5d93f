// One patch of the game executable, free of any user interface and shared by the window and qmpatch:
// the chosen file is opened once, exclusively, and the marker read, the backup, the checks before the
// write, the write and its read-back all go through that one open file.
#pragma once
#include <cstdint>

#include "app/resolution_table.h"
#include "platform/files.h"

// Byte offset in qm.exe of the four bytes that hold the game's aspect ratio.
constexpr std::int64_t PATCH_OFFSET = 58285748;
// First marker byte of an executable that was never patched (the letter U).
constexpr std::uint8_t UNPATCHED_MARK = 0x55;
// Paths handled by the patch, in bytes including the terminator.
constexpr int PATCH_PATH_CAPACITY = 4096;
// Aspect ratios (width / height) that another tool may have written and that the fix accepts.
constexpr float ASPECT_MIN = 1.0f;
constexpr float ASPECT_MAX = 8.0f;

// What the four bytes at PATCH_OFFSET say about the executable.
enum MarkerKind : int {
    MARKER_UNPATCHED = 0, // first byte UNPATCHED_MARK
    MARKER_TABLE = 1,     // one of the resolution table's values
    MARKER_PLAUSIBLE = 2, // another finite aspect from ASPECT_MIN to ASPECT_MAX
    MARKER_UNKNOWN = 3,   // none of these: a build of the game the fix does not know
};

MarkerKind marker_kind(const AspectBytes *marker);

// The four bytes of the aspect width / height (single precision, little-endian). Returns 0 when the
// ratio lies outside ASPECT_MIN..ASPECT_MAX or is not a number.
int aspect_from_ratio(double ratio, AspectBytes *out);
// The same for a width and height in pixels (each 1..65535): width / height rounded once.
int aspect_from_size(int width, int height, AspectBytes *out);
// The value the four bytes hold, as a number.
float aspect_value(const AspectBytes *bytes);

// Outcome of a step. Every failure before patch_write leaves the executable unchanged.
enum PatchStatus : int {
    PATCH_OK = 0,
    PATCH_CANNOT_OPEN,       // `error` says why (ENOENT, EISDIR, EACCES, EROFS, EBUSY: locked, ...)
    PATCH_NOT_GAME,          // shorter than PATCH_OFFSET + 4 bytes, or not beginning with "MZ"
    PATCH_BACKUP_IS_GAME,    // the backup's name leads to the chosen file itself
    PATCH_BACKUP_READ_ONLY,  // an existing backup is read-only: it is kept
    PATCH_BACKUP_FAILED,     // `error` says why; an existing backup is as it was
    PATCH_CHANGED,           // the file or its name changed since it was opened: nothing written
    PATCH_WRITE_FAILED,      // `error` says why
    PATCH_READ_BACK_DIFFERS, // the bytes read back are not the ones written
};

// The chosen executable, held open from patch_open to patch_close.
struct PatchSession {
    PlatformFile file;
    PlatformFolder folder;                 // the chosen path's folder, where the backup goes
    char path[PATCH_PATH_CAPACITY];        // as chosen
    char backup[PATCH_PATH_CAPACITY];      // backup_path of `path`
    char backup_name[PATCH_PATH_CAPACITY]; // its last part, inside `folder`
    FileIdentity identity;                 // of the open file when it was opened
    int path_was_link;                     // `path` named a symbolic link when it was opened
    std::uint8_t head[2];                  // its first two bytes
    AspectBytes marker;                    // the four bytes at PATCH_OFFSET (0 past the end)
    int error;                             // errno of the last failed step, 0 when none
};

// Opens `path` exclusively (for reading and writing when `writable` is 1) and reads what the later
// steps check. A symbolic link is followed now, and only now. Returns PATCH_OK, PATCH_CANNOT_OPEN or
// PATCH_NOT_GAME; the session is closed again on failure.
PatchStatus patch_open(PatchSession *s, const char *path, int writable);

// Copies the open executable, whole, to its backup beside the chosen path (the chosen path's
// folder, opened with the file). The copy lands under a temporary name and replaces an existing
// backup only when complete. Refuses when the backup would be the executable itself or an existing
// backup is read-only.
PatchStatus patch_backup(PatchSession *s);

// Whether the open file still has the size, "MZ" and marker it had when opened, and the chosen path
// still names it (no link put in its place). PATCH_OK or PATCH_CHANGED.
PatchStatus patch_check_unchanged(PatchSession *s);

// patch_check_unchanged, then writes `value` at PATCH_OFFSET through the open file, puts it on the
// disk and reads it back. On PATCH_WRITE_FAILED and PATCH_READ_BACK_DIFFERS, `now` (when not null)
// receives the bytes the file holds afterwards and *now_known whether they could be read.
PatchStatus patch_write(PatchSession *s, const AspectBytes *value, AspectBytes *now, int *now_known);

void patch_close(PatchSession *s);

// The backup's path: the folder part of `path` (up to its last "/" or "\"), the file name without
// its extension, then ".old". The extension starts at the name's last "." unless that "." is its
// first or last character or a blank follows it. Writes to out[0..capacity); returns the length,
// or -1 (empty `out`) when it does not fit.
int backup_path(const char *path, char *out, int capacity);

// Why `error` (an errno of patch_open) keeps the file from being opened, as the end of a sentence
// ("it does not exist"); `writing` 1 when it was opened for writing.
const char *patch_open_reason(int error, int writing);
// Why a backup or a write failed (`error` an errno), as the end of a sentence ("the disk is full").
const char *patch_write_reason(int error);
