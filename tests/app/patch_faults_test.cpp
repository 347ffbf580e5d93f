// Every way the patch job can meet a file it must not or cannot patch, on real files: each row checks
// the message and that no byte of the game, of an existing backup or of any other file changed, and
// that nothing was left behind. Rows that need another user run the job as "nobody" (root ignores
// file permissions); the full disk is a small tmpfs mounted in a private mount namespace.
#include "app/app_state.h"
#include "app_run.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The four bytes every healthy executable holds at PATCH_OFFSET; the rows break the file by
// changing these, the head or the size instead.
const Bytes UNPATCHED = {0x55, 0x12, 0x34, 0x56};
// The swap rows start qm.exe with this marker rather than UNPATCHED.
const Bytes PATCHED_1920 = {0xCD, 0xCC, 0xCC, 0x3F};
const Bytes KEPT_BACKUP = {'k', 'e', 'e', 'p'};
// The file runs 4096 bytes past PATCH_OFFSET, so the marker lies well inside it; the "too short"
// row uses PATCH_OFFSET + 2, where the four marker bytes cannot fit.
const std::int64_t EXE_SIZE = PATCH_OFFSET + 4096;
// Used both as the user and the group id when the job drops root.
constexpr uid_t NOBODY = 65534;

// The game, its existing backup, a second executable and a text file; the swap rows move one of
// the last two into qm.exe's place while the question is shown.
struct Env {
    std::string folder, exe, old, other, swap;
};

// One row of the table, in aggregate-initialisation order, so a row that sets during_question must
// also spell out as_nobody and small_disk.
struct Fault {
    const char *name;
    std::function<void(const Env &)> arrange; // as root, before the job
    std::string expect;                       // part of the last message
    bool as_nobody = false;                   // the job runs as an unprivileged user
    bool small_disk = false;                  // the folder is a full 1 MiB file system
    std::function<void(const Env &)> during_question = nullptr;
    const char *exe_becomes = "qm.exe"; // whose bytes the path qm.exe holds afterwards
    const char *choose = "qm.exe";      // what the file dialog answers
};

// A sparse file of `size` bytes with `head` at offset 0 and `marker` at PATCH_OFFSET; an empty
// marker leaves those bytes unwritten.
void exe_with(const std::string &path, const Bytes &marker, std::int64_t size = EXE_SIZE,
              Bytes head = {'M', 'Z'}) {
    write_sparse_file(path, size, head, PATCH_OFFSET, marker);
}

void own(const std::string &path, uid_t user, fs::perms mode) {
    // Without root chown fails and the mode is then left as it was too.
    if (chown(path.c_str(), user, user) != 0) return;
    fs::permissions(path, mode);
}

// Fills the file system that holds `folder` until it has no free block left.
void fill(const std::string &folder) {
    int fd = open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    static const char block[4096] = {1};
    // Full blocks first, then single bytes, so that no partly free block stays usable for the job.
    while (write(fd, block, sizeof block) > 0) {}
    while (write(fd, block, 1) > 0) {}
    close(fd);
}

