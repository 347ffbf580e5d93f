// Folders of the Steam search on Linux: Steam's default base below the home folder.
#include "platform/folders.h"

#include <cstdio>

#include "platform/files.h"

int platform_steam_base_folder(char *out, int capacity) {
    char home[4096];
    if (capacity > 0) out[0] = '\0';
    int length = path_home_folder(home, sizeof home);
    const char *separator = length > 0 && home[length - 1] == '/' ? "" : "/";
    int n = std::snprintf(out, static_cast<std::size_t>(capacity), "%s%s.local/share/", home, separator);
    if (n < 0 || n >= capacity) {
        if (capacity > 0) out[0] = '\0';
        return -1;
    }
    return n;
}

int platform_steam_install_folder(char *out, int capacity) {
    if (capacity > 0) out[0] = '\0';
    return 0;
}
