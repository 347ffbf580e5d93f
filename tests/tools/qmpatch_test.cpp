// qmpatch, run as a program on sparse fake qm.exe files.
#include "app/patch_file.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes UNPATCHED = {0x55, 0x12, 0x34, 0x56};
const Bytes WIDE = {0x8E, 0xE3, 0x18, 0x40};        // 3440x1440 and 6880x2880
const Bytes SIXTEEN_TEN = {0xCD, 0xCC, 0xCC, 0x3F}; // 1920x1200, and the Steam Deck's 1280x800
const Bytes TWO_AND_A_HALF = {0x00, 0x00, 0x20, 0x40};
// Fake executables end 4096 bytes past the marker. A file cut to PATCH_OFFSET + 3 is too short to
// hold all four marker bytes, and StatusOfEachKind expects it to be refused.
const std::int64_t EXE_SIZE = PATCH_OFFSET + 4096;

// The exit status is -1 when the process was ended by a signal instead of exiting. The two strings
// hold everything the run wrote to standard output and standard error.
struct Outcome {
    int status;
    std::string out, err;
};

// Each test gets its own TempDir with a game folder. The tests expect the backup of game/qm.exe to
// be game/qm.old, beside it.
struct Qmpatch : ::testing::Test {
    TempDir dir;
    // These strings are built from dir, so dir must stay declared above them. Members are
    // initialised in declaration order, and moving dir lower would use it before it is
    // constructed.
    std::string game = dir / "game", exe = dir / "game/qm.exe", old = dir / "game/qm.old";

    // make_exe writes into the game folder, so the folder must exist before any test body runs.
    void SetUp() override { fs::create_directories(game); }

    // The default "MZ" head and full size pass the executable checks. A different head or a
    // smaller size is how the refusal tests build files that qmpatch must reject.
    void make_exe(const std::string &path, const Bytes &marker, std::int64_t size = EXE_SIZE,
                  const Bytes &head = {'M', 'Z'}) {
        write_sparse_file(path, size, head, PATCH_OFFSET, marker);
    }
    // Reads back only the four marker bytes, so tests can check what apply wrote without comparing
    // whole files.
    Bytes marker_of(const std::string &path) { return read_bytes_at(path, PATCH_OFFSET, 4); }

    // Runs qmpatch with `args` (HOME set to `home`, or the test folder).
    Outcome run(const std::string &args, const std::string &home = "") {
        // Both capture files live in the test folder and are overwritten on every run, so each
        // Outcome holds only the text of its own run.
        std::string out = dir / "stdout", err = dir / "stderr";
        // Only HOME is quoted here. Callers must shell-quote any argument with spaces or quotes
        // themselves, as StatusAsJson does. Standard input is /dev/null, so qmpatch can never read
        // from the terminal.
        std::string command = "HOME='" + (home.empty() ? dir.path.string() : home) + "' " + QMPATCH_PATH +
                              " " + args + " >" + out + " 2>" + err + " </dev/null";
        // std::system returns a wait status, not the exit code, hence the WIFEXITED/WEXITSTATUS
        // decoding below.
        int raw = std::system(command.c_str());
        auto text = [](const std::string &p) {
            Bytes b = read_file(p);
            return std::string(b.begin(), b.end());
        };
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, text(out), text(err)};
    }
};

// A one-line error on standard error and nothing on standard output.
void expect_error(const Outcome &o, int status, const std::string &part) {
    EXPECT_EQ(o.status, status) << o.err;
    EXPECT_NE(o.err.find(part), std::string::npos) << o.err;
    // rfind with a start position of 0 can only match at the beginning, so this checks that the
    // message starts with the prefix.
    EXPECT_EQ(o.err.rfind("qmpatch: ", 0), 0u) << o.err;
    // Exactly one newline means exactly one line of error text, ended by its newline.
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_EQ(o.out, "");
}

