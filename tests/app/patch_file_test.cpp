/*
 * Tests the low-level patch layer. One part turns a width and height into the four aspect bytes
 * stored in the game executable. The other part is the PatchSession calls that open the
 * executable, copy it to a backup and write the marker at PATCH_OFFSET. Each fixture test starts
 * from a sparse file of EXE_SIZE bytes that holds only an "MZ" head and the unpatched marker, so
 * patch_open sees a plausible executable. The session calls run in the order patch_open,
 * patch_backup, patch_write. TearDown calls patch_close after every test, including one stopped by
 * a failed ASSERT. The swap cases change what the path names between backup and write, and expect
 * patch_write to return PATCH_CHANGED and touch nothing.
 */
#include "app/patch_file.h"
#include "support/temp_dir.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The bytes the unmodified executable holds at PATCH_OFFSET; marker_kind classifies them as
// MARKER_UNPATCHED.
const Bytes UNPATCHED = {0x55, 0x12, 0x34, 0x56};
// The file reaches 4096 bytes past the marker, so a write that grew or cut the file would change
// its size, which the tests check.
const std::int64_t EXE_SIZE = PATCH_OFFSET + 4096;
const AspectBytes WIDE = {{0x8E, 0xE3, 0x18, 0x40}}; // 3440x1440

// Reads exactly the 4 marker bytes, the same way for the executable and for its backup.
Bytes marker_of(const std::string &path) {
    return read_bytes_at(path, PATCH_OFFSET, 4);
}

// Every label of the table, computed from its width and height, gives the table's own bytes.
TEST(Aspect, FromSizeGivesTheTableBytes) {
    // RESOLUTION_TABLE is walked as flat bytes: a NUL-terminated label, then its 4 aspect bytes,
    // repeated until the label "EndOfList". A 9-character label moves at forward by 10, and then
    // by 4 more past its bytes.
    for (std::size_t at = 0;;) {
        const char *label = reinterpret_cast<const char *>(RESOLUTION_TABLE + at);
        if (std::strcmp(label, "EndOfList") == 0) break;
        at += std::strlen(label) + 1;
        int width = 0, height = 0;
        // A label that does not read as two numbers joined by x fails the test instead of being
        // skipped.
        ASSERT_EQ(std::sscanf(label, "%dx%d", &width, &height), 2);
        AspectBytes bytes;
        ASSERT_EQ(aspect_from_size(width, height, &bytes), 1) << label;
        EXPECT_EQ(std::memcmp(bytes.bytes, RESOLUTION_TABLE + at, 4), 0) << label;
        // Bytes from any table row must count as a table marker, so a file patched from any row is
        // recognised as such.
        EXPECT_EQ(marker_kind(&bytes), MARKER_TABLE) << label;
        at += 4;
    }
    AspectBytes deck;
    // 1280/800 and 1920/1200 are both 1.6, so the computed bytes equal the ones written for a
    // 1920x1200 row.
    ASSERT_EQ(aspect_from_size(1280, 800, &deck), 1);
    EXPECT_EQ(Bytes(deck.bytes, deck.bytes + 4), (Bytes{0xCD, 0xCC, 0xCC, 0x3F})) << "16:10 like 1920x1200";
    AspectBytes unused;
    EXPECT_EQ(aspect_from_size(800, 1280, &unused), 0) << "below 1.0";
    EXPECT_EQ(aspect_from_size(8001, 1000, &unused), 0) << "above 8.0";
    EXPECT_EQ(aspect_from_size(0, 1080, &unused), 0);
    EXPECT_EQ(aspect_from_ratio(8.0, &unused), 1);
    // 0.0 / 0.0 is NaN, which fails every range comparison and is refused.
    EXPECT_EQ(aspect_from_ratio(0.0 / 0.0, &unused), 0);
    EXPECT_FLOAT_EQ(aspect_value(&WIDE), 3440.0f / 1440.0f);
}

// Gives each test a fresh temporary folder. old is the backup path patch_open is expected to
// derive from exe. session is value-initialised, so TearDown passes patch_close a zeroed session
// even when patch_open never ran.
struct PatchFileTest : ::testing::Test {
    TempDir dir;
    std::string exe = dir / "qm.exe", old = dir / "qm.old";
    PatchSession session{};

    // Only "MZ" at offset 0 and UNPATCHED at PATCH_OFFSET are written; the rest of the EXE_SIZE
    // bytes are zero.
    void SetUp() override { write_sparse_file(exe, EXE_SIZE, {'M', 'Z'}, PATCH_OFFSET, UNPATCHED); }
    void TearDown() override { patch_close(&session); }
};

TEST_F(PatchFileTest, WritesThroughTheOneOpenFileAndReadsBack) {
    ASSERT_EQ(patch_open(&session, exe.c_str(), 1), PATCH_OK);
    EXPECT_EQ(Bytes(session.marker.bytes, session.marker.bytes + 4), UNPATCHED);
    EXPECT_EQ(marker_kind(&session.marker), MARKER_UNPATCHED);
    // The backup path is fixed at open time and kept in session.backup.
    EXPECT_STREQ(session.backup, old.c_str());
    ASSERT_EQ(patch_backup(&session), PATCH_OK);
    AspectBytes now{};
    int known = 0;
    ASSERT_EQ(patch_write(&session, &WIDE, &now, &known), PATCH_OK);
    EXPECT_EQ(marker_of(exe), Bytes(WIDE.bytes, WIDE.bytes + 4));
    EXPECT_EQ(marker_of(old), UNPATCHED);
    // The four bytes are replaced in place: the size is still EXE_SIZE.
    EXPECT_EQ(std::filesystem::file_size(exe), static_cast<std::uintmax_t>(EXE_SIZE));
}

