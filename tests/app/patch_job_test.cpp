/*
 * Drives the whole patch job through run_app and run_patch_job with a scripted UI. ui_script()
 * queues file-dialog and message-box answers, can run an on_message hook, and records every dialog
 * and message shown. Each test first runs start-up on a 3440x1440 desktop so the selected row and
 * resolution map are filled. It then queues a path, and the job checks the chosen file, asks if it
 * is already patched, makes the backup and writes the marker. run.ended tells whether the window
 * closed; every refusal keeps it open and leaves the files as they were. Also covered are
 * backup_path naming, the default Steam folder and the read_patch_marker and write_aspect_value
 * steps.
 */
#include "app/app_state.h"
#include "app/resolution_table.h"
#include "app_run.h"
#include "support/temp_dir.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes UNPATCHED = {0x55, 0x12, 0x34, 0x56};
const Bytes PATCHED_3440 = {0x8E, 0xE3, 0x18, 0x40};
const Bytes PATCHED_1920 = {0xCD, 0xCC, 0xCC, 0x3F};
const std::int64_t EXE_SIZE = PATCH_OFFSET + 4096;
const char *const SUCCESS = "Aspect Ratio Fix, successfully applied.";

// The window as start-up leaves it on a 3440 x 1440 desktop (row "3440x1440" chosen), with HOME
// pointing at a temporary folder that holds the default Steam game folder.
struct PatchJobTest : ::testing::Test {
    // HOME is pointed at this folder, so every folder lookup sees only what the test creates.
    TempDir home;
    std::string saved_home;
    std::string folder, exe, old;
    // A reference to the one shared script. ui_script_reset in both SetUp and TearDown keeps
    // queued answers and recorded messages from leaking between tests.
    UiScript &script = ui_script();

    void SetUp() override {
        if (const char *h = std::getenv("HOME")) saved_home = h;
        setenv("HOME", home.path.c_str(), 1);
        ui_script_reset();
        script.display_width = 3440;
        script.display_height = 1440;
        // Start-up must run to its end and select row 2, the "3440x1440" row, for the desktop size
        // set above.
        AppRun start = run_app();
        ASSERT_TRUE(start.ended);
        ASSERT_EQ(app_state.selected_row, 2);
        // Drops what start-up recorded, so tests see only the job's own dialogs and messages.
        script.events.clear();
        folder = home / ".local/share/Steam/steamapps/common/Quillmoor";
        std::filesystem::create_directories(folder);
        exe = folder + "/qm.exe";
        old = folder + "/qm.old";
    }
    void TearDown() override {
        setenv("HOME", saved_home.c_str(), 1);
        ui_script_reset();
    }

    // The defaults give a plausible executable. Tests pass a smaller size or another head to build
    // files that are not the game.
    void make_exe(const std::string &path, const Bytes &marker, std::int64_t size = EXE_SIZE,
                  Bytes head = {'M', 'Z'}) {
        write_sparse_file(path, size, head, PATCH_OFFSET, marker);
    }
    Bytes marker_of(const std::string &path) { return read_bytes_at(path, PATCH_OFFSET, 4); }
    // Runs the job with the file dialog answering `path` ("" = Cancel).
    AppRun start(const std::string &path) {
        // Answers are taken in queue order, one per dialog shown, and "" answers Cancel.
        script.dialog_answers.push_back(path);
        return run_patch_job();
    }
    // Returns "" when nothing was shown, so a find on it fails cleanly instead of indexing an
    // empty vector.
    std::string last_message() { return script.messages.empty() ? "" : script.messages.back().text; }
};

