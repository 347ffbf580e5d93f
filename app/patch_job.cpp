// The patch job and its file steps.
#include "app/patch_job.h"

#include <cstdio>
#include <cstring>

#include "app/app_state.h"
#include "app/steam_library.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/ui.h"

namespace {

// Room for three path-sized parts; snprintf cuts off a message that does not fit.
constexpr int MESSAGE_CAPACITY = 3 * PATCH_PATH_CAPACITY;
constexpr int LABEL_CAPACITY = 64;

const char *const TEXT_CHOOSE = "Choose a resolution or quit.";
const char *const TEXT_SUCCESS = "Aspect Ratio Fix, successfully applied.";
const char *const TEXT_ALREADY_PATCHED = "This executable is already patched.\rShould we continue anyway ?";
const char *const TEXT_NOTHING = "Nothing was changed.";

// Every end of the process has exit code 0; the platform releases what the program holds.
[[noreturn]] void finish() {
    ui_end_process(0);
}

void show_info(const char *text) {
    ui_message_box("Info", text, UI_BUTTONS_OK);
}

// Shows "<first>\r<path>\r<last>" in an "Info" box.
void refuse(const char *first, const char *path, const char *last) {
    // As a static buffer, the 12288 bytes do not sit on the stack.
    static char message[MESSAGE_CAPACITY];
    std::snprintf(message, sizeof message, "%s\r%s\r%s", first, path, last);
    show_info(message);
}

// Writes the label's bytes through the open file and reads them back. On success shows the success
// message and ends the process; when the file changed since it was chosen, says so and returns (the
// window stays open); otherwise tells the user what happened to the file and ends the process.
void write_and_finish(PatchSession *session, const char *label, const char *backup) {
    static char message[MESSAGE_CAPACITY];
    // The label is the selected list row's text. A label missing from the map is reported as a
    // write failure without the file being touched.
    const AspectBytes *wanted = resolution_map_find(&app_state.resolution_map, label);
    AspectBytes now = {};
    int readable = 0;
    PatchStatus status =
        wanted != nullptr ? patch_write(session, wanted, &now, &readable) : PATCH_WRITE_FAILED;
    // The session is closed before any message box, so the file is not held open while the user
    // reads. The path, marker and error fields stay readable after the close.
    patch_close(session);
    if (status == PATCH_OK) {
        ui_message_box("Information", TEXT_SUCCESS, UI_BUTTONS_OK);
        finish();
    }
    // This is the one outcome that returns to the window, since nothing was written; a backup made
    // earlier still exists, so the message says what it holds.
    if (status == PATCH_CHANGED) {
        int n = std::snprintf(message, sizeof message,
                              "The file was changed or replaced after it was chosen, so it was not "
                              "patched.\r%s\r%s",
                              session->path,
                              backup != nullptr ? "The executable was not patched." : TEXT_NOTHING);
        // The backup sentence is appended only when the first part fitted (0 < n < capacity), so
        // the offset never passes the buffer.
        if (backup != nullptr && n > 0 && n < static_cast<int>(sizeof message))
            std::snprintf(message + n, sizeof message - static_cast<std::size_t>(n),
                          "\rThe backup %s was made from the file as it was chosen.", backup);
        show_info(message);
        return;
    }

    const char *reason = status == PATCH_WRITE_FAILED ? patch_write_reason(session->error)
                                                      : "the bytes read back are not the ones written";
    const char *state = "Whether the file was changed is not known.";
    // The bytes read back are compared with the marker read at open: equal means the file is as it
    // was, different means it was left holding some other value.
    if (readable) {
        state = std::memcmp(now.bytes, session->marker.bytes, 4) == 0
                    ? TEXT_NOTHING
                    : "The file was changed but does not hold the chosen value.";
    }
    int n = std::snprintf(message, sizeof message, "The aspect ratio could not be written: %s.\r%s\r%s",
                          reason, session->path, state);
    if (backup != nullptr && n > 0 && n < static_cast<int>(sizeof message)) {
        std::snprintf(message + n, sizeof message - static_cast<std::size_t>(n),
                      "\rThe backup %s holds the original.", backup);
    }
    show_info(message);
    finish();
}

} // namespace

// Removes the map's "File" entry, then lets resolution_map_entry provide it again and fills it
// with the four bytes read at PATCH_OFFSET; when no entry is provided the bytes are read and
// dropped. Returns 0 only when the file cannot be opened.
int read_patch_marker(const char *path) {
    static PlatformFile file;
    if (!file_open_read(&file, path)) return 0;
    file_set_position(&file, PATCH_OFFSET);
    resolution_map_remove(&app_state.resolution_map, "File");
    for (int i = 0; i < 4; ++i) {
        AspectBytes *entry = resolution_map_entry(&app_state.resolution_map, "File");
        std::uint8_t value = file_read_byte(&file);
        if (entry != nullptr) entry->bytes[i] = value;
    }
    file_close(&file);
    return 1;
}

