// A small reader for Steam's key-value text files and the library search.
#include "app/steam_library.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "platform/files.h"
#include "platform/folders.h"

namespace {

constexpr int VDF_CAPACITY = 1 << 20; // a larger libraryfolders.vdf is not one Steam wrote
// TOKEN_CAPACITY equals STEAM_PATH_CAPACITY, so any token that fits, terminator included, can be
// copied whole into a SteamLibraryList path by add_library.
constexpr int TOKEN_CAPACITY = STEAM_PATH_CAPACITY;
// read_block fails the whole parse when blocks nest deeper than this, which bounds its recursion
// on deeply nested input.
constexpr int MAX_DEPTH = 16;
// A one-character string, so the separator can go into the format strings through %s.
constexpr char SEPARATOR[2] = {PATH_SEPARATOR, '\0'};

enum TokenKind { TOKEN_END, TOKEN_TEXT, TOKEN_OPEN, TOKEN_CLOSE, TOKEN_ERROR };

// A cursor over at..end that needs no terminator in the input; `text` holds the last TEXT token,
// always NUL-terminated.
struct Reader {
    const char *at;
    const char *end;
    char text[TOKEN_CAPACITY];
    int truncated; // the last text did not fit in `text`
};

// "//" starts a comment only when its second slash lies inside the range; the comment's final "\n"
// is then skipped as a blank.
void skip_blanks_and_comments(Reader *r) {
    while (r->at < r->end) {
        char c = *r->at;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++r->at;
        } else if (c == '/' && r->at + 1 < r->end && r->at[1] == '/') {
            while (r->at < r->end && *r->at != '\n') ++r->at;
        } else {
            break;
        }
    }
}

// Quoted texts know the escapes \\ \" \n \t; unquoted texts run to a blank, brace or quote.
TokenKind next_token(Reader *r) {
    skip_blanks_and_comments(r);
    if (r->at == r->end) return TOKEN_END;
    char c = *r->at;
    if (c == '{' || c == '}') {
        ++r->at;
        return c == '{' ? TOKEN_OPEN : TOKEN_CLOSE;
    }
    // put keeps one byte for the terminator, so text[n] stays in range. A longer token is still
    // consumed whole, but it is cut to 4095 characters and flagged.
    int n = 0;
    r->truncated = 0;
    auto put = [r, &n](char ch) {
        if (n < TOKEN_CAPACITY - 1) {
            r->text[n++] = ch;
        } else {
            r->truncated = 1;
        }
    };
    if (c == '"') {
        ++r->at;
        while (true) {
            if (r->at == r->end) return TOKEN_ERROR; // unterminated
            char ch = *r->at++;
            if (ch == '"') break;
            if (ch == '\\' && r->at < r->end) {
                char e = *r->at++;
                put(e == 'n' ? '\n' : e == 't' ? '\t' : e);
            } else {
                put(ch);
            }
        }
    } else {
        // An unquoted text is never empty, because its first character is neither a blank, a brace
        // nor a quote.
        while (r->at < r->end) {
            char ch = *r->at;
            if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '{' || ch == '}' || ch == '"')
                break;
            put(ch);
            ++r->at;
        }
    }
    r->text[n] = '\0';
    return TOKEN_TEXT;
}

// Only ASCII digits count: "0" and "007" pass, while "" and "-1" fail.
bool is_number(const char *text) {
    if (*text == '\0') return false;
    for (; *text != '\0'; ++text)
        if (*text < '0' || *text > '9') return false;
    return true;
}

void add_library(SteamLibraryList *out, const Reader &r) {
    // Cut or empty paths are left out rather than shortened. Past 64 entries, further libraries
    // are dropped while the parse itself goes on.
    if (r.truncated || r.text[0] == '\0' || out->count == STEAM_MAX_LIBRARIES) return;
    std::memcpy(out->paths[out->count++], r.text, std::strlen(r.text) + 1);
}

// Reads the pairs of a block whose "{" was just read, up to its "}". At depth 1 (the root's block)
// a number key names a library: its text value is the path (old layout), or its block holds "path".
int read_block(Reader *r, int depth, SteamLibraryList *out, bool in_library) {
    if (depth > MAX_DEPTH) return 0;
    char key[64];
    while (true) {
        TokenKind kind = next_token(r);
        if (kind == TOKEN_CLOSE) return 1;
        if (kind != TOKEN_TEXT) return 0; // end of file inside a block, or a stray "{"
        std::size_t key_length = std::strlen(r->text);
        // A key of 64 bytes or more is not copied: its text value is skipped, and its block is
        // still read to stay in step but is never a library.
        bool key_truncated = key_length >= sizeof key;
        if (!key_truncated) std::memcpy(key, r->text, key_length + 1);
        kind = next_token(r);
        if (kind == TOKEN_TEXT) {
            if (key_truncated) continue;
            // "Path" matches too. A library block with two path keys adds both.
            if ((depth == 1 && is_number(key)) || (in_library && strcasecmp(key, "path") == 0))
                add_library(out, *r);
        } else if (kind == TOKEN_OPEN) {
            bool library = depth == 1 && !key_truncated && is_number(key);
            if (!read_block(r, depth + 1, out, library)) return 0;
        } else {
            // A key followed by "}" or by the end of the text fails the parse.
            return 0;
        }
    }
}

// Appends "suffix" to out[0..capacity) holding a path; returns 0 when it does not fit.
int join(char *out, int capacity, const char *base, const char *suffix) {
    // snprintf returns the length it needed. An empty result (n == 0) also counts as not fitting.
    int n = std::snprintf(out, static_cast<std::size_t>(capacity), "%s%s", base, suffix);
    return n > 0 && n < capacity;
}

