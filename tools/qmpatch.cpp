// qmpatch: the patcher for the command line and for scripts. It reports, patches and restores qm.exe
// through the same patch module as the window, so its checks and refusals are the window's.
//
// Exit status: 0 done (or nothing to do), 1 a failure (no game found, a file that cannot be read or
// written), 2 bad arguments or a refusal (not the game, an unknown version, already patched without
// --yes, a backup that would be the game itself or is not an unpatched copy).
#include "app/patch_file.h"
#include "app/steam_library.h"
#include "platform/files.h"
#include "qm_version.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int EXIT_DONE = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_REFUSED = 2;

bool json = false;

// Text as a JSON string: quotes, backslashes and control bytes escaped; bytes that are not UTF-8
// (a path may hold any) become U+FFFD.
std::string json_text(const std::string &text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else {
            // The lead byte sets the sequence length: 0xF0 to 0xF4 takes 4, any other byte from
            // 0xE0 up takes 3, 0xC2 to 0xDF takes 2, and anything else (a stray continuation byte,
            // 0xC0 or 0xC1) gets 0 and is replaced.
            int length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
            // A sequence is copied only if all of it lies inside the string and each following
            // byte has its top two bits set to 10.
            bool valid = length > 0 && i + static_cast<std::size_t>(length) <= text.size();
            for (int k = 1; valid && k < length; ++k)
                valid = (static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0xC0) == 0x80;
            if (valid) {
                out.append(text, i, static_cast<std::size_t>(length));
                i += static_cast<std::size_t>(length);
            } else {
                // Only the lead byte is replaced and the scan resumes at the next byte, so each
                // byte of a broken sequence is judged again and may get its own replacement.
                out += "\xEF\xBF\xBD";
                ++i;
            }
        }
    }
    return out + "\"";
}

// One line on standard error; with --json also the error object on standard output.
int fail(int status, const std::string &message) {
    // Standard error always gets the message. With --json, standard output also gets an object
    // holding the same status number, so a script can read either.
    std::fprintf(stderr, "qmpatch: %s\n", message.c_str());
    if (json) std::printf("{\"error\":%s,\"exit\":%d}\n", json_text(message).c_str(), status);
    return status;
}

// The shortest decimal that reads back as the same single-precision value.
std::string number(float value) {
    char text[32];
    // Tries 1 to 9 significant digits and stops at the first that reads back equal; 9 digits
    // always round-trip a float, so the loop ends with text filled. For 1.5f, "%.1g" gives "2",
    // which fails, and "%.2g" gives "1.5", which is kept.
    for (int digits = 1; digits <= 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
        if (std::strtof(text, nullptr) == value) break;
    }
    return text;
}

std::string hex(const AspectBytes &bytes) {
    // Eight hex digits plus the terminating NUL. The bytes are printed in stored order, index 0
    // first.
    char text[9];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", bytes.bytes[0], bytes.bytes[1], bytes.bytes[2],
                  bytes.bytes[3]);
    return text;
}

// The table's labels whose value is `bytes`, in table order.
std::vector<std::string> labels_of(const AspectBytes &bytes) {
    std::vector<std::string> labels;
    // The table is a run of entries, each a NUL-terminated label followed by 4 value bytes, ended
    // by the label "EndOfList". The size bound also stops the walk at the end of the table.
    for (std::size_t at = 0; at < RESOLUTION_TABLE_SIZE;) {
        const char *label = reinterpret_cast<const char *>(RESOLUTION_TABLE + at);
        if (std::strcmp(label, "EndOfList") == 0) break;
        at += std::strlen(label) + 1;
        // Every matching label is kept, so one aspect value can list several resolutions.
        if (std::memcmp(RESOLUTION_TABLE + at, bytes.bytes, 4) == 0) labels.emplace_back(label);
        at += 4;
    }
    return labels;
}