// Writes the label's four bytes at PATCH_OFFSET through a fresh open, without the session's checks
// or a read-back. Returns 0 for an unknown label, a failed open or any failed byte or close.
int write_aspect_value(const char *path, const char *label) {
    const AspectBytes *value = resolution_map_find(&app_state.resolution_map, label);
    if (value == nullptr) return 0;
    static PlatformFile file;
    if (!file_open_read_write(&file, path)) return 0;
    file_set_position(&file, PATCH_OFFSET);
    int ok = 1;
    for (int i = 0; i < 4; ++i) ok &= file_write_byte(&file, value->bytes[i]);
    // The bytes reach the file here; a failed write is a failed patch.
    ok &= file_close(&file);
    return ok;
}

// `base` is expected to end in a separator. "C:\Program Files\" gives "C:\Program Files\Steam\"
// when path_size reports that folder as existing (-2); otherwise the trailing separator is
// dropped, giving "C:\Program Files (x86)\Steam\".
int default_game_folder_in(const char *base, char *out, int capacity) {
    char steam[PATCH_PATH_CAPACITY];
    int n = std::snprintf(steam, sizeof steam, "%sSteam", base);
    if (n < 0 || n >= static_cast<int>(sizeof steam)) return -1;
    if (path_size(steam) == -2) {
        n = std::snprintf(out, static_cast<std::size_t>(capacity), "%sSteam%c", base, PATH_SEPARATOR);
    } else {
        // One character less drops the separator before " (x86)" is added; an empty base is
        // clamped to 0 rather than a negative precision.
        int keep = static_cast<int>(std::strlen(base)) - 1;
        n = std::snprintf(out, static_cast<std::size_t>(capacity), "%.*s (x86)%cSteam%c", keep > 0 ? keep : 0,
                          base, PATH_SEPARATOR, PATH_SEPARATOR);
    }
    if (n < 0 || n >= capacity) {
        if (capacity > 0) out[0] = '\0';
        return -1;
    }
    return n;
}

int default_game_folder(char *out, int capacity) {
    char base[PATCH_PATH_CAPACITY];
    if (platform_steam_base_folder(base, sizeof base) < 0) return -1;
    return default_game_folder_in(base, out, capacity);
}

// Builds the game folder under the default Steam folder. When that is not an existing folder, it
// tries the Steam root the system reports, then a search below home. A result that still does not
// exist is then cut back to an existing folder.
int dialog_start_folder(char *out, int capacity) {
    char steam[PATCH_PATH_CAPACITY];
    char home[PATCH_PATH_CAPACITY];
    if (capacity > 0) out[0] = '\0';
    if (default_game_folder(steam, sizeof steam) < 0) return -1;
    const char s = PATH_SEPARATOR;
    int n = std::snprintf(out, static_cast<std::size_t>(capacity), "%ssteamapps%ccommon%cQuillmoor%c", steam,
                          s, s, s);
    if (n < 0 || n >= capacity) {
        if (capacity > 0) out[0] = '\0';
        return -1;
    }
    int home_length = path_home_folder(home, sizeof home);
    if (path_size(out) != -2) {
        // Steam elsewhere: where the system says it is installed, else its usual places below home.
        static char found[PATCH_PATH_CAPACITY];
        char place[PATCH_PATH_CAPACITY];
        int located = 0;
        if (platform_steam_install_folder(place, sizeof place) > 0)
            located = steam_find_game_folder_in_root(place, found, sizeof found);
        if (!located && home_length > 0) located = steam_find_game_folder(home, found, sizeof found);
        if (located) {
            n = std::snprintf(out, static_cast<std::size_t>(capacity), "%s", found);
            if (n < 0 || n >= capacity) return -1;
        }
    }
    // Never a folder that does not exist: the nearest existing folder up the Steam tree (a Steam
    // without the game), else the home folder; with neither, the dialog's own choice ("").
    if (path_size(out) != -2) {
        // Each pass strips trailing separators, then the last name: "C:\S\steamapps\common\Q\"
        // becomes "C:\S\steamapps\common\", then "C:\S\steamapps\", until a folder exists or n
        // reaches 0.
        while (n > 0 && path_size(out) != -2) {
            while (n > 0 && out[n - 1] == PATH_SEPARATOR) out[--n] = '\0';
            while (n > 0 && out[n - 1] != PATH_SEPARATOR) out[--n] = '\0';
        }
        std::size_t steam_length = std::strlen(steam);
        // The trimmed folder is kept only while it still begins with the default Steam folder.
        // Trimming above it, or an empty result, falls back to home when home is an existing
        // folder, else to "".
        if (n <= 0 || static_cast<std::size_t>(n) < steam_length ||
            std::strncmp(out, steam, steam_length) != 0) {
            n = home_length > 0 && path_size(home) == -2
                    ? std::snprintf(out, static_cast<std::size_t>(capacity), "%s", home)
                    : 0;
            if (n < 0 || n >= capacity) n = 0;
            if (n == 0 && capacity > 0) out[0] = '\0';
        }
    }
    // One trailing separator is dropped, but a lone "/" root (n == 1) is kept.
    if (n > 1 && out[n - 1] == PATH_SEPARATOR) out[--n] = '\0';
    return n;
}

