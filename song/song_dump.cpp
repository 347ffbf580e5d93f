// Song decompiler: image sections back into the sections of a source.
#include "song/song_dump.h"

#include "player/song_image.h"
#include "song/song_params.h"

#include <cstdio>
#include <cstring>

namespace {

// Events per line of a written event block: put_events breaks the line after every twelfth record
// and after the last.
constexpr int RECORDS_PER_LINE = 12;
// put_patches keeps at most this many patches and adds a note saying how many it left out.
constexpr int MAX_PROGRAMS = 128; // program changes reach programs 0..127

// One decoded record: its absolute tick, summed from the deltas, and the running values of up to
// two value planes; `b` stays 0 in single-value streams.
struct Event {
    std::int64_t tick;
    std::uint8_t a, b;
};

// The events of one stream as the sequencer sends them. In the streams that send one event per call,
// an event at tick 0 after another at tick 0 is never sent, nor is anything after it: those are left
// out and counted in `dropped`.
std::vector<Event> read_stream(const EventStream &s, int value_planes, bool one_per_call, int *dropped) {
    std::vector<Event> out;
    // The stream is stored in planes of `count` bytes each. Record i's tick delta is the 24-bit
    // little-endian value of bytes i, n+i and 2n+i, and its value deltas follow from plane 3 on.
    const std::int64_t n = s.count;
    std::int64_t tick = 0;
    std::uint8_t v[2] = {0, 0};
    for (std::int64_t i = 0; i < n; ++i) {
        const std::uint8_t *p = s.start + i;
        // For example, plane bytes 0x10, 0x01, 0x00 give a delta of 272 ticks, added to the tick
        // of the previous record.
        tick += p[0] | p[n] << 8 | p[2 * n] << 16;
        // Values are deltas too, added with 8-bit wraparound: a running 250 plus a delta of 10
        // gives 4.
        for (int k = 0; k < value_planes; ++k) v[k] = static_cast<std::uint8_t>(v[k] + p[(3 + k) * n]);
        // A tick beyond the int32 range also ends the stream. This record and every later one, n -
        // i in all, are counted as dropped rather than written.
        if ((one_per_call && i > 0 && tick == 0) || tick > 2147483647) {
            *dropped += static_cast<int>(n - i);
            break;
        }
        out.push_back({tick, v[0], v[1]});
    }
    return out;
}

// Patch names given by the caller; the others are called programN.
const std::vector<std::string> *given_names = nullptr;

// Names come from the caller's list, which song_dump sets for the current dump. A program past
// that list, or any program when no list was given, is written as program followed by its number,
// e.g. program5.
std::string program_name(int p) {
    if (given_names && p < static_cast<int>(given_names->size())) return (*given_names)[p];
    return "program" + std::to_string(p);
}

// A parameter's byte as the source writes it.
std::string param_value(const ParamInfo &p, std::uint8_t byte) {
    // Signed bytes are stored with 64 as zero, so 70 becomes 6 and 0 becomes -64. A switch byte
    // above 1, a choice byte without a name and any level fall through to the plain number.
    switch (p.kind) {
    case ParamKind::Signed:
        return std::to_string(static_cast<int>(byte) - 64);
    case ParamKind::Switch:
        if (byte <= 1) return byte ? "on" : "off";
        break;
    case ParamKind::Choice:
        if (const char *name = param_choice_name(p.choices, byte)) return name;
        break;
    case ParamKind::Level:
        break;
    }
    return std::to_string(byte);
}

// The fields of `table` whose bytes differ from `fallback` (or all), grouped: "  osc1: {mode: Sine}".
void put_params(std::string *out, const char *indent, const ParamInfo *table, int count,
                const std::uint8_t *bytes, bool all) {
    // Fields of one group are gathered in group_line until the group changes, so the table must
    // keep each group's fields adjacent or the group is written on two lines.
    std::string group_line;
    std::string group;
    auto flush = [&] {
        if (!group_line.empty()) *out += indent + group + ": {" + group_line + "}\n";
        group_line.clear();
    };
    for (int i = 0; i < count; ++i) {
        const ParamInfo &p = table[i];
        const std::uint8_t b = bytes[p.index];
        // The group is switched before the fallback test, so a skipped field still closes the
        // previous group. A group whose fields all match their fallback writes nothing, because
        // flush ignores an empty line.
        if (p.group != group) flush(), group = p.group;
        if (!all && b == p.fallback) continue;
        // Fields with an empty group name are written each on its own line at the indent, outside
        // any braces.
        if (p.group[0])
            group_line += (group_line.empty() ? "" : ", ") + std::string(p.field) + ": " + param_value(p, b);
        else
            *out += indent + std::string(p.field) + ": " + param_value(p, b) + "\n";
    }
    // Writes the last group, which no later change of group closes.
    flush();
}

// Writes a NUL-terminated byte string as a double-quoted scalar. Quote and backslash are escaped,
// printable ASCII is kept, and every other byte becomes an uppercase hex escape: byte 10 becomes
// \x0A.
std::string quoted(const std::uint8_t *text) {
    std::string s = "\"";
    for (; *text; ++text) {
        const std::uint8_t c = *text;
        if (c == '"' || c == '\\') {
            s += '\\';
            s += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            s += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            s += hex;
        }
    }
    return s + "\"";
}

// Writes the events as a YAML literal block under `key`, each record as tick:a or tick:a:b, twelve
// to a line; an empty stream writes no key at all. With 13 events, the first line holds twelve
// records and the second holds one.
void put_events(std::string *out, const char *key, const std::vector<Event> &events, int values,
                bool programs, int program_count) {
    if (events.empty()) return;
    *out += std::string("      ") + key + ": |\n";
    for (std::size_t i = 0; i < events.size(); ++i) {
        const Event &e = events[i];
        *out += i % RECORDS_PER_LINE == 0 ? "        " : " ";
        *out += std::to_string(e.tick) + ":";
        // Program values below program_count are written by patch name; higher programs have no
        // patch in the map and stay numbers.
        if (programs && e.a < program_count)
            *out += program_name(e.a);
        else
            *out += std::to_string(e.a);
        if (values == 2) *out += ":" + std::to_string(e.b);
        if (i % RECORDS_PER_LINE == RECORDS_PER_LINE - 1 || i + 1 == events.size()) *out += "\n";
    }
}

// Turns one modulation entry (source byte, signed amount byte, destination index) into "source ->
// destination amount"; an amount byte of 94 is written as 30. The destination is the path of the
// patch parameter at that index (the last match, if several) or a number when none has it; an
// unnamed source is also a number.
std::string mod_text(const std::uint8_t *m) {
    const char *source = param_choice_name(MOD_SOURCES, m[0]);
    std::string dest = m[2] == MOD_DEST_NONE ? "none" : std::to_string(m[2]);
    for (const ParamInfo &p : PATCH_PARAMS)
        if (p.index == m[2]) dest = param_path(p);
    return (source ? source : std::to_string(m[0])) + " -> " + dest + " " +
           std::to_string(static_cast<int>(m[1]) - 64);
}

// The patch map starts with a table of 32-bit little-endian offsets, one per patch. The first
// offset is also the table's size, so a first offset of 12 means three patches. A first offset
// that is not a multiple of 4 or points past the map gives no patches.
void put_patches(std::string *out, const SongLayout &l, int *program_count, std::vector<std::string> *notes) {
    const std::uint8_t *map = l.patch_map;
    const std::uint32_t size = static_cast<std::uint32_t>(l.patch_map_size);
    std::uint32_t count = 0;
    if (size >= 4 && read_u32le(map) % 4 == 0 && read_u32le(map) <= size) count = read_u32le(map) / 4;
    if (size > 0 && count == 0)
        notes->push_back("the patch map has no offset table the compiler could write; no patches");
    if (count > MAX_PROGRAMS) {
        notes->push_back("only programs 0 to 127 can be played; the other " +
                         std::to_string(count - MAX_PROGRAMS) + " patches are left out");
        count = MAX_PROGRAMS;
    }
    *program_count = static_cast<int>(count);
    if (count == 0) return;
    *out += "\npatches:\n";
    // In the compiler's layout, the first patch begins right after the offset table and each later
    // patch right after the previous one's mod entries; `expected` tracks that start.
    std::uint32_t expected = 4 * (read_u32le(map) / 4);
    bool canonical = true;
    for (std::uint32_t p = 0; p < count; ++p) {
        const std::uint32_t at = read_u32le(map + 4 * p);
        *out += "  " + program_name(static_cast<int>(p)) + ":\n";
        // Checks that the offset, the header and the mod entries the header counts all lie inside
        // the map, using subtractions that cannot wrap. A patch that fails keeps its slot, so
        // later program numbers do not shift.
        if (at > size || size - at < PATCH_HEADER_SIZE ||
            size - at - PATCH_HEADER_SIZE <
                MOD_ENTRY_SIZE * static_cast<std::uint32_t>(map[at + PATCH_MOD_COUNT])) {
            notes->push_back(program_name(static_cast<int>(p)) +
                             " lies outside the patch map; written as a patch "
                             "that plays nothing");
            *out += "    polyphony: 0\n    volume: 0\n";
            canonical = false;
            continue;
        }
        const std::uint8_t *patch = map + at;
        // Patches that are out of order, leave gaps or overlap make the layout non-canonical and
        // bring the note below.
        canonical = canonical && at == expected;
        expected = at + PATCH_HEADER_SIZE + MOD_ENTRY_SIZE * patch[PATCH_MOD_COUNT];
        // Polyphony is written only when it differs from the default, and parameters only where
        // they differ from their fallbacks.
        if (patch[PATCH_POLYPHONY] != SONG_DEFAULT_POLYPHONY)
            *out += "    polyphony: " + std::to_string(patch[PATCH_POLYPHONY]) + "\n";
        put_params(out, "    ", PATCH_PARAMS, SONG_PATCH_PARAMS, patch, false);
        if (patch[PATCH_MOD_COUNT] > 0) {
            *out += "    mods:\n";
            for (int m = 0; m < patch[PATCH_MOD_COUNT]; ++m)
                *out += "      - " + mod_text(patch + PATCH_HEADER_SIZE + MOD_ENTRY_SIZE * m) + "\n";
        }
    }
    // Bytes left after the last walked patch also count as another layout; this can include
    // patches left out beyond program 127.
    if (!canonical || expected != size)
        notes->push_back(
            "the patch map is laid out otherwise than the compiler lays it out: the rebuilt image "
            "differs in bytes; program changes beyond the patches may sound different");
}

} // namespace

