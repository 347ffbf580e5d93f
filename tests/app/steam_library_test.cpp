/*
 * Tests the Steam library lookup. steam_parse_library_folders reads libraryfolders.vdf text into a
 * SteamLibraryList of paths. steam_find_game_folder tries Steam roots under a home folder (native,
 * Flatpak, snap and the .steam links) and reads each root's library list. It returns the first
 * library holding steamapps/common/Quillmoor, giving real paths in place of links.
 * dialog_start_folder builds on that search to choose where the file dialog opens. The fixture
 * builds fake roots and lists inside temporary folders, so no real installation is consulted.
 */
#include "app/patch_job.h"
#include "app/steam_library.h"
#include "support/temp_dir.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

namespace {

// The list is static and reused by every call. The malformed cases show that a failed parse leaves
// it with no paths.
std::vector<std::string> parse(const std::string &text, int *ok = nullptr) {
    static SteamLibraryList list;
    int result = steam_parse_library_folders(text.data(), static_cast<int>(text.size()), &list);
    if (ok != nullptr) *ok = result;
    return std::vector<std::string>(list.paths, list.paths + list.count);
}

TEST(SteamLibraryFolders, ReadsTheCurrentLayout) {
    // Current layout: numbered blocks with a "path" key. Other keys and nested blocks such as
    // "apps" are skipped.
    const char *text = R"("libraryfolders"
{
	"0"
	{
		"path"		"/home/ann/.local/share/Steam"
		"label"		""
		"contentid"		"123"
		"apps"
		{
			"228980"		"123456"
		}
	}
	"1"
	{
		"path"		"/mnt/Fast Games/SteamLibrary"
		"label"		"ssd"
	}
}
)";
    int ok = 0;
    EXPECT_EQ(parse(text, &ok),
              (std::vector<std::string>{"/home/ann/.local/share/Steam", "/mnt/Fast Games/SteamLibrary"}));
    EXPECT_EQ(ok, 1);
}

TEST(SteamLibraryFolders, ReadsTheOldLayoutAndEscapes) {
    const char *text =
        "// written by Steam\n\"LibraryFolders\"\n{\n\t\"TimeNextStatsReport\"\t\t\"1700000000\"\n"
        "\t\"ContentStatsID\"\t\t\"-4\"\n\t\"1\"\t\t\"/mnt/games/Steam \\\"B\\\"\"\n"
        "\t\"2\"\t\t\"/data/lib\\\\x\"\n}\n";
    EXPECT_EQ(parse(text), (std::vector<std::string>{"/mnt/games/Steam \"B\"", "/data/lib\\x"}));
}

TEST(SteamLibraryFolders, IgnoresMalformedFilesWhole) {
    // Any structural error rejects the whole file with result 0, even when paths were read before
    // the error.
    const char *cases[] = {
        "",
        "\"libraryfolders\"",
        "\"libraryfolders\" { \"1\" \"/a\"",                   // block never closed
        "\"libraryfolders\" { \"1\" \"/a }",                   // text never closed
        "\"libraryfolders\" { \"1\" \"/a\" } }",               // one close too many
        "\"libraryfolders\" { \"1\" }",                        // key without value
        "\"somethingelse\" { \"1\" \"/a\" }",                  // not a library list
        "\"libraryfolders\" { \"1\" \"/a\" } \"extra\" \"x\"", // text after the root
        "\"libraryfolders\" { { \"1\" \"/a\" } }",
    };
    for (const char *text : cases) {
        int ok = 1;
        EXPECT_TRUE(parse(text, &ok).empty()) << text;
        EXPECT_EQ(ok, 0) << text;
    }
    // One hundred nested blocks, never closed, give no paths.
    std::string deep = "\"libraryfolders\" ";
    for (int i = 0; i < 100; ++i) deep += "{ \"k\" ";
    EXPECT_TRUE(parse(deep).empty());
}

struct SteamTreeTest : ::testing::Test {
    TempDir home;
    TempDir elsewhere;
    char out[4096];

    // A library counts once its steamapps/common/Quillmoor folder exists.
    void make_game(const std::string &library) {
        std::filesystem::create_directories(library + "/steamapps/common/Quillmoor");
    }
    // Writes a current-layout list of the given libraries to root/steamapps/libraryfolders.vdf.
    void list_libraries(const std::string &root, const std::vector<std::string> &libraries) {
        std::string text = "\"libraryfolders\"\n{\n";
        for (std::size_t i = 0; i < libraries.size(); ++i)
            text += "\t\"" + std::to_string(i) + "\"\n\t{\n\t\t\"path\"\t\t\"" + libraries[i] + "\"\n\t}\n";
        text += "}\n";
        std::filesystem::create_directories(root + "/steamapps");
        write_file(root + "/steamapps/libraryfolders.vdf",
                   std::vector<std::uint8_t>(text.begin(), text.end()));
    }
    // Returns "none" when no folder is found, so failures compare as plain strings.
    std::string find() {
        return steam_find_game_folder(home.path.c_str(), out, sizeof out) ? std::string(out)
                                                                          : std::string("none");
    }
};