// The separator goes only between items, so an empty list gives an empty string; in describe_json
// that yields "resolutions":[].
std::string joined(const std::vector<std::string> &items, const char *separator, bool as_json) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += separator;
        out += as_json ? json_text(items[i]) : items[i];
    }
    return out;
}

// "aspect 2.3888888 (3440x1440, 6880x2880)" for text output.
std::string describe(const AspectBytes &bytes) {
    std::string text = "aspect " + number(aspect_value(&bytes));
    std::vector<std::string> labels = labels_of(bytes);
    if (!labels.empty()) text += " (" + joined(labels, ", ", false) + ")";
    return text;
}

// "aspect":..,"bytes":..,"resolutions":[..] members for JSON output.
std::string describe_json(const AspectBytes &bytes) {
    // Yields members with no enclosing braces. Callers place them inside their own objects after a
    // comma.
    return "\"aspect\":" + number(aspect_value(&bytes)) + ",\"bytes\":\"" + hex(bytes) +
           "\",\"resolutions\":[" + joined(labels_of(bytes), ",", true) + "]";
}

// The game's path: the one given, else qm.exe in the game's folder of the first Steam library that
// has it. Empty when none is found.
std::string find_game(const std::string &given) {
    // A given path is used as it stands, with no Steam search. Otherwise the Steam folder text is
    // joined to qm.exe with no separator added, and a home-folder length of 0 counts as none
    // found.
    if (!given.empty()) return given;
    static char home[PATCH_PATH_CAPACITY], folder[STEAM_PATH_CAPACITY];
    if (path_home_folder(home, sizeof home) == 0 || !steam_find_game_folder(home, folder, sizeof folder))
        return "";
    return std::string(folder) + "qm.exe";
}

const char *const NOT_FOUND = "qm.exe was not found in any Steam library; give its path";

// Opens the game; on failure prints why and returns the exit status, else 0.
int open_game(PatchSession *s, const std::string &path, int writable) {
    // PATCH_CANNOT_OPEN becomes exit 1, with the reason taken from the session's error. Any other
    // non-OK status becomes exit 2. Success returns 0, so callers can write if (int status =
    // open_game(...)).
    PatchStatus opened = patch_open(s, path.c_str(), writable);
    if (opened == PATCH_CANNOT_OPEN)
        return fail(EXIT_FAILED, "cannot open " + path + ": " + patch_open_reason(s->error, writable));
    if (opened != PATCH_OK)
        return fail(EXIT_REFUSED,
                    path + " is not the game's executable qm.exe: it is too short or not a Windows program");
    return 0;
}