// Across these tests, status 1 goes with a missing executable or backup. Status 2 goes with a file
// or argument that qmpatch refuses.
TEST_F(Qmpatch, StatusOfEachKind) {
    struct Case {
        const char *what;
        Bytes marker;
        std::string state;
    } cases[] = {
        {"unpatched", UNPATCHED, "state: unpatched\n"},
        {"table", WIDE, "state: patched, aspect 2.3888888 (3440x1440, 6880x2880)\n"},
        {"another tool's aspect", TWO_AND_A_HALF, "state: patched, aspect 2.5\n"},
        {"unknown",
         {0x8B, 0x45, 0xFC, 0x89},
         "state: unknown version (bytes 8b45fc89): the fix does not know this build\n"},
    };
    // No qm.old exists during this loop, so every expected report ends with "backup: none".
    for (const Case &c : cases) {
        make_exe(exe, c.marker);
        Outcome o = run("status " + exe);
        EXPECT_EQ(o.status, 0) << c.what << o.err;
        EXPECT_EQ(o.out, "qm.exe: " + exe + "\n" + c.state + "backup: none (" + old + ")\n") << c.what;
    }
    // A patched executable next to an unpatched backup of the same size: status vouches for that
    // backup.
    make_exe(exe, WIDE);
    make_exe(old, UNPATCHED);
    EXPECT_EQ(run("status " + exe).out,
              "qm.exe: " + exe + "\nstate: patched, aspect 2.3888888 (3440x1440, 6880x2880)\nbackup: " + old +
                  ", an unpatched copy of the same size\n");
    // A backup just one byte longer than the executable is no longer accepted as a copy of it.
    make_exe(old, UNPATCHED, EXE_SIZE + 1);
    EXPECT_NE(run("status " + exe).out.find("NOT an unpatched copy of the same size"), std::string::npos);

    expect_error(run("status " + game + "/missing.exe"), 1,
                 "cannot open " + game + "/missing.exe: it does not exist");
    // This file ends three bytes after PATCH_OFFSET, so only three of the four marker bytes are
    // present.
    make_exe(game + "/short.exe", UNPATCHED, PATCH_OFFSET + 3);
    expect_error(run("status " + game + "/short.exe"), 2, "is not the game's executable");
}

TEST_F(Qmpatch, StatusAsJson) {
    make_exe(exe, WIDE);
    make_exe(old, UNPATCHED);
    Outcome o = run("status --json " + exe);
    EXPECT_EQ(o.status, 0);
    // The JSON report carries the same facts as the text report, with the marker bytes in hex and
    // the backup as an object.
    EXPECT_EQ(o.out,
              "{\"path\":\"" + exe +
                  "\",\"state\":\"patched\",\"aspect\":2.3888888,\"bytes\":\"8ee31840\",\"resolutions\":["
                  "\"3440x1440\",\"6880x2880\"],\"backup\":{\"path\":\"" +
                  old + "\",\"exists\":true,\"unpatched_copy\":true}}\n");
    // Quotes and bytes that are not UTF-8 in a path stay valid JSON.
    std::string odd = game + "/a \"b\" \xff.exe";
    make_exe(odd, UNPATCHED);
    // --json is accepted before the subcommand too. The single quotes keep the space and double
    // quotes inside one shell word.
    o = run("--json status '" + odd + "'");
    EXPECT_EQ(o.status, 0) << o.err;
    // The double quotes come back escaped, and the lone 0xff byte becomes U+FFFD, whose UTF-8
    // encoding is EF BF BD.
    EXPECT_NE(o.out.find("a \\\"b\\\" \xEF\xBF\xBD.exe"), std::string::npos) << o.out;
    // In JSON mode an error is also written as JSON on standard output, with the exit status
    // repeated inside it.
    o = run("--json status " + game + "/missing.exe");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "{\"error\":\"cannot open " + game + "/missing.exe: it does not exist\",\"exit\":1}\n");
}

// "2560X1080" shows that the x may be upper case. "--aspect 1.6" and "1280x800" must give the same
// bytes.
TEST_F(Qmpatch, ApplyByLabelSizeOrAspect) {
    struct Case {
        std::string args;
        Bytes bytes;
    } cases[] = {
        {"3440x1440", WIDE},
        {"1280x800", SIXTEEN_TEN},
        {"2560X1080", {0x26, 0xB4, 0x17, 0x40}},
        {"--aspect 2.5", TWO_AND_A_HALF},
        {"--aspect 1.6", SIXTEEN_TEN},
    };
    for (const Case &c : cases) {
        // Removing the backup each time means every apply has to create the backup itself.
        fs::remove(old);
        make_exe(exe, UNPATCHED);
        Bytes original = read_file(exe);
        Outcome o = run("apply " + c.args + " " + exe);
        EXPECT_EQ(o.status, 0) << c.args << ": " << o.err;
        EXPECT_EQ(marker_of(exe), c.bytes) << c.args;
        EXPECT_EQ(read_file(old), original) << c.args << ": the backup is the whole original";
        // Patching rewrites in place: the executable keeps its exact size.
        EXPECT_EQ(fs::file_size(exe), static_cast<std::uintmax_t>(EXE_SIZE));
    }
    fs::remove(old);
    make_exe(exe, UNPATCHED);
    // Options may follow the resolution. With --no-backup the JSON reports the backup as null and
    // no qm.old is written.
    Outcome o = run("apply 1280x800 --no-backup --json " + exe);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(
        o.out,
        "{\"path\":\"" + exe +
            "\",\"done\":\"patched\",\"aspect\":1.6,\"bytes\":\"cdcccc3f\",\"resolutions\":[\"1920x1200\"],"
            "\"backup\":null}\n");
    EXPECT_FALSE(fs::exists(old));
}

