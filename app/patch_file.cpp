// The patch of qm.exe through one open file.
#include "app/patch_file.h"

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// With a positive capacity, snprintf cuts `text` to capacity - 1 bytes and always terminates it.
void copy_text(char *out, int capacity, const char *text) {
    std::snprintf(out, static_cast<std::size_t>(capacity), "%s", text);
}

// Splits `path` at its last "/" or "\" (the separators backup_path knows) into the folder (empty
// for none) and the name.
void split_path(const char *path, char *folder, char *name, int capacity) {
    const char *slash = std::strrchr(path, '/');
    const char *backslash = std::strrchr(path, '\\');
    // Whichever separator comes last wins: in "C:\games/qm.old" the slash at index 8 follows the
    // backslash at index 2, giving the folder "C:\games" and the name "qm.old".
    if (backslash != nullptr && (slash == nullptr || backslash > slash)) slash = backslash;
    if (slash == nullptr) {
        folder[0] = '\0';
        copy_text(name, capacity, path);
        return;
    }
    // Otherwise the folder stops before the separator, so "/qm.old" gives "/" and "a/qm.old" gives
    // "a".
    int length = slash == path ? 1 : static_cast<int>(slash - path); // "/" itself for the root
    std::snprintf(folder, static_cast<std::size_t>(capacity), "%.*s", length, path);
    copy_text(name, capacity, slash + 1);
}

// The marker is zeroed first, so a read that stops at the end of the file leaves zeros. Only the
// two head bytes must be read in full; a short marker read still counts as success.
int read_state(PatchSession *s, std::uint8_t head[2], AspectBytes *marker) {
    std::memset(marker->bytes, 0, 4);
    if (file_read_bytes_at(&s->file, 0, head, 2) != 2) return 0;
    return file_read_bytes_at(&s->file, PATCH_OFFSET, marker->bytes, 4) >= 0;
}

} // namespace

MarkerKind marker_kind(const AspectBytes *marker) {
    if (marker->bytes[0] == UNPATCHED_MARK) return MARKER_UNPATCHED;
    // RESOLUTION_TABLE is walked as records of a terminated label followed by four value bytes,
    // stopping at the "EndOfList" label or at RESOLUTION_TABLE_SIZE. A match against any record's
    // bytes classifies the marker before the range test.
    for (std::size_t at = 0; at < RESOLUTION_TABLE_SIZE;) {
        const char *label = reinterpret_cast<const char *>(RESOLUTION_TABLE + at);
        std::size_t length = std::strlen(label);
        if (std::strcmp(label, "EndOfList") == 0) break;
        at += length + 1;
        if (std::memcmp(RESOLUTION_TABLE + at, marker->bytes, 4) == 0) return MARKER_TABLE;
        at += 4;
    }
    float value = aspect_value(marker);
    // isfinite rejects infinities and NaN; any other value must also lie inside the accepted
    // range.
    if (std::isfinite(value) && value >= ASPECT_MIN && value <= ASPECT_MAX) return MARKER_PLAUSIBLE;
    return MARKER_UNKNOWN;
}

int aspect_from_ratio(double ratio, AspectBytes *out) {
    // Written negated so that NaN, which fails every comparison, is refused too.
    if (!(ratio >= ASPECT_MIN && ratio <= ASPECT_MAX)) return 0;
    // The lowest eight bits go into byte 0, giving little-endian bytes whatever the host's order:
    // 2.0 (bits 0x40000000) is stored as 00 00 00 40.
    auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(ratio));
    for (int i = 0; i < 4; ++i) out->bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    return 1;
}

int aspect_from_size(int width, int height, AspectBytes *out) {
    // Refusing a zero height here keeps the division well defined; a 1000x2000 size gives 0.5,
    // which aspect_from_ratio then refuses as below ASPECT_MIN.
    if (width < 1 || width > 65535 || height < 1 || height > 65535) return 0;
    // Both sides are exact in single precision, so one single division rounds the ratio once.
    float ratio = static_cast<float>(width) / static_cast<float>(height);
    return aspect_from_ratio(ratio, out);
}

float aspect_value(const AspectBytes *bytes) {
    std::uint32_t bits = 0;
    // The inverse of aspect_from_ratio: byte i supplies bits 8 * i to 8 * i + 7.
    for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(bytes->bytes[i]) << (8 * i);
    return std::bit_cast<float>(bits);
}