TEST_F(PatchJobTest, UnpatchedWithBackupWritesTheBytesAndKeepsTheOriginal) {
    make_exe(exe, UNPATCHED);
    AppRun run = start(exe);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(marker_of(exe), PATCHED_3440);
    ASSERT_TRUE(std::filesystem::exists(old));
    // The backup is a full copy: same size, unpatched marker and "MZ" head.
    EXPECT_EQ(std::filesystem::file_size(old), static_cast<std::uintmax_t>(EXE_SIZE));
    EXPECT_EQ(marker_of(old), UNPATCHED);
    EXPECT_EQ(read_bytes_at(old, 0, 2), (Bytes{'M', 'Z'}));
    EXPECT_EQ(std::filesystem::file_size(exe), static_cast<std::uintmax_t>(EXE_SIZE))
        << "nothing else touched";

    ASSERT_EQ(script.dialogs.size(), 1u);
    EXPECT_EQ(script.dialogs[0].caption, "Open qm.exe");
    EXPECT_EQ(script.dialogs[0].filter_description, "Quillmoor qm.exe");
    EXPECT_EQ(script.dialogs[0].start_folder, folder) << "the Steam game folder, without its final slash";
    ASSERT_EQ(script.messages.size(), 1u);
    EXPECT_EQ(script.messages[0].caption, "Information");
    EXPECT_EQ(script.messages[0].text, SUCCESS);
    EXPECT_EQ(script.messages[0].buttons, UI_BUTTONS_OK);
}

TEST_F(PatchJobTest, UncheckedBackupBoxMakesNoBackup) {
    make_exe(exe, UNPATCHED);
    // The box only decides whether qm.old is made; the patch is written either way.
    ui_check_box_set(BACKUP_BOX, 0);
    AppRun run = start(exe);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(marker_of(exe), PATCHED_3440);
    EXPECT_FALSE(std::filesystem::exists(old));
    EXPECT_EQ(last_message(), SUCCESS);
}

TEST_F(PatchJobTest, AnExistingBackupIsReplaced) {
    make_exe(exe, UNPATCHED);
    // A three-byte stale backup must be overwritten by a full copy, not kept.
    write_file(old, {1, 2, 3});
    start(exe);
    EXPECT_EQ(std::filesystem::file_size(old), static_cast<std::uintmax_t>(EXE_SIZE));
    EXPECT_EQ(marker_of(old), UNPATCHED);
}

TEST_F(PatchJobTest, TheChosenRowDecidesTheBytes) {
    make_exe(exe, UNPATCHED);
    // The bytes follow the selected row, not the desktop size start-up found.
    app_state.selected_row = 0; // "1920x1200"
    start(exe);
    EXPECT_EQ(marker_of(exe), PATCHED_1920);
}

TEST_F(PatchJobTest, AlreadyPatchedAnsweredYesWritesWithoutBackup) {
    make_exe(exe, PATCHED_1920);
    // Message answers are taken in order; this Yes answers the already-patched question.
    script.message_answers = {UI_ANSWER_YES};
    AppRun run = start(exe);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(marker_of(exe), PATCHED_3440);
    // A file whose marker is not unpatched gets no backup, so qm.old never holds patched bytes.
    EXPECT_FALSE(std::filesystem::exists(old)) << "no backup of a patched file, box checked or not";
    ASSERT_EQ(script.messages.size(), 2u);
    EXPECT_EQ(script.messages[0].caption, "Info");
    EXPECT_EQ(script.messages[0].text, "This executable is already patched.\rShould we continue anyway ?");
    EXPECT_EQ(script.messages[0].buttons, UI_BUTTONS_YES_NO);
    EXPECT_EQ(script.messages[1].text, SUCCESS);
}

TEST_F(PatchJobTest, AlreadyPatchedAnsweredNoEndsWithTheFileUnchanged) {
    make_exe(exe, PATCHED_1920);
    script.message_answers = {UI_ANSWER_NO};
    AppRun run = start(exe);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(marker_of(exe), PATCHED_1920);
    EXPECT_FALSE(std::filesystem::exists(old));
    EXPECT_EQ(script.messages.size(), 1u);
}

TEST_F(PatchJobTest, NoRowChosenAsksForOneAndKeepsTheWindow) {
    // -1 means no row; the job returns 0 before any file dialog.
    app_state.selected_row = -1;
    AppRun run = run_patch_job();
    EXPECT_FALSE(run.ended);
    EXPECT_EQ(run.returned, 0);
    ASSERT_EQ(script.messages.size(), 1u);
    EXPECT_EQ(script.messages[0].caption, "Info");
    EXPECT_EQ(script.messages[0].text, "Choose a resolution or quit.");
    EXPECT_TRUE(script.dialogs.empty());
}