TEST_F(Qmpatch, AnAlreadyPatchedFileNeedsYesAndGetsNoBackup) {
    make_exe(exe, SIXTEEN_TEN);
    expect_error(run("apply 3440x1440 " + exe), 2,
                 "is already patched (aspect 1.6 (1920x1200)); nothing was changed; add --yes");
    EXPECT_EQ(marker_of(exe), SIXTEEN_TEN);
    // Asking for the aspect the file already holds is not an error: it succeeds with nothing to
    // do.
    Outcome same = run("apply 1920x1200 " + exe);
    EXPECT_EQ(same.status, 0) << "nothing to do";
    EXPECT_NE(same.out.find("already holds aspect 1.6"), std::string::npos) << same.out;
    EXPECT_EQ(run("apply 3440x1440 --yes " + exe).status, 0);
    EXPECT_EQ(marker_of(exe), WIDE);
    // Overwriting an already patched file with --yes creates no backup, since the file is no
    // longer unpatched.
    EXPECT_FALSE(fs::exists(old));
}

// The window's refusals, with nothing changed on disk.
TEST_F(Qmpatch, RefusalsChangeNothing) {
    make_exe(exe, UNPATCHED);
    make_exe(game + "/unknown.exe", {0, 0, 0, 0});
    make_exe(game + "/notmz.exe", UNPATCHED, EXE_SIZE, {'P', 'K'});
    make_exe(game + "/ro.exe", UNPATCHED);
    // ro.old is made owner-read-only, so apply on ro.exe must refuse instead of replacing this
    // backup.
    write_file(game + "/ro.old", {1, 2, 3});
    fs::permissions(game + "/ro.old", fs::perms::owner_read);
    struct Case {
        std::string args;
        int status;
        std::string part;
    } cases[] = {
        {"apply 3440x1440 " + game + "/unknown.exe", 2, "a version of qm.exe the fix does not know"},
        {"apply 3440x1440 " + game + "/notmz.exe", 2, "is not the game's executable"},
        {"apply 3440x1440 " + old, 2, "is its own backup"},
        {"apply 3440x1440 " + game + "/ro.exe", 2, "a read-only backup " + game + "/ro.old is already there"},
        {"apply 9000x1000 " + exe, 2, "from 1.0 to 8.0"},
        {"apply --aspect nan " + exe, 2, "from 1.0 to 8.0"},
        {"apply 3440 " + exe, 2, "is not a resolution"},
        {"apply 3440x1440x2 " + exe, 2, "is not a resolution"},
        {"apply " + exe, 2, "is not a resolution"},
        {"apply 3440x1440 " + exe + " extra", 2, "too many arguments"},
        {"apply --frobnicate " + exe, 2, "(try --help)"},
        {"", 2, "(try --help)"},
    };
    // The backup is made after the cases are listed and before the loop. Every case can then check
    // that both qm.exe and qm.old are byte-for-byte unchanged, and "apply ... qm.old" targets a
    // real backup file.
    make_exe(old, UNPATCHED);
    for (const Case &c : cases) {
        Bytes before_exe = read_file(exe), before_old = read_file(old);
        expect_error(run(c.args), c.status, c.part);
        EXPECT_EQ(read_file(exe), before_exe) << c.args;
        EXPECT_EQ(read_file(old), before_old) << c.args;
    }
    // Files that only some cases touch are checked once, after all refusals have run.
    EXPECT_EQ(marker_of(game + "/unknown.exe"), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(read_file(game + "/ro.old"), (Bytes{1, 2, 3}));
    EXPECT_EQ(marker_of(game + "/ro.exe"), UNPATCHED);
}

TEST_F(Qmpatch, RestorePutsTheCheckedBackupBack) {
    make_exe(exe, UNPATCHED);
    Bytes original = read_file(exe);
    ASSERT_EQ(run("apply 3440x1440 " + exe).status, 0);
    Outcome o = run("restore " + exe);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "restored " + exe + " from " + old + "\n");
    EXPECT_EQ(read_file(exe), original);
    // Restore copies the backup back and leaves the backup in place.
    EXPECT_EQ(read_file(old), original) << "the backup stays";
    // The executable now equals its backup, so a second restore reports "unchanged".
    o = run("restore --json " + exe);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "{\"path\":\"" + exe + "\",\"done\":\"unchanged\",\"backup\":null}\n");

    // Backups that are not an unpatched copy of the same size are refused; no backup is a failure.
    struct Case {
        const char *what;
        Bytes marker;
        std::int64_t size;
        int status;
        std::string part;
    } cases[] = {
        {"patched backup", WIDE, EXE_SIZE, 2, "is not an unpatched copy of the same size"},
        {"other size", UNPATCHED, EXE_SIZE + 1, 2, "is not an unpatched copy of the same size"},
        {"no backup", {}, -1, 1, "there is no backup"},
    };
    for (const Case &c : cases) {
        // Each case starts from a patched executable, so a refused restore shows up as an
        // unchanged file.
        make_exe(exe, SIXTEEN_TEN);
        fs::remove(old);
        // A negative size means no backup file is created at all.
        if (c.size >= 0) make_exe(old, c.marker, c.size);
        Bytes before = read_file(exe);
        expect_error(run("restore " + exe), c.status, c.part);
        EXPECT_EQ(read_file(exe), before) << c.what;
    }
}