bool song_dump(const std::uint8_t *image, std::size_t size, std::string *source, std::string *error,
               std::vector<std::string> *notes, const SongDumpNaming *naming) {
    static SongLayout l; // large (speech table); one dump at a time
    const char *reason = "";
    // On rejection, nothing is written to the source and the parser's reason is passed on.
    if (!parse_song_image(&l, image, size, &reason)) {
        *error = std::string("rejected song image: ") + reason;
        return false;
    }
    // program_name reads the caller's names through this pointer while the sections below are
    // written.
    given_names = naming ? &naming->patches : nullptr;
    std::string &out = *source;
    // The caller's header replaces the default comment line.
    out = naming ? naming->header
                 : "# Song source written by qmsong dump. Build it with: qmsong build THIS_FILE -o IMAGE\n";
    out += "song:\n  ticks_per_beat: " + std::to_string(l.ticks_per_beat) + "\n";
    out += "  end: " + std::to_string(l.end_tick) + "\n";
    int dropped = 0;
    if (l.global_count > 0) {
        out += "  tempo_map:\n";
        // The tempo map uses the same three tick-delta planes as the event streams. Record i's
        // 32-bit tempo then lies at 3g+4i, and the numerator, denominator and thirty-seconds
        // planes follow at 7g, 8g and 9g. With g = 2, record 1's tempo is bytes 10 to 13 and its
        // numerator is byte 15.
        const std::int64_t g = l.global_count;
        std::int64_t tick = 0;
        for (std::int64_t i = 0; i < g; ++i) {
            const std::uint8_t *t = l.global_track;
            tick += t[i] | t[g + i] << 8 | t[2 * g + i] << 16;
            // The tempo map ends like a one-per-call stream, and its left-out records join the
            // same dropped count.
            if ((i > 0 && tick == 0) || tick > 2147483647) {
                dropped += static_cast<int>(g - i);
                break;
            }
            out += "    - {tick: " + std::to_string(tick) +
                   ", tempo: " + std::to_string(read_u32le(t + 3 * g + 4 * i)) +
                   "us, time: " + std::to_string(t[7 * g + i]) + "/" + std::to_string(t[8 * g + i]) +
                   ", thirty_seconds: " + std::to_string(t[9 * g + i]) + "}\n";
        }
    }

    out += "\nglobals:\n";
    // The globals block sits just before the patch map, with 4 bytes between its end and the map's
    // start.
    const std::uint8_t *globals = l.patch_map - 4 - l.globals_size;
    // A block shorter than the known fields is read from l.globals_padded instead. Every field is
    // written, whether or not it matches its fallback.
    put_params(&out, "  ", GLOBAL_PARAMS, GLOBALS_BLOCK_SIZE,
               l.globals_size >= GLOBALS_BLOCK_SIZE ? globals : l.globals_padded, true);
    // Bytes past the known fields are written as a plain list of numbers.
    if (l.globals_size > GLOBALS_BLOCK_SIZE) {
        out += "  extra: [";
        for (std::int32_t i = GLOBALS_BLOCK_SIZE; i < l.globals_size; ++i)
            out += (i > GLOBALS_BLOCK_SIZE ? ", " : "") + std::to_string(globals[i]);
        out += "]\n";
    }

    int program_count = 0;
    // program_count, the number of patches written, decides which program changes below are
    // written by name.
    put_patches(&out, l, &program_count, notes);

    bool any_channel = false;
    for (int ch = 0; ch < SONG_CHANNEL_COUNT; ++ch) {
        const ChannelStreams &c = l.channels[ch];
        // A channel without notes is left out entirely, whatever its other streams hold.
        if (c.note_count == 0) continue;
        if (!any_channel) out += "\nchannels:\n";
        any_channel = true;
        out += "  ch" + std::to_string(ch) + ":\n    channel: " + std::to_string(ch) + "\n    events:\n";
        // Notes carry two values and are not limited to one event per tick; programs, bends and
        // controllers are.
        put_events(&out, "notes", read_stream(c.streams[STREAM_NOTE], 2, false, &dropped), 2, false, 0);
        put_events(&out, "programs", read_stream(c.streams[STREAM_PROGRAM], 1, true, &dropped), 1, true,
                   program_count);
        put_events(&out, "bend", read_stream(c.streams[STREAM_PITCH_BEND], 2, true, &dropped), 2, false, 0);
        // Controller streams are written as cc1, cc2 and so on, one above their stream index.
        for (int k = 0; k < SONG_CONTROLLER_COUNT; ++k) {
            const std::string key = "cc" + std::to_string(k + 1);
            put_events(&out, key.c_str(), read_stream(c.streams[STREAM_CONTROLLER_1 + k], 1, true, &dropped),
                       1, false, 0);
        }
    }
    // One note covers the dropped events of the tempo map and of all streams together.
    if (dropped > 0)
        notes->push_back(
            std::to_string(dropped) +
            " events are left out: they follow a second event at tick 0 in a stream that sends one "
            "event per tick, and the player never sends them");

    // Speech strings are keyed text0, text1 and so on by their position in the table.
    if (l.speech && l.speech_count > 0) {
        out += "\nspeech:\n";
        for (int j = 0; j < l.speech_count; ++j)
            out += "  text" + std::to_string(j) + ": " + quoted(l.speech_table[j]) + "\n";
    }
    return true;
}