std::set<std::string> names_in(const std::string &folder) {
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Runs the job in a grandchild (as nobody when asked) and checks the files in the child, which then
// reports "" (all held), "skip: ..." or what went wrong through `report`.
std::string run_fault(const Fault &f, const std::string &folder) {
    // This runs in a forked child of the test, so the namespace, mount and any lock taken by
    // `arrange` end with that child.
    Env env{folder, folder + "/qm.exe", folder + "/qm.old", folder + "/other.exe", folder + "/swap.txt"};
    if (f.small_disk) {
        // The tree is made private before mounting, so the tmpfs never shows up in the test
        // runner's own namespace.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0)
            return "skip: no small file system can be mounted here (needs root)";
    }
    // Checked before any file exists, so a skipped row leaves the fresh folder empty.
    if (f.as_nobody && geteuid() != 0) return "skip: needs root to run the job as another user";
    exe_with(env.exe, UNPATCHED);
    write_file(env.old, KEPT_BACKUP);
    exe_with(env.other, UNPATCHED);
    write_file(env.swap, {'s', 'w', 'a', 'p'});
    f.arrange(env);
    // Filled after `arrange`, which must still be able to create files.
    if (f.small_disk) fill(folder);

    std::map<std::string, Bytes> before;
    std::map<std::string, fs::perms> modes;
    std::set<std::string> names = names_in(folder);
    for (const std::string &name : names) {
        // The filler is kept in `names`, so it does not count as left behind, but its bytes are
        // not compared; links are skipped because reading one reads its target.
        if (name == "filler" || fs::is_symlink(folder + "/" + name)) continue;
        before[name] = read_file(folder + "/" + name);
        modes[name] = fs::status(folder + "/" + name).permissions();
    }

    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return "no pipe";
    // The job runs in a grandchild so that its user change cannot stop this process from checking
    // files the job could not read.
    pid_t job = fork();
    if (job == 0) {
        close(pipe_fds[0]);
        // Groups, then group, then user: once the user is nobody, the process could no longer drop
        // the other two. Exit code 3 turns into "the job's process failed".
        if (f.as_nobody && (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0))
            _exit(3);
        UiScript &script = ui_script();
        script.dialog_answers = {folder + "/" + f.choose};
        script.message_answers = {UI_ANSWER_YES};
        if (f.during_question) {
            // Runs in the job's own process while a yes/no question is on screen, which lies after
            // the choice of file and before any write: the moment the swap rows replace qm.exe.
            script.on_message = [&](const ScriptedMessage &m) {
                if (m.buttons == UI_BUTTONS_YES_NO) f.during_question(env);
            };
        }
        AppRun run = run_patch_job();
        std::string text = script.messages.empty() ? "(no message)" : script.messages.back().text;
        // The prefix lets the check below tell a job that closed the window from one that kept it
        // open.
        text = std::string(run.ended ? "ended " : "open ") + text;
        if (write(pipe_fds[1], text.data(), text.size()) < 0) _exit(4);
        _exit(0);
    }
    // Closing this write end is needed for the read loop to see end of file once the grandchild
    // exits.
    close(pipe_fds[1]);
    std::string shown;
    char chunk[4096];
    for (ssize_t n; (n = read(pipe_fds[0], chunk, sizeof chunk)) > 0;)
        shown.append(chunk, static_cast<size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(job, &status, 0);

    std::string wrong;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) wrong += "the job's process failed; ";
    if (shown.find(f.expect) == std::string::npos)
        wrong += "message \"" + shown + "\" lacks \"" + f.expect + "\"; ";
    // Either capitalisation is accepted, as the phrase may begin or continue a sentence.
    if (shown.find("Nothing was changed.") == std::string::npos &&
        shown.find("nothing was changed.") == std::string::npos)
        wrong += "message does not say nothing was changed; ";
    if (shown.rfind("open ", 0) != 0) wrong += "the window did not stay open; ";
    // When a file was swapped into qm.exe, qm.exe's own snapshot is skipped and the swapped file's
    // earlier bytes are compared with what qm.exe now holds.
    for (const auto &[name, bytes] : before) {
        std::string path = folder + "/" + name;
        if (name == "qm.exe" && std::string(f.exe_becomes) != "qm.exe") continue;
        if (name == f.exe_becomes && name != "qm.exe") {
            if (read_file(env.exe) != bytes) wrong += "qm.exe does not hold what was put in its place; ";
            continue;
        }
        if (!fs::exists(path)) continue; // moved into qm.exe's place by the swap
        if (read_file(path) != bytes) wrong += name + " changed; ";
        if (fs::status(path).permissions() != modes[name]) wrong += name + " changed its mode; ";
    }
    // Any name that was not there before the job, such as a temporary file, counts as left behind.
    for (const std::string &name : names_in(folder))
        if (!names.count(name)) wrong += "left behind " + name + "; ";
    return wrong;
}

struct PatchFaults : ::testing::Test {
    TempDir home;
    std::string saved_home;
    std::string folder;

    // A first run of the app with HOME in a temporary folder must end with row 2 selected; the
    // game folder is then made under the Steam library there.
    void SetUp() override {
        if (const char *h = std::getenv("HOME")) saved_home = h;
        setenv("HOME", home.path.c_str(), 1);
        ui_script_reset();
        ui_script().display_width = 3440;
        ui_script().display_height = 1440;
        ASSERT_TRUE(run_app().ended);
        ASSERT_EQ(app_state.selected_row, 2);
        folder = home / ".local/share/Steam/steamapps/common/Quillmoor";
        fs::create_directories(folder);
        // Home is opened for reading and traversal by others, so the job running as nobody can
        // reach the game folder.
        fs::permissions(home.path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    }
    void TearDown() override {
        setenv("HOME", saved_home.c_str(), 1);
        ui_script_reset();
    }
};

TEST_F(PatchFaults, NoFaultChangesAByte) {
    using P = fs::perms;
    const P read_only = P::owner_read | P::group_read | P::others_read;
    const P read_write = P::owner_read | P::owner_write | P::group_read | P::others_read;
    int holder = -1;
    // Rows with as_nobody set need root; the job then runs as nobody, so root-owned files or
    // folders are out of its reach.
    const Fault faults[] = {
        {"read-only",
         [](const Env &e) { own(e.exe, NOBODY, P::owner_read | P::group_read | P::others_read); },
         "The file cannot be opened: it is read-only.", true},
        {"no permission to change", [&](const Env &e) { own(e.exe, 0, read_write); },
         "The file cannot be opened: you have no permission to change it.", true},
        {"no permission to read", [](const Env &e) { own(e.exe, 0, P::owner_read | P::owner_write); },
         "The file cannot be opened: you have no permission to read it.", true},
        {"locked",
         [&](const Env &e) {
             // An exclusive flock on a descriptor kept open while the job runs.
             holder = open(e.exe.c_str(), O_RDONLY);
             flock(holder, LOCK_EX);
         },
         "The file cannot be opened: another program is using it", false},
        {"full disk", [](const Env &) {}, "The backup could not be written: the disk is full.", false, true},
        {"backup folder not writable",
         [&](const Env &e) {
             own(e.exe, NOBODY, read_write);
             // The folder is root's and writable by root only, while qm.exe itself is writable by
             // nobody, so only the backup's creation can fail.
             own(e.folder, 0, read_only | P::owner_exec | P::group_exec | P::others_exec | P::owner_write);
         },
         "The backup could not be written: you have no permission to write there.", true},
        {"existing read-only backup", [&](const Env &e) { fs::permissions(e.old, read_only); },
         "a read-only backup is already there, and it is kept", false},
        {"swapped file", [](const Env &e) { exe_with(e.exe, PATCHED_1920); },
         "changed or replaced after it was chosen", false, false,
         [](const Env &e) { fs::rename(e.swap, e.exe); }, "swap.txt"},
        {"link swapped in", [](const Env &e) { exe_with(e.exe, PATCHED_1920); },
         "changed or replaced after it was chosen", false, false,
         [](const Env &e) {
             // qm.exe becomes a link to other.exe, so afterwards qm.exe must hold other.exe's
             // bytes and nothing may be written through the link.
             fs::remove(e.exe);
             fs::create_symlink(e.other, e.exe);
         },
         "other.exe"},
        {"too short", [](const Env &e) { exe_with(e.exe, {}, PATCH_OFFSET + 2); },
         "not the game's executable"},
        {"not MZ",
         [](const Env &e) {
             // Right size and marker, wrong head.
             exe_with(e.exe, UNPATCHED, EXE_SIZE, {'P', 'K'});
         },
         "not the game's executable"},
        {"unknown version",
         [](const Env &e) {
             // Right head and size, unknown marker.
             exe_with(e.exe, {0x8B, 0x45, 0xFC, 0x89});
         },
         "a version the fix does not know"},
        {"the backup chosen", [](const Env &e) { exe_with(e.old, UNPATCHED); }, "its own backup", false,
         false, nullptr, "qm.exe", "qm.old"},
    };
    // Each row gets a fresh folder and its own child, so mounts, user changes and locks of one row
    // cannot reach the next.
    for (const Fault &f : faults) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        pid_t child = fork();
        if (child == 0) {
            std::string wrong = run_fault(f, folder);
            // The result goes through a file in home; an empty file means every check held.
            std::FILE *out = std::fopen((home / "report").c_str(), "w");
            if (out != nullptr) {
                std::fputs(wrong.c_str(), out);
                std::fclose(out);
            }
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (holder >= 0) {
            close(holder);
            holder = -1;
        }
        Bytes report = read_file(home / "report");
        std::string text(report.begin(), report.end());
        fs::remove(home / "report");
        // A row that cannot run here is printed as skipped and does not fail the test.
        if (text.rfind("skip: ", 0) == 0) {
            std::printf("[ SKIPPED  ] %s: %s\n", f.name, text.c_str() + 6);
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << f.name;
        EXPECT_EQ(text, "") << f.name;
    }
    // Gives the owner full access again, so the temporary folder can be removed.
    fs::permissions(folder, P::owner_all);
}

} // namespace
