// The Windows file functions: opens without sharing, the buffered write flushed at close, copy with
// replacement and the size query with bare drives.
#include "platform/files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace {

// Fixture: each test gets a fresh temporary folder, and `file` is value-initialised so its fields
// start at zero before any open.
struct FilesWin32Test : ::testing::Test {
    TempDir dir;
    PlatformFile file{};
};

// Another program's open of `path` with the given sharing, closed at the end of the scope.
struct OtherOpener {
    // INVALID_HANDLE_VALUE when the open was refused; tests read it to see whether another program
    // could get in.
    HANDLE handle;
    // OPEN_EXISTING means this opener never creates the file. `share` is the sharing it grants to
    // later openers, and 0 grants none.
    OtherOpener(const std::string &path, DWORD share)
        : handle(CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr)) {}
    // Closing in the destructor ends the outside hold exactly at the end of the enclosing block,
    // so opens after that block see the file free again.
    ~OtherOpener() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

// A 5-byte file positioned at 3 yields 40, then 50, and the third read, at position 5, yields 0
// instead of failing. A position far past the end is still accepted, while a negative one is
// refused.
TEST_F(FilesWin32Test, ReadsBytesAtAPositionAndZeroPastTheEnd) {
    write_file(dir / "a.bin", {10, 20, 30, 40, 50});
    ASSERT_EQ(file_open_read(&file, (dir / "a.bin").c_str()), 1);
    ASSERT_EQ(file_set_position(&file, 3), 1);
    EXPECT_EQ(file_read_byte(&file), 40);
    EXPECT_EQ(file_read_byte(&file), 50);
    EXPECT_EQ(file_read_byte(&file), 0);
    ASSERT_EQ(file_set_position(&file, 58285748), 1);
    EXPECT_EQ(file_read_byte(&file), 0);
    EXPECT_EQ(file_set_position(&file, -1), 0);
    EXPECT_EQ(file_write_byte(&file, 1), 0) << "opened for reading only";
    EXPECT_EQ(file_close(&file), 1);
    EXPECT_EQ(file_close(&file), 1) << "closing a closed file";
}

// The file is read back only after file_close. Bytes 2..4 are replaced in place, and the file
// keeps its length of 6 rather than being truncated at the last write.
TEST_F(FilesWin32Test, WritesReachTheFileAtCloseInPlace) {
    write_file(dir / "a.bin", {1, 2, 3, 4, 5, 6});
    ASSERT_EQ(file_open_read_write(&file, (dir / "a.bin").c_str()), 1);
    file_set_position(&file, 2);
    for (std::uint8_t b : {0xAA, 0xBB, 0xCC}) EXPECT_EQ(file_write_byte(&file, b), 1);
    EXPECT_EQ(file_close(&file), 1);
    EXPECT_EQ(read_file(dir / "a.bin"), (std::vector<std::uint8_t>{1, 2, 0xAA, 0xBB, 0xCC, 6}));
}

// The first run of writes crosses a buffer boundary, and the jump then writes into a third
// buffer's region. The read at position 1 must see a byte written earlier in the same session.
TEST_F(FilesWin32Test, WritesMoreThanOneBufferAndAfterAJump) {
    write_file(dir / "a.bin", std::vector<std::uint8_t>(3 * FILE_BUFFER_SIZE, 0));
    ASSERT_EQ(file_open_read_write(&file, (dir / "a.bin").c_str()), 1);
    for (int i = 0; i < FILE_BUFFER_SIZE + 10; ++i) file_write_byte(&file, static_cast<std::uint8_t>(i));
    file_set_position(&file, 2 * FILE_BUFFER_SIZE + 5);
    file_write_byte(&file, 0x77);
    file_set_position(&file, 1);
    EXPECT_EQ(file_read_byte(&file), 1) << "a read sees earlier writes";
    EXPECT_EQ(file_close(&file), 1);
    std::vector<std::uint8_t> bytes = read_file(dir / "a.bin");
    // Writes inside the file neither grow nor shrink it.
    ASSERT_EQ(bytes.size(), 3u * FILE_BUFFER_SIZE);
    for (int i = 0; i < FILE_BUFFER_SIZE + 10; ++i) ASSERT_EQ(bytes[i], static_cast<std::uint8_t>(i)) << i;
    // The byte just after the written run stays 0, so no stray bytes follow the last write.
    EXPECT_EQ(bytes[FILE_BUFFER_SIZE + 10], 0);
    EXPECT_EQ(bytes[2 * FILE_BUFFER_SIZE + 5], 0x77);
}