TEST_F(PatchJobTest, ALabelWithoutEntryDoesNothing) {
    // The selected row's label has no map entry, so the job returns without any dialog or message.
    resolution_map_remove(&app_state.resolution_map, "3440x1440");
    AppRun run = run_patch_job();
    EXPECT_FALSE(run.ended);
    EXPECT_TRUE(script.messages.empty());
    EXPECT_TRUE(script.dialogs.empty());
}

TEST_F(PatchJobTest, CancelThenStartAgainOpensTheDialogAgain) {
    make_exe(exe, UNPATCHED);
    // Cancel shows nothing and keeps the window open. The second start takes the next queued
    // answer, so both dialogs are counted.
    AppRun first = start("");
    EXPECT_FALSE(first.ended);
    EXPECT_TRUE(script.messages.empty());
    EXPECT_EQ(marker_of(exe), UNPATCHED);
    AppRun second = start(exe);
    EXPECT_TRUE(second.ended);
    EXPECT_EQ(script.dialogs.size(), 2u);
    EXPECT_EQ(marker_of(exe), PATCHED_3440);
}

TEST_F(PatchJobTest, QmWithoutExtensionGetsQmOld) {
    // A name without an extension gets ".old" added, so folder/qm backs up to the same qm.old as
    // qm.exe.
    std::string bare = folder + "/qm";
    make_exe(bare, UNPATCHED);
    start(bare);
    EXPECT_EQ(marker_of(bare), PATCHED_3440);
    EXPECT_EQ(marker_of(old), UNPATCHED);
}

// Files that are not the game are refused before anything is written; the window stays open.
TEST_F(PatchJobTest, RefusesWhatIsNotTheGameAndChangesNothing) {
    // short.exe ends three bytes into the marker, tiny.exe and empty.exe are small, and notes.txt
    // has full size and marker but "hi" where "MZ" belongs.
    struct Case {
        const char *name;
        std::int64_t size;
        Bytes head;
        Bytes marker;
    } cases[] = {
        {"short.exe", PATCH_OFFSET + 3, {'M', 'Z'}, {0x55, 0x12, 0x34}},
        {"tiny.exe", 100, {'M', 'Z'}, {}},
        {"empty.exe", 0, {}, {}},
        {"notes.txt", EXE_SIZE, {'h', 'i'}, UNPATCHED},
    };
    for (const Case &c : cases) {
        script.messages.clear();
        std::string path = folder + "/" + c.name;
        // The marker is placed only when the file reaches PATCH_OFFSET; smaller files get just
        // their head.
        write_sparse_file(path, c.size, c.head, c.size >= PATCH_OFFSET ? PATCH_OFFSET : 0,
                          c.size >= PATCH_OFFSET ? c.marker : Bytes{});
        Bytes before = read_file(path);
        AppRun run = start(path);
        EXPECT_FALSE(run.ended) << c.name;
        ASSERT_EQ(script.messages.size(), 1u) << c.name;
        EXPECT_EQ(script.messages[0].caption, "Info");
        EXPECT_NE(last_message().find("not the game's executable"), std::string::npos) << last_message();
        EXPECT_NE(last_message().find("Nothing was changed."), std::string::npos) << last_message();
        EXPECT_EQ(read_file(path), before) << c.name;
        // Reading a short file at PATCH_OFFSET must not extend it.
        EXPECT_EQ(std::filesystem::file_size(path), static_cast<std::uintmax_t>(c.size))
            << "not grown: " << c.name;
    }
    // A refused file gets no backup either.
    EXPECT_FALSE(std::filesystem::exists(folder + "/short.old"));
}