TEST_F(SteamTreeTest, FindsTheGameInALibraryListedByAnyRoot) {
    std::string library = elsewhere / "SteamLibrary";
    make_game(library);
    // Flatpak Steam lists the library; the native root exists but holds nothing.
    std::filesystem::create_directories(home / ".local/share/Steam");
    // The Flatpak root lists itself and the outside library, and the native root exists but is
    // empty. The found folder ends with a slash.
    list_libraries(home / ".var/app/com.valvesoftware.Steam/.local/share/Steam",
                   {home / ".var/app/com.valvesoftware.Steam/.local/share/Steam", library});
    EXPECT_EQ(find(), library + "/steamapps/common/Quillmoor/");
}

TEST_F(SteamTreeTest, ResolvesSymbolicLinksOfRootsAndLibraries) {
    std::string real_root = elsewhere / "steam-root";
    make_game(real_root);
    std::filesystem::create_directories(home / ".steam");
    // .steam/steam is a link, and the result is given through the real folder it points to.
    std::filesystem::create_directory_symlink(real_root, home / ".steam/steam");
    EXPECT_EQ(find(), real_root + "/steamapps/common/Quillmoor/");

    std::filesystem::remove_all(real_root + "/steamapps/common");
    std::string library = elsewhere / "lib";
    make_game(library);
    std::filesystem::create_directory_symlink(library, elsewhere / "lib-link");
    // A library listed through a link is also reported by its real path.
    list_libraries(real_root, {elsewhere / "lib-link"});
    EXPECT_EQ(find(), library + "/steamapps/common/Quillmoor/");
}

TEST_F(SteamTreeTest, SnapRootAndNothingFound) {
    EXPECT_EQ(find(), "none");
    // A listed library that does not exist is passed over; the snap root is then found by its own
    // game folder.
    list_libraries(home / ".steam/debian-installation", {elsewhere / "missing-library"});
    EXPECT_EQ(find(), "none");
    make_game(home / "snap/steam/common/.local/share/Steam");
    EXPECT_EQ(find(), (home / "snap/steam/common/.local/share/Steam") + "/steamapps/common/Quillmoor/");
}

TEST_F(SteamTreeTest, AMalformedListIsIgnoredAndTheSearchGoesOn) {
    std::filesystem::create_directories(home / ".local/share/Steam/steamapps");
    // The first root's list is unreadable, and the search goes on to the list under .steam/steam.
    write_file(home / ".local/share/Steam/steamapps/libraryfolders.vdf", {'{', '{', '"'});
    std::string library = elsewhere / "lib";
    make_game(library);
    list_libraries(home / ".steam/steam", {library});
    EXPECT_EQ(find(), library + "/steamapps/common/Quillmoor/");
}

// The file dialog starts in the default folder when it exists, else in a library's game folder,
// else in the nearest existing folder of the Steam tree, else at home: never in a missing folder.
TEST_F(SteamTreeTest, DialogStartFolder) {
    // The start folder has no final slash, and the return value is its length.
    std::string saved = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    setenv("HOME", home.path.c_str(), 1);
    char folder[4096];
    EXPECT_EQ(dialog_start_folder(folder, sizeof folder), static_cast<int>(home.path.string().size()));
    EXPECT_EQ(std::string(folder), home.path.string()) << "no Steam at all: the home folder";

    std::filesystem::create_directories(home / ".local/share/Steam/steamapps/common");
    dialog_start_folder(folder, sizeof folder);
    EXPECT_EQ(std::string(folder), home / ".local/share/Steam/steamapps/common")
        << "Steam without the game: its nearest existing folder";

    // A HOME that does not exist gives 0 and an empty string.
    setenv("HOME", (home / "gone").c_str(), 1);
    EXPECT_EQ(dialog_start_folder(folder, sizeof folder), 0);
    EXPECT_EQ(std::string(folder), "") << "no home folder either: the dialog's own choice";
    setenv("HOME", home.path.c_str(), 1);

    std::string library = elsewhere / "lib";
    make_game(library);
    list_libraries(home / ".local/share/Steam", {home / ".local/share/Steam", library});
    dialog_start_folder(folder, sizeof folder);
    EXPECT_EQ(std::string(folder), library + "/steamapps/common/Quillmoor");

    make_game(home / ".local/share/Steam");
    dialog_start_folder(folder, sizeof folder);
    EXPECT_EQ(std::string(folder), home / ".local/share/Steam/steamapps/common/Quillmoor");
    setenv("HOME", saved.c_str(), 1);
}

} // namespace