// Each path is tried in both open modes. "NUL" is a device name and the empty string is no path at
// all.
TEST_F(FilesWin32Test, OpenRefusesFoldersMissingFilesAndDevices) {
    std::filesystem::create_directory(dir / "folder");
    for (std::string path : {dir / "missing", dir / "folder", std::string("NUL"), std::string()}) {
        EXPECT_EQ(file_open_read(&file, path.c_str()), 0) << path;
        EXPECT_EQ(file_open_read_write(&file, path.c_str()), 0) << path;
    }
    // The read-write open of a missing path must fail without creating it.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing")) << "never created";
}

// Exclusivity is checked both ways. An outside opener sharing nothing blocks us, and one sharing
// everything still blocks us. While we hold the file, neither another program nor a second
// PlatformFile of ours can open it.
TEST_F(FilesWin32Test, AFileHeldByAnotherOpenerIsNotShared) {
    write_file(dir / "a.bin", {1});
    {
        OtherOpener other(dir / "a.bin", 0);
        ASSERT_NE(other.handle, INVALID_HANDLE_VALUE);
        EXPECT_EQ(file_open_read(&file, (dir / "a.bin").c_str()), 0);
        EXPECT_EQ(file_open_read_write(&file, (dir / "a.bin").c_str()), 0);
    }
    {
        // Even an opener that shares everything keeps us out: we share with nobody.
        OtherOpener other(dir / "a.bin", FILE_SHARE_READ | FILE_SHARE_WRITE);
        EXPECT_EQ(file_open_read(&file, (dir / "a.bin").c_str()), 0);
    }
    ASSERT_EQ(file_open_read(&file, (dir / "a.bin").c_str()), 1);
    OtherOpener late(dir / "a.bin", FILE_SHARE_READ | FILE_SHARE_WRITE);
    EXPECT_EQ(late.handle, INVALID_HANDLE_VALUE) << "while we hold it, nobody else opens it";
    PlatformFile second{};
    EXPECT_EQ(file_open_read(&second, (dir / "a.bin").c_str()), 0);
    file_close(&file);
}

// The 100000-byte source holds a repeating pattern, so a shortened or shifted copy shows up as a
// mismatch. A copy onto an existing file replaces it whole.
TEST_F(FilesWin32Test, CopyReplacesTheDestinationAndAFailedCopyChangesNothing) {
    std::vector<std::uint8_t> content(100000);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7);
    write_file(dir / "qm.exe", content);
    write_file(dir / "qm.old", {9, 9, 9});
    ASSERT_EQ(file_copy((dir / "qm.exe").c_str(), (dir / "qm.old").c_str()), 1);
    EXPECT_EQ(read_file(dir / "qm.old"), content);

    write_file(dir / "b.old", {7, 7});
    // Three failing copies: missing source, missing destination folder, and empty destination.
    // None of them may touch b.old.
    EXPECT_EQ(file_copy((dir / "missing.exe").c_str(), (dir / "b.old").c_str()), 0);
    EXPECT_EQ(file_copy((dir / "qm.exe").c_str(), (dir / "no-such-folder\\b.old").c_str()), 0);
    EXPECT_EQ(file_copy((dir / "qm.exe").c_str(), ""), 0);
    EXPECT_EQ(read_file(dir / "b.old"), (std::vector<std::uint8_t>{7, 7}));
    // The folder must hold exactly qm.exe, qm.old and b.old, so a failed copy leaves no partial or
    // temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 3) << "nothing left behind";
}