struct Search {
    // Up to 128 resolved paths are remembered; past that, libraries are still tried but no longer
    // recorded.
    char seen[STEAM_MAX_LIBRARIES * 2][STEAM_PATH_CAPACITY];
    int seen_count;
    SteamLibraryList listed;
    // The 1 MiB buffer lives in the one static Search, not on the stack, so two searches must not
    // run at once.
    std::uint8_t vdf[VDF_CAPACITY];
    char candidate[STEAM_PATH_CAPACITY];
    char resolved[STEAM_PATH_CAPACITY];
};

// Visits library `path` once (by its resolved path); 1 when it holds the game, written to `out`.
int try_library(Search *s, const char *path, char *out, int capacity) {
    if (path_resolve(path, s->resolved, STEAM_PATH_CAPACITY) == 0) return 0;
    // Libraries are compared after resolving, so a link and its target count as one library.
    for (int i = 0; i < s->seen_count; ++i)
        if (std::strcmp(s->seen[i], s->resolved) == 0) return 0;
    if (s->seen_count < STEAM_MAX_LIBRARIES * 2) std::strcpy(s->seen[s->seen_count++], s->resolved);
    std::size_t length = std::strlen(s->resolved);
    // For example, "/" gives "/steamapps/common/Quillmoor/", and "/mnt/games" gives
    // "/mnt/games/steamapps/common/Quillmoor/".
    const char *slash = length > 0 && s->resolved[length - 1] == PATH_SEPARATOR ? "" : SEPARATOR;
    if (std::snprintf(s->candidate, sizeof s->candidate, "%s%ssteamapps%scommon%sQuillmoor%s", s->resolved,
                      slash, SEPARATOR, SEPARATOR, SEPARATOR) >= static_cast<int>(sizeof s->candidate))
        return 0;
    // The library counts only when path_size gives -2 for the candidate, the same result
    // search_root requires of a root.
    if (path_size(s->candidate) != -2) return 0;
    // If the found folder does not fit in `out`, this library counts as not holding the game, and
    // the search goes on.
    if (!join(out, capacity, s->candidate, "")) return 0;
    return 1;
}

} // namespace

int steam_parse_library_folders(const char *text, int size, SteamLibraryList *out) {
    out->count = 0;
    // Static, so its 4 KiB token buffer stays off the stack; for the same reason, two calls must
    // not run at once.
    static Reader reader;
    reader.at = text;
    // A negative size reads as empty text, which fails at the first token.
    reader.end = text + (size > 0 ? size : 0);
    // After the root's block, only blanks and comments may follow.
    if (next_token(&reader) != TOKEN_TEXT || strcasecmp(reader.text, "libraryfolders") != 0 ||
        next_token(&reader) != TOKEN_OPEN || !read_block(&reader, 1, out, false) ||
        next_token(&reader) != TOKEN_END) {
        // Libraries added before the error are dropped.
        out->count = 0;
        return 0;
    }
    return 1;
}

namespace {

// Looks in `root` itself, then in the libraries its steamapps/libraryfolders.vdf lists.
int search_root(Search *s, const char *root, char *out, int capacity) {
    char vdf_path[STEAM_PATH_CAPACITY];
    if (path_size(root) != -2) return 0;
    // Trying the root first also enters it into `seen`, so a listing of the root in its own file
    // is skipped.
    if (try_library(s, root, out, capacity)) return 1;
    if (std::snprintf(vdf_path, sizeof vdf_path, "%s%ssteamapps%slibraryfolders.vdf", root, SEPARATOR,
                      SEPARATOR) >= static_cast<int>(sizeof vdf_path))
        return 0;
    std::int64_t size = file_read_all(vdf_path, s->vdf, VDF_CAPACITY);
    if (size < 0) return 0;
    if (!steam_parse_library_folders(reinterpret_cast<const char *>(s->vdf), static_cast<int>(size),
                                     &s->listed))
        return 0;
    for (int i = 0; i < s->listed.count; ++i)
        if (try_library(s, s->listed.paths[i], out, capacity)) return 1;
    return 0;
}

Search search;

} // namespace

int steam_find_game_folder(const char *home, char *out, int capacity) {
    static const char *const roots[] = {
        "/.local/share/Steam",
        "/.steam/steam",
        "/.steam/debian-installation",
        "/.var/app/com.valvesoftware.Steam/.local/share/Steam",
        "/snap/steam/common/.local/share/Steam",
    };
    if (capacity > 0) out[0] = '\0';
    if (home == nullptr || home[0] == '\0') return 0;
    // `seen` is shared by all roots within one call, so a library reached from two roots is
    // visited once.
    search.seen_count = 0;
    char root[STEAM_PATH_CAPACITY];
    for (const char *suffix : roots) {
        if (!join(root, STEAM_PATH_CAPACITY, home, suffix)) continue;
        if (search_root(&search, root, out, capacity)) return 1;
    }
    // Cleared again because a failed join in try_library can leave a cut path in `out`.
    if (capacity > 0) out[0] = '\0';
    return 0;
}

int steam_find_game_folder_in_root(const char *root, char *out, int capacity) {
    if (capacity > 0) out[0] = '\0';
    if (root == nullptr || root[0] == '\0') return 0;
    search.seen_count = 0;
    if (search_root(&search, root, out, capacity)) return 1;
    // Cleared for the same reason as in steam_find_game_folder.
    if (capacity > 0) out[0] = '\0';
    return 0;
}