TEST_F(PatchJobTest, AFileThatCannotBeReadIsReportedWithItsReason) {
    make_exe(exe, UNPATCHED);
    // Holds an exclusive flock on exe for the whole loop, so the job's open finds the file taken
    // and reports "another program is using it".
    int holder = open(exe.c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    // Each unreadable choice must be named by its reason, together with "Nothing was changed.".
    struct Case {
        std::string path, reason;
    } cases[] = {
        {folder + "/missing.exe", "it does not exist"},
        {folder, "it is a folder"},
        {exe, "another program is using it"},
    };
    for (const Case &c : cases) {
        script.messages.clear();
        AppRun run = start(c.path);
        EXPECT_FALSE(run.ended) << c.path;
        ASSERT_EQ(script.messages.size(), 1u) << c.path;
        EXPECT_NE(last_message().find(c.reason), std::string::npos) << last_message();
        EXPECT_NE(last_message().find("Nothing was changed."), std::string::npos) << last_message();
    }
    // After the lock is released, the marker is still unpatched, and the failed open neither
    // created missing.exe nor made a backup.
    close(holder);
    EXPECT_EQ(marker_of(exe), UNPATCHED);
    EXPECT_FALSE(std::filesystem::exists(folder + "/missing.exe"));
    EXPECT_FALSE(std::filesystem::exists(old));
}

TEST_F(PatchJobTest, ABackupThatCannotBeWrittenStopsThePatch) {
    make_exe(exe, UNPATCHED);
    // A non-empty folder stands where qm.old must go. The backup fails, the job stops before the
    // write, and the message names the backup path.
    std::filesystem::create_directories(old + "/in-the-way"); // a folder where the backup must go
    AppRun run = start(exe);
    EXPECT_FALSE(run.ended) << "the window stays open";
    EXPECT_EQ(marker_of(exe), UNPATCHED);
    ASSERT_EQ(script.messages.size(), 1u);
    EXPECT_NE(last_message().find("backup could not be written"), std::string::npos) << last_message();
    EXPECT_NE(last_message().find(old), std::string::npos) << last_message();
    // The folder in the way survives the failed backup.
    EXPECT_TRUE(std::filesystem::is_directory(old + "/in-the-way"));
}

TEST_F(PatchJobTest, TheExecutableIsHeldExclusivelyFromTheChoiceToTheWrite) {
    make_exe(exe, PATCHED_1920);
    int taken = -1;
    // The game starts while the question is open: it cannot take the file from the job.
    script.on_message = [&](const ScriptedMessage &m) {
        if (m.buttons != UI_BUTTONS_YES_NO) return;
        int other = open(exe.c_str(), O_RDONLY);
        taken = flock(other, LOCK_EX | LOCK_NB);
        close(other);
    };
    script.message_answers = {UI_ANSWER_YES};
    AppRun run = start(exe);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(taken, -1) << "another opener got the lock during the question";
    EXPECT_EQ(marker_of(exe), PATCHED_3440);
    EXPECT_EQ(last_message(), SUCCESS);
}

TEST_F(PatchJobTest, AWriteThatDoesNotReachTheFileIsNotReportedAsSuccess) {
    make_exe(exe, PATCHED_1920);
    script.message_answers = {UI_ANSWER_YES};
    // Files may not grow past PATCH_OFFSET bytes: the buffered write at close fails (EFBIG).
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit limited = saved;
    limited.rlim_cur = PATCH_OFFSET;
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    AppRun run = start(exe);
    // Restored right after the job, so gtest and later tests can write files again.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(marker_of(exe), PATCHED_1920);
    // The question and then the failure message. The second message replaces the success text, and
    // the marker keeps its old bytes.
    ASSERT_EQ(script.messages.size(), 2u);
    EXPECT_NE(last_message().find("could not be written: the file may not grow that large"),
              std::string::npos)
        << last_message();
    EXPECT_NE(last_message().find("Nothing was changed."), std::string::npos) << last_message();
}

// Bytes that are neither the unpatched marker nor an aspect from 1.0 to 8.0 belong to a build of the
// game the fix does not know: refused before any question, nothing changed. Plausible aspects that
// another tool may have written keep the question.
TEST_F(PatchJobTest, UnknownBytesAreRefusedAndPlausibleAspectsAsked) {
    // With no queued answer the question is answered No. A case that was asked therefore ends the
    // run with the file unchanged, and a refused case keeps the window open.
    struct Case {
        const char *what;
        Bytes marker;
        bool asked;
    } cases[] = {
        {"zeros", {0x00, 0x00, 0x00, 0x00}, false},
        {"NaN", {0x00, 0x00, 0xC0, 0x7F}, false},
        {"infinity", {0x00, 0x00, 0x80, 0x7F}, false},
        {"0.5", {0x00, 0x00, 0x00, 0x3F}, false},
        {"8.5", {0x00, 0x00, 0x08, 0x41}, false},
        {"-2.0", {0x00, 0x00, 0x00, 0xC0}, false},
        {"code bytes", {0x8B, 0x45, 0xFC, 0x89}, false},
        {"1.0", {0x00, 0x00, 0x80, 0x3F}, true},
        {"8.0", {0x00, 0x00, 0x00, 0x41}, true},
        {"16:9 from another tool", {0x39, 0x8E, 0xE3, 0x3F}, true},
        {"a table value", PATCHED_1920, true},
    };
    for (const Case &c : cases) {
        script.messages.clear();
        make_exe(exe, c.marker);
        // A two-byte qm.old must stay as it is in every case: refused files never reach the
        // backup, and No stops before it.
        write_file(old, {7, 7});
        AppRun run = start(exe); // the question, if any, is answered No
        ASSERT_FALSE(script.messages.empty()) << c.what;
        if (c.asked) {
            EXPECT_TRUE(run.ended) << c.what;
            EXPECT_EQ(script.messages[0].text,
                      "This executable is already patched.\rShould we continue anyway ?")
                << c.what;
        } else {
            EXPECT_FALSE(run.ended) << c.what << ": the window stays open";
            EXPECT_EQ(script.messages[0].caption, "Info");
            EXPECT_NE(last_message().find("a version the fix does not know"), std::string::npos)
                << last_message();
            EXPECT_NE(last_message().find("Nothing was changed."), std::string::npos) << last_message();
        }
        // The marker is unchanged whether the file was refused or asked about.
        EXPECT_EQ(marker_of(exe), c.marker) << c.what;
        EXPECT_EQ(read_file(old), (Bytes{7, 7})) << c.what;
    }
}

// The backup's path leading to the chosen file itself (choosing qm.old, or through a link) would
// copy the only unpatched copy onto itself and then patch it.
TEST_F(PatchJobTest, RefusesToBackUpAFileOntoItself) {
    // In each case the backup path leads to the file that would be patched. unpatched names the
    // real file, which must keep its bytes.
    struct Case {
        const char *what;
        std::function<std::string()> arrange; // returns the path to choose
        std::string unpatched;                // the file that must keep its bytes
    } cases[] = {
        {"qm.old chosen",
         [&] {
             make_exe(old, UNPATCHED);
             return old;
         },
         old},
        {"qm.old is a link to qm.exe",
         [&] {
             make_exe(exe, UNPATCHED);
             // The link target is relative, so it resolves inside the game folder.
             std::filesystem::create_symlink("qm.exe", old);
             return exe;
         },
         exe},
        {"qm.exe is a link to qm.old",
         [&] {
             make_exe(old, UNPATCHED);
             std::filesystem::create_symlink("qm.old", exe);
             return exe;
         },
         old},
    };
    for (const Case &c : cases) {
        std::filesystem::remove(exe);
        std::filesystem::remove(old);
        script.messages.clear();
        // arrange builds the files for the case and returns the path to choose.
        std::string chosen = c.arrange();
        Bytes before = read_file(c.unpatched);
        AppRun run = start(chosen);
        EXPECT_FALSE(run.ended) << c.what;
        ASSERT_EQ(script.messages.size(), 1u) << c.what;
        EXPECT_EQ(script.messages[0].caption, "Info");
        EXPECT_NE(last_message().find("its own backup"), std::string::npos) << last_message();
        EXPECT_NE(last_message().find("Nothing was changed."), std::string::npos) << last_message();
        EXPECT_EQ(read_file(c.unpatched), before) << c.what;
    }
    // Without a backup there is nothing to copy onto itself: the file the user chose is patched.
    std::filesystem::remove(exe);
    std::filesystem::remove(old);
    // With the backup box unchecked no backup path is used, so choosing qm.old itself is accepted
    // and patched.
    make_exe(old, UNPATCHED);
    ui_check_box_set(BACKUP_BOX, 0);
    script.messages.clear();
    EXPECT_TRUE(start(old).ended);
    EXPECT_EQ(marker_of(old), PATCHED_3440);
}

// A qm.exe that is a symbolic link (a library moved by hand): the target is patched, the link stays
// a link, and the backup goes beside the link under the chosen name, where the user looks for it.
TEST_F(PatchJobTest, ALinkedExecutablePatchesTheTargetAndBacksUpBesideTheLink) {
    // The target sits in another temporary folder under a different name, game.exe. The backup
    // must be named after the link, qm.old, and placed beside it.
    TempDir elsewhere;
    std::string target = elsewhere / "game.exe";
    make_exe(target, UNPATCHED);
    std::filesystem::create_symlink(target, exe);
    AppRun run = start(exe);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(last_message(), SUCCESS);
    EXPECT_TRUE(std::filesystem::is_symlink(exe));
    EXPECT_EQ(marker_of(target), PATCHED_3440);
    // symlink_status does not follow links, so this checks that qm.old is a regular file rather
    // than a link.
    ASSERT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(old)))
        << "a file, not a link";
    EXPECT_EQ(marker_of(old), UNPATCHED);
    EXPECT_EQ(std::filesystem::file_size(old), static_cast<std::uintmax_t>(EXE_SIZE));
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "game.old"));
}

