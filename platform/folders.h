// The platform's path conventions and the folders in which the patch job looks for the game.
#pragma once

// Separator of folder names in the paths the program builds: "\" on Windows, "/" elsewhere.
#if defined(_WIN32)
constexpr char PATH_SEPARATOR = '\\';
#else
constexpr char PATH_SEPARATOR = '/';
#endif

// The folder below which a Steam installation is looked for first, ending in PATH_SEPARATOR:
// "C:\Program Files\" on Windows; the user's $HOME/.local/share/ (Steam's default) elsewhere.
// Writes to out[0..capacity) and returns the length, or -1 (empty `out`) when there is none or it
// does not fit.
int platform_steam_base_folder(char *out, int capacity);

// The folder where the Steam client is installed as the system records it for other programs
// (Windows: Steam's registry values), without a final separator, into out[0..capacity). Returns
// the length, or 0 (empty `out`) when the system records none (always on Linux, where the Steam
// search looks in the usual places below the home folder instead).
int platform_steam_install_folder(char *out, int capacity);