int run_status(const std::string &given) {
    std::string path = find_game(given);
    if (path.empty()) return fail(EXIT_FAILED, NOT_FOUND);
    static PatchSession game, backup;
    if (int status = open_game(&game, path, 0)) return status;
    MarkerKind kind = marker_kind(&game.marker);
    std::string backup_path_text = game.backup;
    // The backup is opened read-only. A missing or unreadable backup is reported in the output,
    // not treated as a failure of status.
    PatchStatus backup_opened = patch_open(&backup, game.backup, 0);
    // Whether the backup exists is judged by its size, apart from whether it opened, so an
    // unreadable backup still counts as present.
    bool backup_exists = path_size(game.backup) >= 0;
    // A backup is good only if it opened, holds the unpatched marker and has the same size as the
    // game.
    bool backup_good = backup_opened == PATCH_OK && marker_kind(&backup.marker) == MARKER_UNPATCHED &&
                       backup.identity.size == game.identity.size;
    patch_close(&backup);
    patch_close(&game);

    // Any kind other than unpatched or unknown is reported as patched, MARKER_TABLE and
    // MARKER_PLAUSIBLE included.
    const char *state = kind == MARKER_UNPATCHED ? "unpatched"
                        : kind == MARKER_UNKNOWN ? "unknown"
                                                 : "patched";
    if (json) {
        // Only table or plausible markers get the aspect and the matching resolutions. Any other
        // kind, unpatched or unknown included, shows just the raw bytes.
        std::string aspect = kind == MARKER_TABLE || kind == MARKER_PLAUSIBLE
                                 ? "," + describe_json(game.marker)
                                 : ",\"bytes\":\"" + hex(game.marker) + "\"";
        std::printf(
            "{\"path\":%s,\"state\":\"%s\"%s,\"backup\":{\"path\":%s,\"exists\":%s,\"unpatched_copy\":%s}}\n",
            json_text(path).c_str(), state, aspect.c_str(), json_text(backup_path_text).c_str(),
            backup_exists ? "true" : "false", backup_good ? "true" : "false");
        return EXIT_DONE;
    }
    std::printf("qm.exe: %s\n", path.c_str());
    if (kind == MARKER_UNPATCHED)
        std::printf("state: unpatched\n");
    else if (kind == MARKER_UNKNOWN)
        std::printf("state: unknown version (bytes %s): the fix does not know this build\n",
                    hex(game.marker).c_str());
    else
        std::printf("state: patched, %s\n", describe(game.marker).c_str());
    if (!backup_exists)
        std::printf("backup: none (%s)\n", backup_path_text.c_str());
    else
        std::printf("backup: %s, %s\n", backup_path_text.c_str(),
                    backup_good ? "an unpatched copy of the same size"
                                : "NOT an unpatched copy of the same size");
    return EXIT_DONE;
}

// Filled by CLI11 while main parses. aspect_given is set after the parse from the count of
// --aspect, because the default aspect of 0 cannot show whether the option was given.
struct ApplyOptions {
    std::vector<std::string> arguments; // [RESOLUTION|WxH] [GAME_EXE]
    double aspect = 0;
    bool aspect_given = false;
    bool no_backup = false;
    bool yes = false;
};

// "3440x1440" (any width x height), or --aspect R.
int wanted_value(const ApplyOptions &o, AspectBytes *out, std::string *game) {
    // Picks where the game path sits among the arguments. With "apply 3440x1440 /g/qm.exe",
    // game_at is 1; with "apply --aspect 2.4 /g/qm.exe", the path is arguments[0].
    std::size_t game_at = o.aspect_given ? 0 : 1;
    // Extra arguments are refused before any file is looked for or opened.
    if (o.arguments.size() > game_at + 1) return fail(EXIT_REFUSED, "too many arguments (try --help)");
    if (o.arguments.size() > game_at) *game = o.arguments[game_at];
    if (o.aspect_given) {
        if (!aspect_from_ratio(o.aspect, out))
            return fail(EXIT_REFUSED, "--aspect must lie from 1.0 to 8.0 (width / height)");
        return 0;
    }
    if (o.arguments.empty())
        return fail(EXIT_REFUSED, "give a resolution (for example 3440x1440) or --aspect R (try --help)");
    const std::string &text = o.arguments[0];
    unsigned width = 0, height = 0;
    int used = 0;
    // The pattern reads up to 5 digits, one or more x or X, then up to 5 digits, and %n records
    // how many characters were used. "3440x1440" gives used 9, which equals its length, so it is
    // accepted. "3440x1440p" also gives used 9, short of its length of 10, so it is refused. The
    // first-character test refuses leading spaces or a sign, which %u would accept.
    if (std::sscanf(text.c_str(), "%5u%*[xX]%5u%n", &width, &height, &used) != 2 ||
        used != static_cast<int>(text.size()) || text[0] < '0' || text[0] > '9')
        return fail(EXIT_REFUSED, "'" + text + "' is not a resolution such as 3440x1440");
    if (!aspect_from_size(static_cast<int>(width), static_cast<int>(height), out))
        return fail(EXIT_REFUSED, "'" + text + "': the fix takes aspects (width / height) from 1.0 to 8.0");
    return 0;
}