// Another program changes what the chosen path names while the question is open: the job writes
// nothing, neither to the file it opened nor to what now stands at the path, and says so.
TEST_F(PatchJobTest, AFileSwappedDuringTheQuestionIsNotWritten) {
    // Starts from a patched file so the Yes/No question appears, and the swap runs in the hook
    // while that question is open.
    TempDir elsewhere;
    std::string other = elsewhere / "other.bin";
    std::string moved = elsewhere / "moved.exe";
    std::string copy = elsewhere / "copy.exe";
    struct Case {
        const char *what;
        std::function<void()> swap;
        std::string untouched; // what stands at the path afterwards, unchanged
    } cases[] = {
        {"a small text file",
         [&] {
             write_file(copy, {'h', 'e', 'l', 'l', 'o'});
             std::filesystem::rename(copy, exe);
         },
         exe},
        {"a link to another file",
         [&] {
             std::filesystem::remove(exe);
             std::filesystem::create_symlink(other, exe);
         },
         other},
        {"an unpatched copy",
         [&] {
             make_exe(copy, UNPATCHED);
             std::filesystem::rename(copy, exe);
         },
         exe},
        {"the same file moved away and a copy put in its place",
         [&] {
             std::filesystem::rename(exe, moved);
             std::filesystem::copy_file(moved, exe);
         },
         exe},
        {"the same file cut short in place", [&] { std::filesystem::resize_file(exe, 4096); }, exe},
    };
    for (const Case &c : cases) {
        std::filesystem::remove(exe);
        std::filesystem::remove(moved);
        make_exe(exe, PATCHED_1920);
        make_exe(other, UNPATCHED);
        Bytes opened = read_file(exe);
        Bytes untouched;
        script.messages.clear();
        script.on_message = [&](const ScriptedMessage &m) {
            if (m.buttons != UI_BUTTONS_YES_NO) return;
            c.swap();
            // Records what the path leads to right after the swap, before the job goes on.
            untouched = read_file(c.untouched);
        };
        script.message_answers = {UI_ANSWER_YES};
        AppRun run = start(exe);
        // The hook captures this round's case by reference, so it is cleared once the job has
        // returned.
        script.on_message = nullptr;
        EXPECT_FALSE(run.ended) << c.what << ": nothing changed, the window stays open";
        // The question and then the refusal, which must say the file was changed or replaced.
        ASSERT_EQ(script.messages.size(), 2u) << c.what;
        EXPECT_EQ(script.messages[1].caption, "Info");
        EXPECT_NE(last_message().find("changed or replaced after it was chosen"), std::string::npos)
            << c.what << ": " << last_message();
        EXPECT_NE(last_message().find("Nothing was changed."), std::string::npos) << last_message();
        EXPECT_EQ(read_file(c.untouched), untouched) << c.what;
        if (std::filesystem::exists(moved)) {
            EXPECT_EQ(read_file(moved), opened) << c.what;
        }
        EXPECT_EQ(marker_of(other), UNPATCHED) << c.what << ": written through the link";
        // The file was already patched, so no backup is made in any case.
        EXPECT_FALSE(std::filesystem::exists(old)) << c.what;
    }
}

