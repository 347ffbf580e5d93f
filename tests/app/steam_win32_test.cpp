// Where the Windows program's file dialog starts: C:\Program Files\ as Steam's base folder, and the
// libraries of the Steam installation that the registry records.
#include "app/patch_job.h"
#include "app/steam_library.h"
#include "platform/files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace {

const char *const STEAM_KEY = "Software\\Valve\\Steam";

// Sets the current user's SteamPath for one test and puts back what was there.
struct SteamPathValue {
    char saved[MAX_PATH] = {};
    // RegGetValueA overwrites this with the byte count it read, terminating null included, and the
    // destructor writes exactly that many bytes back.
    DWORD saved_size = sizeof saved;
    bool had = false;
    SteamPathValue() {
        had = RegGetValueA(HKEY_CURRENT_USER, STEAM_KEY, "SteamPath", RRF_RT_REG_SZ, nullptr, saved,
                           &saved_size) == ERROR_SUCCESS;
    }
    // The size counts one byte more than the string so that the REG_SZ data keeps its terminating
    // null.
    void set(const std::string &value) {
        RegSetKeyValueA(HKEY_CURRENT_USER, STEAM_KEY, "SteamPath", REG_SZ, value.c_str(),
                        static_cast<DWORD>(value.size() + 1));
    }
    // Puts back the value read at construction, or removes SteamPath if there was none, so the
    // registry ends as the test found it.
    ~SteamPathValue() {
        if (had) {
            RegSetKeyValueA(HKEY_CURRENT_USER, STEAM_KEY, "SteamPath", REG_SZ, saved, saved_size);
        } else {
            RegDeleteKeyValueA(HKEY_CURRENT_USER, STEAM_KEY, "SteamPath");
        }
    }
};

std::string forward_slashes(std::string path) {
    for (char &c : path)
        if (c == '\\') c = '/';
    return path;
}

TEST(DefaultGameFolderWin32, BackslashesAndTheX86Variant) {
    TempDir base;
    char out[PATCH_PATH_CAPACITY];
    // b ends in a backslash, as a Program Files path does; with no Steam folder under it the
    // answer is the " (x86)\Steam\" sibling, and once base\Steam exists it is that folder.
    std::string b = base.path.string() + "\\";
    ASSERT_GT(default_game_folder_in(b.c_str(), out, sizeof out), 0);
    EXPECT_EQ(std::string(out), base.path.string() + " (x86)\\Steam\\");
    std::filesystem::create_directory(base / "Steam");
    ASSERT_GT(default_game_folder_in(b.c_str(), out, sizeof out), 0);
    EXPECT_EQ(std::string(out), b + "Steam\\");

    // Wine's and Windows' C:\Program Files holds no Steam folder of ours.
    if (GetFileAttributesA("C:\\Program Files\\Steam") == INVALID_FILE_ATTRIBUTES) {
        // Checked only when the machine's own Program Files has no Steam folder, because that
        // folder would be chosen instead.
        ASSERT_GT(default_game_folder(out, sizeof out), 0);
        EXPECT_EQ(std::string(out), "C:\\Program Files (x86)\\Steam\\");
    }
}

TEST(DialogStartFolderWin32, FollowsTheSteamInstallationOfTheRegistry) {
    // Skipped when a real installation holds the game, since its library could be found before the
    // temporary ones.
    if (GetFileAttributesA("C:\\Program Files (x86)\\Steam\\steamapps\\common\\Quillmoor") !=
        INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "a real Steam installation holds the game";
    TempDir tree;
    SteamPathValue steam_path;
    char folder[PATCH_PATH_CAPACITY];

    // SteamPath names a folder that does not exist, so there is no library list to read.
    steam_path.set(forward_slashes(tree / "no-steam-here")); // Steam writes "/" separators
    dialog_start_folder(folder, sizeof folder);
    char home[PATCH_PATH_CAPACITY];
    ASSERT_GT(path_home_folder(home, sizeof home), 0);
    std::string expected = home;
    // One trailing backslash is dropped from the home folder, but a lone "\" stays as it is.
    if (expected.size() > 1 && expected.back() == '\\') expected.pop_back();
    EXPECT_EQ(std::string(folder), expected)
        << "nothing found and no Steam folder: the home folder, never a missing one";

    // The installation lists a second library that holds the game.
    std::string root = tree / "Steam", library = tree / "Games\\SteamLibrary";
    std::filesystem::create_directories(root + "\\steamapps");
    std::filesystem::create_directories(library + "\\steamapps\\common\\Quillmoor");
    // Library "0" is the installation itself, written with '/' separators, and library "1" keeps
    // its backslashes.
    std::string vdf = "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + forward_slashes(root) +
                      "\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + library + "\"\n\t}\n}\n";
    std::string escaped;
    // Every backslash is doubled, so a path such as C:\T is written as C:\\T in the file.
    for (char c : vdf) {
        if (c == '\\') escaped += '\\'; // the file escapes its backslashes
        escaped += c;
    }
    write_file(root + "\\steamapps\\libraryfolders.vdf",
               std::vector<std::uint8_t>(escaped.begin(), escaped.end()));
    steam_path.set(forward_slashes(root));
    dialog_start_folder(folder, sizeof folder);
    // Canonical paths are compared so that differences in separators between the two forms don't
    // count.
    EXPECT_EQ(std::filesystem::path(folder),
              std::filesystem::canonical(library + "\\steamapps\\common\\Quillmoor"));
    EXPECT_NE(std::string(folder).back(), '\\');

    // The installation's own library comes first.
    std::filesystem::create_directories(root + "\\steamapps\\common\\Quillmoor");
    // Now both libraries hold the game, and the installation's own library, listed as "0", wins.
    dialog_start_folder(folder, sizeof folder);
    EXPECT_EQ(std::filesystem::path(folder),
              std::filesystem::canonical(root + "\\steamapps\\common\\Quillmoor"));
}

} // namespace