// Between the backup and the write (where the window asks nothing), another program swaps the file:
// the write refuses, and neither the opened file nor what stands at the path changes.
TEST_F(PatchFileTest, ASwapBetweenBackupAndWriteIsRefused) {
    std::string aside = dir / "aside.exe", other = dir / "other.exe";
    // Three cases move the opened file aside, so it still exists at aside, and put something new
    // at the path. The last case rewrites the file at the path with another marker.
    struct Case {
        const char *what;
        void (*swap)(const std::string &exe, const std::string &aside, const std::string &other);
    } cases[] = {
        {"a text file renamed over it",
         [](const std::string &exe, const std::string &aside, const std::string &) {
             std::filesystem::rename(exe, aside);
             write_file(exe, {'t', 'e', 'x', 't'});
         }},
        {"a link to another file",
         [](const std::string &exe, const std::string &aside, const std::string &other) {
             std::filesystem::rename(exe, aside);
             std::filesystem::create_symlink(other, exe);
         }},
        {"an unpatched copy",
         [](const std::string &exe, const std::string &aside, const std::string &) {
             std::filesystem::rename(exe, aside);
             std::filesystem::copy_file(aside, exe);
         }},
        {"its marker changed in place",
         [](const std::string &exe, const std::string &, const std::string &) {
             write_sparse_file(exe, EXE_SIZE, {'M', 'Z'}, PATCH_OFFSET, {0x00, 0x00, 0x80, 0x3F});
         }},
    };
    // Each round rebuilds exe and other. std::filesystem::remove returns false, rather than
    // failing, when a file from the last round is absent.
    for (const Case &c : cases) {
        std::filesystem::remove(exe);
        std::filesystem::remove(aside);
        write_sparse_file(exe, EXE_SIZE, {'M', 'Z'}, PATCH_OFFSET, UNPATCHED);
        write_sparse_file(other, EXE_SIZE, {'M', 'Z'}, PATCH_OFFSET, UNPATCHED);
        ASSERT_EQ(patch_open(&session, exe.c_str(), 1), PATCH_OK) << c.what;
        ASSERT_EQ(patch_backup(&session), PATCH_OK) << c.what;
        c.swap(exe, aside, other);
        Bytes at_path = read_file(exe);
        EXPECT_EQ(patch_write(&session, &WIDE, nullptr, nullptr), PATCH_CHANGED) << c.what;
        // Ends this round's session before the next round opens the path again.
        patch_close(&session);
        EXPECT_EQ(read_file(exe), at_path) << c.what;
        // other is the target of the link in the second case; its marker staying unpatched shows
        // the write did not follow the new link.
        EXPECT_EQ(marker_of(other), UNPATCHED) << c.what;
        if (std::filesystem::exists(aside)) {
            EXPECT_EQ(marker_of(aside), UNPATCHED) << c.what;
        }
        // The backup taken before the swap still holds the unpatched marker.
        EXPECT_EQ(marker_of(old), UNPATCHED) << c.what;
    }
}

// The backup lands in the folder that held the chosen file when it was opened, even when that
// folder's path is turned into a link to somewhere else before the backup is made.
TEST_F(PatchFileTest, TheBackupLandsInTheFolderOpenedWithTheFile) {
    std::filesystem::create_directory(dir / "game");
    std::filesystem::create_directory(dir / "elsewhere");
    std::string game = dir / "game/qm.exe";
    std::filesystem::rename(exe, game);
    ASSERT_EQ(patch_open(&session, game.c_str(), 1), PATCH_OK);
    // After the open, the real folder becomes moved and game turns into a link to the empty
    // elsewhere. A backup placed by path would therefore land in elsewhere.
    std::filesystem::rename(dir / "game", dir / "moved");
    std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "game");
    ASSERT_EQ(patch_backup(&session), PATCH_OK);
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere/qm.old"));
    EXPECT_EQ(marker_of(dir / "moved/qm.old"), UNPATCHED);
    // game/qm.exe no longer leads to the opened file, so the write is refused.
    EXPECT_EQ(patch_write(&session, &WIDE, nullptr, nullptr), PATCH_CHANGED) << "its path names another file";
}

TEST_F(PatchFileTest, AReadOnlyOpenCannotWriteAndAReadOnlyBackupIsKept) {
    // A backup file that only owner and group may read already exists. patch_backup must report
    // PATCH_BACKUP_READ_ONLY and leave its three bytes as they were.
    write_file(old, {1, 2, 3});
    std::filesystem::permissions(old,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
    ASSERT_EQ(patch_open(&session, exe.c_str(), 1), PATCH_OK);
    EXPECT_EQ(patch_backup(&session), PATCH_BACKUP_READ_ONLY);
    EXPECT_EQ(read_file(old), (Bytes{1, 2, 3}));
    patch_close(&session);
    // Reopened with the write flag 0, so the session can read the marker but not write it.
    ASSERT_EQ(patch_open(&session, exe.c_str(), 0), PATCH_OK);
    EXPECT_EQ(patch_write(&session, &WIDE, nullptr, nullptr), PATCH_WRITE_FAILED);
    EXPECT_EQ(marker_of(exe), UNPATCHED);
}

} // namespace
