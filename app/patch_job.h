// The patch job: what the Start button does. It asks for the game executable, tells an unpatched
// one (first marker byte UNPATCHED_MARK) from a patched one, optionally backs it up beside itself
// as <name>.old, and writes the chosen resolution's four AspectBytes at PATCH_OFFSET. The file work
// is patch_file's, shared with qmpatch.
#pragma once
#include "app/patch_file.h"

// Bound to the click of the Start button. Returns 0 when it returns at all: every attempt that
// reaches the executable ends the process, except the refusals that leave nothing changed.
int patch_job();

// The one-step file operations: each opens the file by its path on its own. The job itself keeps one
// open file from the marker to the write (patch_file.h).

// Reads the four bytes at PATCH_OFFSET of `path` (0 past its end) into the map entry "File".
// Returns 1, or 0 when the file cannot be opened for reading (the map is then unchanged).
int read_patch_marker(const char *path);

// Writes the four AspectBytes of `label` at PATCH_OFFSET of `path`. Returns 1 when the label has an
// entry and the bytes reached the file, 0 otherwise (no entry, no opening for reading and writing,
// or the write failed).
int write_aspect_value(const char *path, const char *label);

// The Steam folder in which the game folder is looked for, ending in the separator S ("/", or "\"
// on Windows): `base` + "Steam" + S when `base` + "Steam" is a folder, else `base` without its
// final S + " (x86)" + S + "Steam" + S. `base` ends in S. Returns the length, or -1 when it does
// not fit.
int default_game_folder_in(const char *base, char *out, int capacity);

// default_game_folder_in with the platform's base folder: $HOME/.local/share/ (Steam's default on
// Linux), C:\Program Files\ on Windows.
int default_game_folder(char *out, int capacity);

// The folder the file dialog starts in, without its final separator: default_game_folder() followed
// by "steamapps/common/Quillmoor"; when that folder does not exist, the game's folder in a Steam
// library of the installation the system records (platform_steam_install_folder), else one found by
// steam_find_game_folder below the home folder; when there is none, the nearest existing folder
// above the default one inside the Steam folder, else the home folder, else "" (the dialog's own
// choice). Never a folder that does not exist. Returns the length, or -1.
int dialog_start_folder(char *out, int capacity);