// path_size gives the byte count for a file and -2 for any folder, including drive roots and
// trailing single or doubled separators of either kind. It gives -1 for empty, missing or
// unreachable paths.
TEST_F(FilesWin32Test, PathSizeTellsFoldersFilesDrivesAndNothingApart) {
    std::filesystem::create_directory(dir / "Steam");
    write_file(dir / "five", {1, 2, 3, 4, 5});
    char windows[MAX_PATH];
    ASSERT_GT(GetWindowsDirectoryA(windows, MAX_PATH), 2u);
    // The Windows folder's drive must exist. The check above ensures its path has at least a
    // letter and a colon to take.
    const std::string drive(windows, 2); // "C:"
    struct Case {
        std::string path;
        std::int64_t expected;
    } cases[] = {
        {"", -1},
        {dir / "missing", -1},
        {dir / "Steam", -2},
        {dir / "Steam\\", -2},
        {dir / "Steam/", -2},
        {dir / "Steam\\\\", -2},
        {dir / "five", 5},
        {drive, -2},
        {drive + "\\", -2},
        {drive + "/", -2},
        {"\\", -2},
        {"B:\\no-such-drive", -1},
    };
    for (const Case &c : cases) EXPECT_EQ(path_size(c.path.c_str()), c.expected) << c.path;
}

// file_read_at fills all 4 requested bytes: from position 2 it gives 3, 4, then pads with 0, 0. It
// works while another program holds the file with full sharing.
TEST_F(FilesWin32Test, ReadAtAndReadAllShareAndPad) {
    write_file(dir / "a.bin", {1, 2, 3, 4});
    OtherOpener reader(dir / "a.bin", FILE_SHARE_READ | FILE_SHARE_WRITE);
    std::uint8_t out[4] = {9, 9, 9, 9};
    ASSERT_EQ(file_read_at((dir / "a.bin").c_str(), 2, out, 4), 1);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 4), (std::vector<std::uint8_t>{3, 4, 0, 0}));
    EXPECT_EQ(file_read_at((dir / "missing").c_str(), 0, out, 4), 0);
    // file_read_all returns the size when the buffer fits the whole file. It returns -1 when the
    // buffer is one byte short or the file is missing.
    EXPECT_EQ(file_read_all((dir / "a.bin").c_str(), out, 4), 4);
    EXPECT_EQ(file_read_all((dir / "a.bin").c_str(), out, 3), -1);
    EXPECT_EQ(file_read_all((dir / "missing").c_str(), out, 4), -1);
}

// path_resolve returns a positive length and the canonical path with the ".." steps removed. For a
// missing path it returns 0 and leaves `out` empty.
TEST_F(FilesWin32Test, ResolveAccessAndHome) {
    std::filesystem::create_directory(dir / "sub");
    write_file(dir / "sub\\a.bin", {1});
    char out[MAX_PATH];
    int n = path_resolve((dir / "sub\\..\\sub\\a.bin").c_str(), out, sizeof out);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::filesystem::path(out), std::filesystem::canonical(dir / "sub\\a.bin"));
    EXPECT_EQ(path_resolve((dir / "missing").c_str(), out, sizeof out), 0);
    EXPECT_EQ(out[0], '\0');
    // (Read-only files are not tried: Wine lets root write them.)
    EXPECT_EQ(path_accessible((dir / "sub\\a.bin").c_str(), 1), 1);
    EXPECT_EQ(path_accessible((dir / "missing").c_str(), 0), 0);
    {
        OtherOpener holder(dir / "sub\\a.bin", 0);
        // A sharing conflict with another program does not count as denied access.
        EXPECT_EQ(path_accessible((dir / "sub\\a.bin").c_str(), 1), 1) << "held by a program, not forbidden";
    }
    EXPECT_GT(path_home_folder(out, sizeof out), 0);
    // The home folder must exist as a folder, so path_size reports -2.
    EXPECT_EQ(path_size(out), -2);
}

} // namespace