PatchStatus patch_open(PatchSession *s, const char *path, int writable) {
    // Every field the later steps read is reset first, so a failed open leaves a session with no
    // stale error, link flag or handles (fd -1).
    s->file.fd = -1;
    s->folder.fd = -1;
    s->error = 0;
    s->path_was_link = 0;
    copy_text(s->path, sizeof s->path, path);
    // A backup path too long for the buffer leaves `backup` empty. The open still proceeds, and
    // patch_backup then refuses with ENAMETOOLONG.
    if (backup_path(path, s->backup, sizeof s->backup) < 0) s->backup[0] = '\0';
    char folder[PATCH_PATH_CAPACITY];
    // backup_name is kept for the folder-relative calls in patch_backup; `folder` is only needed
    // to open the folder at the end.
    split_path(s->backup, folder, s->backup_name, sizeof s->backup_name);

    FileIdentity named;
    // With its second argument 0 the lookup reports whether the name itself is a link. It is taken
    // before the open so that patch_check_unchanged can refuse a link that appears only later.
    s->path_was_link = path_identity(path, 0, &named) && named.link;
    if (!(writable ? file_open_read_write(&s->file, path) : file_open_read(&s->file, path))) {
        s->error = s->file.error;
        // After an EACCES, EPERM is reported for a path that cannot be accessed at all and EROFS
        // for one with no write bit; otherwise EACCES stays. patch_open_reason gives each its own
        // sentence.
        if (writable && s->error == EACCES) {
            // Tell a read-only file from one this user may not change or not even read.
            if (!path_accessible(path, 0))
                s->error = EPERM;
            else if (path_identity(path, 1, &named) && (named.mode & 0222) == 0)
                s->error = EROFS;
        }
        return PATCH_CANNOT_OPEN;
    }
    if (!file_identity(&s->file, &s->identity) || !read_state(s, s->head, &s->marker)) {
        // When the failing call left no error on the file, EIO is reported.
        s->error = s->file.error != 0 ? s->file.error : EIO;
        patch_close(s);
        return PATCH_NOT_GAME;
    }
    // read_state accepts a marker read past the end, so this size test is what requires
    // PATCH_OFFSET + 4 bytes; "MZ" is the executable header's start.
    if (s->identity.size < PATCH_OFFSET + 4 || s->head[0] != 'M' || s->head[1] != 'Z') {
        patch_close(s);
        return PATCH_NOT_GAME;
    }
    if (writable && !folder_open(&s->folder, folder)) s->folder.fd = -1; // the backup will say why
    return PATCH_OK;
}

PatchStatus patch_backup(PatchSession *s) {
    s->error = 0;
    if (s->backup[0] == '\0') {
        s->error = ENAMETOOLONG;
        return PATCH_BACKUP_FAILED;
    }
    // Without an open folder, ENOENT is reported when the folder does not exist and EACCES when it
    // exists; an empty folder part means the current folder ".".
    if (s->folder.fd < 0) {
        FileIdentity folder;
        char folder_path[PATCH_PATH_CAPACITY], name[PATCH_PATH_CAPACITY];
        split_path(s->backup, folder_path, name, sizeof name);
        s->error = path_identity(folder_path[0] != '\0' ? folder_path : ".", 1, &folder) ? EACCES : ENOENT;
        return PATCH_BACKUP_FAILED;
    }
    FileIdentity existing;
    // With links followed, a backup name that reaches the open executable itself is refused before
    // anything is written, since the copy would overwrite its own source.
    if (folder_entry_identity(&s->folder, s->backup_name, 1, &existing) && file_same(&existing, &s->identity))
        return PATCH_BACKUP_IS_GAME;
    // Looked up again without following links, the entry is examined as it stands: a folder of
    // that name blocks the copy.
    if (folder_entry_identity(&s->folder, s->backup_name, 0, &existing)) {
        if (existing.folder) {
            s->error = EISDIR;
            return PATCH_BACKUP_FAILED;
        }
        // A read-only backup is one someone chose to keep; the platform the fix was made for refuses to
        // copy over it too.
        if (existing.regular && (existing.mode & 0222) == 0) return PATCH_BACKUP_READ_ONLY;
    }
    // file_copy_into_folder records its errno in s->error when it fails.
    if (!file_copy_into_folder(&s->file, &s->folder, s->backup_name, &s->error)) return PATCH_BACKUP_FAILED;
    return PATCH_OK;
}

PatchStatus patch_check_unchanged(PatchSession *s) {
    FileIdentity now, named;
    std::uint8_t head[2];
    AspectBytes marker;
    // Any failed read counts as PATCH_CHANGED rather than as an error.
    if (!file_identity(&s->file, &now) || now.size != s->identity.size || !read_state(s, head, &marker) ||
        std::memcmp(head, s->head, 2) != 0 || std::memcmp(marker.bytes, s->marker.bytes, 4) != 0)
        return PATCH_CHANGED;
    // The name must still lead to this file, through a link only when it did so when chosen.
    if (!path_identity(s->path, 0, &named) || (named.link && !s->path_was_link)) return PATCH_CHANGED;
    // The second lookup follows links and must reach the very file the session holds open.
    if (!path_identity(s->path, 1, &named) || !file_same(&named, &s->identity)) return PATCH_CHANGED;
    return PATCH_OK;
}