// Start button handler. It reads the backup box and the chosen label, asks for the file, opens it
// as one session and classifies its marker. Only an unpatched file is backed up before the write.
// Every return keeps the window open; success, most write failures and declining a repatch end the
// process instead.
int patch_job() {
    static char label[LABEL_CAPACITY];
    static char start_folder[PATCH_PATH_CAPACITY];
    static char path[PATCH_PATH_CAPACITY];
    static char message[MESSAGE_CAPACITY];

    int make_backup = ui_check_box_state(BACKUP_BOX);
    ui_list_row_text(RESOLUTION_LIST, app_state.selected_row, label, sizeof label);
    dialog_start_folder(start_folder, sizeof start_folder);

    if (label[0] == '\0') {
        show_info(TEXT_CHOOSE);
        return 0;
    }
    // A label the map does not hold ends the click silently.
    if (resolution_map_find(&app_state.resolution_map, label) == nullptr) return 0;

    UiFileDialog dialog = {"Open qm.exe", start_folder, "Quillmoor qm.exe"};
    // A 0 from the dialog ends the click with nothing opened.
    if (ui_open_file_dialog(&dialog, path, sizeof path) == 0) return 0;

    // One open file from here to the write: what is checked is what gets written. Refusals leave
    // nothing changed, so the window stays open for another try.
    static PatchSession session;
    PatchStatus opened = patch_open(&session, path, 1);
    if (opened == PATCH_CANNOT_OPEN) {
        std::snprintf(message, sizeof message, "The file cannot be opened: %s.\r%s\r%s",
                      patch_open_reason(session.error, 1), path, TEXT_NOTHING);
        show_info(message);
        return 0;
    }
    // Any other failure here is PATCH_NOT_GAME, and patch_open has already closed that session.
    if (opened != PATCH_OK) {
        refuse("This file is not the game's executable qm.exe: it is too short or not a Windows program.",
               path, TEXT_NOTHING);
        return 0;
    }
    AspectBytes *file = resolution_map_entry(&app_state.resolution_map, "File");
    // The map's "File" entry receives the marker read at open, when the map provides the entry.
    if (file != nullptr) *file = session.marker;

    MarkerKind kind = marker_kind(&session.marker);
    // Unknown markers are refused; table values and plausible ratios both take the already-patched
    // path below.
    if (kind == MARKER_UNKNOWN) {
        patch_close(&session);
        refuse("This qm.exe is a version the fix does not know: the bytes it would change hold neither the "
               "original value nor an aspect ratio.",
               path, TEXT_NOTHING);
        return 0;
    }
    // Only an unpatched file is backed up, so the backup holds the original bytes. An already
    // patched file is rewritten with no backup, and `made` stays null.
    if (kind == MARKER_UNPATCHED) {
        const char *made = nullptr;
        if (make_backup) {
            // Patching without the backup the user asked for would leave no way back.
            PatchStatus backed_up = patch_backup(&session);
            // Every backup refusal closes the session here; on PATCH_OK it stays open for the
            // write.
            if (backed_up != PATCH_OK) patch_close(&session);
            if (backed_up == PATCH_BACKUP_IS_GAME) {
                std::snprintf(message, sizeof message,
                              "The chosen file is its own backup: its backup would be written over it, and "
                              "the only unpatched copy would be lost.\r%s\rChoose qm.exe, not its backup. %s",
                              path, TEXT_NOTHING);
                show_info(message);
                return 0;
            }
            if (backed_up == PATCH_BACKUP_READ_ONLY) {
                refuse(
                    "The backup could not be written: a read-only backup is already there, and it is kept.",
                    session.backup, "The executable was not patched; nothing was changed.");
                return 0;
            }
            if (backed_up != PATCH_OK) {
                std::snprintf(message, sizeof message,
                              "The backup could not be written: %s.\r%s\rThe executable was not patched; "
                              "nothing was changed.",
                              patch_write_reason(session.error),
                              session.backup[0] != '\0' ? session.backup : path);
                show_info(message);
                return 0;
            }
            made = session.backup;
        }
        write_and_finish(&session, label, made);
        return 0;
    }

    // Declining ends the process rather than returning to the window.
    if (ui_message_box("Info", TEXT_ALREADY_PATCHED, UI_BUTTONS_YES_NO) != UI_ANSWER_YES) {
        patch_close(&session);
        finish();
    }
    write_and_finish(&session, label, nullptr);
    return 0;
}