// A linked qm.exe: the target is patched and restored, the link stays a link, the backup sits
// beside the link.
TEST_F(Qmpatch, ALinkedGameIsPatchedAndRestoredThroughItsTarget) {
    fs::create_directories(dir / "library");
    std::string target = dir / "library/qm.exe";
    make_exe(target, UNPATCHED);
    Bytes original = read_file(target);
    // qm.exe in the game folder becomes a symbolic link to the real file in the library folder.
    fs::create_symlink(target, exe);
    ASSERT_EQ(run("apply 3440x1440 " + exe).status, 0);
    EXPECT_EQ(marker_of(target), WIDE);
    // The backup is named after the link, not after the link's target.
    EXPECT_EQ(read_file(old), original);
    EXPECT_FALSE(fs::exists(dir / "library/qm.old"));
    ASSERT_EQ(run("restore " + exe).status, 0);
    // Restore writes through the link instead of replacing it with a regular file.
    EXPECT_TRUE(fs::is_symlink(exe));
    EXPECT_EQ(read_file(target), original);
}

TEST_F(Qmpatch, FindsTheGameInTheSteamLibrariesWithoutAPath) {
    std::string home = dir / "home";
    // With no path argument, qmpatch has to find qm.exe under this folder of the fake HOME.
    std::string folder = home + "/.local/share/Steam/steamapps/common/Quillmoor";
    fs::create_directories(folder);
    make_exe(folder + "/qm.exe", UNPATCHED);
    Outcome o = run("apply 3440x1440", home);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(marker_of(folder + "/qm.exe"), WIDE);
    EXPECT_EQ(marker_of(folder + "/qm.old"), UNPATCHED);
    // Status run without a path names the executable it found on its first line.
    EXPECT_EQ(run("status", home).out.rfind("qm.exe: " + folder + "/qm.exe\n", 0), 0u);
    // This home folder is never created, so no library can be found in it.
    expect_error(run("status", dir / "empty-home"), 1, "not found in any Steam library");
}

TEST_F(Qmpatch, HelpAndVersion) {
    Outcome help = run("--help");
    EXPECT_EQ(help.status, 0);
    // The top-level help must mention every subcommand, the JSON option and the exit statuses.
    for (const char *word : {"status", "apply", "restore", "--json", "Exit status"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    EXPECT_NE(run("apply --help").out.find("--no-backup"), std::string::npos);
    Outcome version = run("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("qmpatch ", 0), 0u) << version.out;
}

} // namespace