int run_apply(const ApplyOptions &o) {
    AspectBytes wanted{};
    std::string given;
    if (int status = wanted_value(o, &wanted, &given)) return status;
    std::string path = find_game(given);
    if (path.empty()) return fail(EXIT_FAILED, NOT_FOUND);
    static PatchSession game;
    if (int status = open_game(&game, path, 1)) return status;

    MarkerKind kind = marker_kind(&game.marker);
    const char *made = nullptr;
    // An unknown build is refused after opening and before any backup or write.
    if (kind == MARKER_UNKNOWN) {
        patch_close(&game);
        return fail(EXIT_REFUSED, path + " is a version of qm.exe the fix does not know (bytes " +
                                      hex(game.marker) + "); nothing was changed");
    }
    // An unpatched file never counts as already holding the value. A patched file that holds the
    // wanted bytes is left alone and the run exits with status 0.
    if (kind != MARKER_UNPATCHED && std::memcmp(game.marker.bytes, wanted.bytes, 4) == 0) {
        patch_close(&game);
        if (json)
            std::printf("{\"path\":%s,\"done\":\"unchanged\",%s,\"backup\":null}\n", json_text(path).c_str(),
                        describe_json(wanted).c_str());
        else
            std::printf("%s already holds %s; nothing to do\n", path.c_str(), describe(wanted).c_str());
        return EXIT_DONE;
    }
    // Overwriting another patched value needs --yes. No backup is made in that case, because a
    // backup is only taken from an unpatched file, so a backup always holds the original bytes.
    if (kind != MARKER_UNPATCHED && !o.yes) {
        patch_close(&game);
        return fail(EXIT_REFUSED, path + " is already patched (" + describe(game.marker) +
                                      "); nothing was changed; add --yes to write " + describe(wanted) +
                                      " without a backup");
    }
    if (kind == MARKER_UNPATCHED && !o.no_backup) {
        PatchStatus backed_up = patch_backup(&game);
        // On any backup failure the session is closed before the matching message. On success it
        // stays open for the write.
        if (backed_up != PATCH_OK) patch_close(&game);
        if (backed_up == PATCH_BACKUP_IS_GAME)
            return fail(EXIT_REFUSED,
                        path + " is its own backup: choose qm.exe, not its backup; nothing was changed");
        if (backed_up == PATCH_BACKUP_READ_ONLY)
            return fail(EXIT_REFUSED, std::string("a read-only backup ") + game.backup +
                                          " is already there and is kept; nothing was changed");
        if (backed_up != PATCH_OK)
            return fail(EXIT_FAILED, std::string("the backup ") + game.backup + " could not be written: " +
                                         patch_write_reason(game.error) + "; nothing was changed");
        made = game.backup;
    }
    AspectBytes now{};
    int readable = 0;
    // After the write, now holds the bytes read back and readable tells whether they could be
    // read. The failure messages below are built from both.
    PatchStatus written = patch_write(&game, &wanted, &now, &readable);
    patch_close(&game);
    std::string backup_note =
        made != nullptr ? std::string("; the backup ") + made + " holds the original" : "";
    // PATCH_CHANGED is reported as the file having changed or been replaced after opening, and it
    // leads to exit 1 with the backup note appended.
    if (written == PATCH_CHANGED)
        return fail(EXIT_FAILED, path +
                                     " was changed or replaced after it was opened, so it was not patched" +
                                     backup_note);
    if (written != PATCH_OK) {
        // The state is chosen from the read-back: unreadable means unknown, equal to the original
        // marker means untouched, and anything else means changed but wrong.
        std::string state = !readable ? "whether it changed is not known"
                            : std::memcmp(now.bytes, game.marker.bytes, 4) == 0
                                ? "nothing was changed"
                                : "it was changed but does not hold the chosen value";
        std::string reason = written == PATCH_WRITE_FAILED ? patch_write_reason(game.error)
                                                           : "the bytes read back are not the ones written";
        return fail(EXIT_FAILED, "the aspect ratio could not be written to " + path + ": " + reason + "; " +
                                     state + backup_note);
    }
    if (json)
        std::printf("{\"path\":%s,\"done\":\"patched\",%s,\"backup\":%s}\n", json_text(path).c_str(),
                    describe_json(wanted).c_str(), made != nullptr ? json_text(made).c_str() : "null");
    else
        std::printf("patched %s: %s%s\n", path.c_str(), describe(wanted).c_str(),
                    made != nullptr ? (std::string("; backup ") + made).c_str() : "");
    return EXIT_DONE;
}