TEST_F(PatchJobTest, WriteAndReadSteps) {
    make_exe(exe, UNPATCHED);
    resolution_map_remove(&app_state.resolution_map, "File");
    EXPECT_EQ(read_patch_marker((folder + "/missing").c_str()), 0);
    EXPECT_EQ(resolution_map_find(&app_state.resolution_map, "File"), nullptr) << "map unchanged on failure";
    ASSERT_EQ(read_patch_marker(exe.c_str()), 1);
    const AspectBytes *file = resolution_map_find(&app_state.resolution_map, "File");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(Bytes(file->bytes, file->bytes + 4), UNPATCHED);

    // write_aspect_value takes the label only with a lowercase x: "1920X1200" returns 0.
    EXPECT_EQ(write_aspect_value(exe.c_str(), "1920X1200"), 0);
    // A missing path returns 0 and is not created.
    EXPECT_EQ(write_aspect_value((folder + "/missing").c_str(), "1920x1200"), 0);
    EXPECT_FALSE(std::filesystem::exists(folder + "/missing"));
    EXPECT_EQ(write_aspect_value(exe.c_str(), "1920x1200"), 1);
    EXPECT_EQ(marker_of(exe), PATCHED_1920);
}

TEST(BackupPath, ReplacesTheExtensionOfTheFileName) {
    struct Case {
        const char *path, *backup;
    } cases[] = {
        {"/games/Quillmoor/qm.exe", "/games/Quillmoor/qm.old"},
        {"D:\\Games\\Quillmoor\\qm.exe", "D:\\Games\\Quillmoor\\qm.old"},
        {"/games/Quillmoor/qm", "/games/Quillmoor/qm.old"},
        {"qm", "qm.old"},
        {"qm.exe", "qm.old"},
        {"/games/Quill.moor/qm", "/games/Quill.moor/qm.old"},
        {"/games/Quill.moor/qm.exe", "/games/Quill.moor/qm.old"},
        {"/games/qm. exe", "/games/qm. exe.old"},
        {"/games/my game.exe", "/games/my game.old"},
        {"/games/.hidden", "/games/.hidden.old"},
        {"/games/qm.", "/games/qm..old"},
        {"/games/qm.tar.gz", "/games/qm.tar.old"},
        {"/games/", "/games/.old"},
    };
    char out[256];
    for (const Case &c : cases) {
        EXPECT_EQ(backup_path(c.path, out, sizeof out), static_cast<int>(std::strlen(c.backup))) << c.path;
        EXPECT_STREQ(out, c.backup) << c.path;
    }
    // "/games/qm.old" needs 14 bytes with its NUL, so an 8-byte buffer gives -1 and an empty
    // string.
    EXPECT_EQ(backup_path("/games/qm.exe", out, 8), -1);
    EXPECT_STREQ(out, "");
}

