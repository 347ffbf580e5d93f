// Folders of the Steam search on Windows: the program files folder and Steam's registry values.
#include "platform/folders.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

// A text value of the registry, without final separators. Returns its length, or 0.
int registry_text(HKEY root, const char *key, const char *name, char *out, int capacity) {
    DWORD size = static_cast<DWORD>(capacity);
    if (RegGetValueA(root, key, name, RRF_RT_REG_SZ, nullptr, out, &size) != ERROR_SUCCESS) {
        out[0] = '\0';
        return 0;
    }
    std::size_t length = std::strlen(out);
    while (length > 3 && (out[length - 1] == '\\' || out[length - 1] == '/')) out[--length] = '\0';
    // Steam writes SteamPath with "/" separators: the paths built on it use "\".
    for (std::size_t i = 0; i < length; ++i)
        if (out[i] == '/') out[i] = '\\';
    return static_cast<int>(length);
}

} // namespace

int platform_steam_base_folder(char *out, int capacity) {
    int n = std::snprintf(out, static_cast<std::size_t>(capacity), "%s", "C:\\Program Files\\");
    if (n < 0 || n >= capacity) {
        if (capacity > 0) out[0] = '\0';
        return -1;
    }
    return n;
}

int platform_steam_install_folder(char *out, int capacity) {
    if (capacity <= 0) return 0;
    // The user's own Steam first, then the machine-wide installation record (32-bit view first:
    // the Steam client is a 32-bit program).
    int n = registry_text(HKEY_CURRENT_USER, "Software\\Valve\\Steam", "SteamPath", out, capacity);
    if (n == 0)
        n = registry_text(HKEY_LOCAL_MACHINE, "SOFTWARE\\WOW6432Node\\Valve\\Steam", "InstallPath", out,
                          capacity);
    if (n == 0) n = registry_text(HKEY_LOCAL_MACHINE, "SOFTWARE\\Valve\\Steam", "InstallPath", out, capacity);
    return n;
}