// Splits `path` at its last separator into the folder ("." for none) and the name. A root folder
// keeps its separator ("/", or "C:\" on Windows: "C:" alone would be the drive's current folder).
void split(const std::string &path, std::string *folder, std::string *name) {
#ifdef _WIN32
    // On Windows both separators count. "C:\Games\qm.exe" gives the folder "C:\Games"; "C:\qm.exe"
    // has its separator after ':', so its folder is "C:\". On POSIX, "/qm.exe" gives the folder
    // "/".
    std::size_t slash = path.find_last_of("/\\");
#else
    std::size_t slash = path.rfind('/');
#endif
    if (slash == std::string::npos) {
        *folder = ".";
        *name = path;
        return;
    }
    bool root = slash == 0 || path[slash - 1] == ':';
    *folder = path.substr(0, root ? slash + 1 : slash);
    *name = path.substr(slash + 1);
}

int run_restore(const std::string &given) {
    std::string path = find_game(given);
    if (path.empty()) return fail(EXIT_FAILED, NOT_FOUND);
    static PatchSession game, backup;
    if (int status = open_game(&game, path, 1)) return status;
    // An unpatched game needs no restore. The run exits with status 0 without looking at the
    // backup.
    if (marker_kind(&game.marker) == MARKER_UNPATCHED) {
        patch_close(&game);
        if (json)
            std::printf("{\"path\":%s,\"done\":\"unchanged\",\"backup\":null}\n", json_text(path).c_str());
        else
            std::printf("%s is not patched; nothing to restore\n", path.c_str());
        return EXIT_DONE;
    }
    std::string backup_text = game.backup;
    PatchStatus opened = patch_open(&backup, game.backup, 0);
    // The same test as status's good backup: it must open, be unpatched and match the game's size,
    // or nothing is copied.
    if (opened != PATCH_OK || marker_kind(&backup.marker) != MARKER_UNPATCHED ||
        backup.identity.size != game.identity.size) {
        patch_close(&backup);
        patch_close(&game);
        // A missing backup (ENOENT) gets its own message; any other open failure reports its
        // reason. Both exit with status 1.
        if (opened == PATCH_CANNOT_OPEN && backup.error == ENOENT)
            return fail(EXIT_FAILED,
                        "there is no backup " + backup_text + " to restore; nothing was changed");
        if (opened == PATCH_CANNOT_OPEN)
            return fail(EXIT_FAILED, "cannot open the backup " + backup_text + ": " +
                                         patch_open_reason(backup.error, 0) + "; nothing was changed");
        return fail(EXIT_REFUSED,
                    "the backup " + backup_text +
                        " is not an unpatched copy of the same size as qm.exe; nothing was changed");
    }
    // The patched file is replaced whole, where it really lies (a link to it stays a link).
    static char target[PATCH_PATH_CAPACITY];
    std::string folder_path, name;
    int error = 0;
    PlatformFolder folder{-1};
    // The game must still match what was opened, and path_resolve must give the real path, so the
    // copy replaces the file a link points to rather than the link itself.
    bool ok =
        patch_check_unchanged(&game) == PATCH_OK && path_resolve(path.c_str(), target, sizeof target) > 0;
    if (ok) {
        split(target, &folder_path, &name);
#ifdef _WIN32
        // Windows replaces no file that is open, not even by this process: the game, checked
        // unchanged just now, is let go before its copy takes its place.
        patch_close(&game);
#endif
        ok = folder_open(&folder, folder_path.c_str()) &&
             file_copy_into_folder(&backup.file, &folder, name.c_str(), &error);
        // If a step fails without setting error, for example folder_open, errno is taken as the
        // reason.
        if (!ok && error == 0) error = errno;
    }
    // Called on every path, including when the folder was never opened and still holds -1.
    folder_close(&folder);
    patch_close(&backup);
    patch_close(&game);
    // An error of 0 here means the unchanged check or path resolution failed, which the message
    // reports as the file changing during the restore.
    if (!ok)
        return fail(EXIT_FAILED,
                    "cannot restore " + path + " from " + backup_text + ": " +
                        (error != 0 ? patch_write_reason(error) : "it changed while it was restored") +
                        "; nothing was changed");
    if (json)
        std::printf("{\"path\":%s,\"done\":\"restored\",\"backup\":%s}\n", json_text(path).c_str(),
                    json_text(backup_text).c_str());
    else
        std::printf("restored %s from %s\n", path.c_str(), backup_text.c_str());
    return EXIT_DONE;
}

} // namespace