// base + "Steam/" is used when it is a folder. Otherwise base loses its final slash and takes "
// (x86)/Steam/", whether or not that folder exists.
TEST(DefaultGameFolder, TakesSteamInTheBaseFolderElseTheX86Variant) {
    TempDir base_dir;
    std::string base = base_dir.path.string() + "/";
    char out[4096];
    // No Steam folder.
    EXPECT_GT(default_game_folder_in(base.c_str(), out, sizeof out), 0);
    EXPECT_EQ(std::string(out), base_dir.path.string() + " (x86)/Steam/");
    // Steam is a file, not a folder.
    write_file(base + "Steam", {1});
    default_game_folder_in(base.c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), base_dir.path.string() + " (x86)/Steam/");
    // Steam is a folder.
    std::filesystem::remove(base + "Steam");
    std::filesystem::create_directory(base + "Steam");
    // The length is base plus the 6 characters of "Steam/".
    EXPECT_EQ(default_game_folder_in(base.c_str(), out, sizeof out), static_cast<int>(base.size() + 6));
    EXPECT_EQ(std::string(out), base + "Steam/");
}

TEST(DefaultGameFolder, BaseFolderIsLocalShareInHome) {
    TempDir home;
    std::string saved = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    setenv("HOME", home.path.c_str(), 1);
    std::filesystem::create_directories(home / ".local/share/Steam");
    char out[4096];
    // The base folder is HOME followed by "/.local/share/".
    default_game_folder(out, sizeof out);
    EXPECT_EQ(std::string(out), home / ".local/share/Steam/");
    setenv("HOME", saved.c_str(), 1);
}

} // namespace