PatchStatus patch_write(PatchSession *s, const AspectBytes *value, AspectBytes *now, int *now_known) {
    s->error = 0;
    // Cleared first, so a PATCH_CHANGED return leaves *now_known at 0 and `now` untouched.
    if (now_known != nullptr) *now_known = 0;
    if (patch_check_unchanged(s) != PATCH_OK) return PATCH_CHANGED;
    file_set_position(&s->file, PATCH_OFFSET);
    int ok = 1;
    // `ok &=` still attempts all four bytes after one fails, and the sync runs even after a failed
    // write, its result folded into `ok`.
    for (int i = 0; i < 4; ++i) ok &= file_write_byte(&s->file, value->bytes[i]);
    ok = file_sync(&s->file) && ok;
    AspectBytes back = {};
    // The read-back happens even when the write failed, so the caller can tell whether the file
    // still holds its old marker.
    int known = file_read_bytes_at(&s->file, PATCH_OFFSET, back.bytes, 4) == 4;
    if (now != nullptr) *now = back;
    if (now_known != nullptr) *now_known = known;
    if (!ok) {
        s->error = s->file.error != 0 ? s->file.error : EIO;
        return PATCH_WRITE_FAILED;
    }
    // Writes that succeeded but cannot be read back count as a mismatch.
    if (!known || std::memcmp(back.bytes, value->bytes, 4) != 0) return PATCH_READ_BACK_DIFFERS;
    return PATCH_OK;
}

void patch_close(PatchSession *s) {
    file_close(&s->file);
    folder_close(&s->folder);
}

// For "C:\Games\qm.exe" the result is "C:\Games\qm.old". ".profile" keeps its dot (first
// character) and gives ".profile.old"; "qm." (last character) gives "qm..old"; "my file.v2 copy"
// meets the blank first and gives "my file.v2 copy.old".
int backup_path(const char *path, char *out, int capacity) {
    if (capacity > 0) out[0] = '\0';
    std::size_t length = std::strlen(path);
    std::size_t name_start = 0;
    for (std::size_t i = 0; i < length; ++i)
        if (path[i] == '/' || path[i] == '\\') name_start = i + 1;
    // Scan the name from its end: a blank before any "." means there is no extension.
    std::size_t stem_end = length;
    for (std::size_t i = length; i > name_start; --i) {
        char c = path[i - 1];
        if (c == ' ') break;
        if (c == '.') {
            std::size_t dot = i - 1;
            if (dot != name_start && dot != length - 1) stem_end = dot;
            break;
        }
    }
    // The precision takes stem_end bytes of the whole path, folder part included.
    int n =
        std::snprintf(out, static_cast<std::size_t>(capacity), "%.*s.old", static_cast<int>(stem_end), path);
    if (n < 0 || n >= capacity) {
        if (capacity > 0) out[0] = '\0';
        return -1;
    }
    return n;
}

// EPERM and EROFS arrive here as the refinements patch_open makes of an EACCES.
const char *patch_open_reason(int error, int writing) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return "it does not exist";
    case EISDIR:
        return "it is a folder";
    case EINVAL:
        return "it is not a regular file";
    case EROFS:
        return "it is read-only";
    case EPERM:
        return "you have no permission to read it";
    case EACCES:
        return writing ? "you have no permission to change it" : "you have no permission to read it";
    case EBUSY:
    case ETXTBSY:
        return "another program is using it (close the game and try again)";
    case ENAMETOOLONG:
        return "its name is too long";
    default:
        return "the system refused to open it";
    }
}

// Serves both backup and write failures, so EISDIR and ENOENT describe the backup's place in the
// folder.
const char *patch_write_reason(int error) {
    switch (error) {
    case ENOSPC:
#ifdef EDQUOT // not on Windows
    case EDQUOT:
#endif
        return "the disk is full";
    case EFBIG:
        return "the file may not grow that large";
    case EACCES:
    case EPERM:
        return "you have no permission to write there";
    case EROFS:
        return "the disk is read-only";
    case ENOENT:
        return "its folder does not exist";
    case EISDIR:
        return "a folder of that name is in the way";
    case ENAMETOOLONG:
        return "its name is too long";
    default:
        return "the disk reported an error";
    }
}