int main(int argc, char **argv) {
    CLI::App app{"Set the aspect ratio of Quillmoor's qm.exe for a screen resolution, report it, or restore "
                 "the original from its backup."};
    app.set_version_flag("--version", "qmpatch " QM_VERSION);
    // Exactly one subcommand is required. fallthrough lets --json appear after the subcommand name
    // and still be parsed by the main app.
    app.require_subcommand(1);
    app.fallthrough();
    app.add_flag("--json", json, "Print one JSON object on standard output (errors too)");
    app.footer("Without GAME_EXE, qm.exe is looked for in the game's folder of every Steam library.\n"
               "Exit status: 0 done, 1 failed, 2 bad arguments or refused.");

    std::string status_game, restore_game;
    CLI::App *status =
        app.add_subcommand("status", "Tell whether qm.exe is unpatched, patched (to which aspect) or "
                                     "an unknown version, and whether its backup is good.");
    status->add_option("GAME_EXE", status_game, "Path of qm.exe");

    ApplyOptions apply_options;
    CLI::App *apply =
        app.add_subcommand("apply", "Write the aspect of a resolution into qm.exe, backing up an "
                                    "unpatched qm.exe to qm.old first.");
    apply->add_option("ARGS", apply_options.arguments,
                      "RESOLUTION (such as 3440x1440 or 1280x800), then GAME_EXE");
    apply->add_option("--aspect", apply_options.aspect,
                      "Aspect ratio width / height from 1.0 to 8.0, instead of "
                      "a resolution");
    apply->add_flag("--no-backup", apply_options.no_backup, "Do not back up an unpatched qm.exe");
    apply->add_flag("--yes", apply_options.yes, "Write into an already patched qm.exe (no backup is made)");

    CLI::App *restore = app.add_subcommand(
        "restore", "Put the unpatched backup qm.old back in place of qm.exe, after checking it.");
    restore->add_option("GAME_EXE", restore_game, "Path of qm.exe");

    try {
        // CLI::Success comes from --help or --version, and app.exit prints that output and returns
        // its status. A parse error is flattened to one line and exits with status 2 through fail,
        // in JSON too if --json was read before the error.
        app.parse(argc, argv);
    } catch (const CLI::Success &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        std::string message = e.what();
        for (char &c : message)
            if (c == '\n') c = ' ';
        return fail(EXIT_REFUSED, message + " (try --help)");
    }
    apply_options.aspect_given = apply->count("--aspect") > 0;
    if (*status) return run_status(status_game);
    if (*apply) return run_apply(apply_options);
    // With one subcommand required, restore is the only case left.
    return run_restore(restore_game);
}
