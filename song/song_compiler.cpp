// Song compiler: the sections of a source, the arrangement of patterns on channels, and the event
// streams of the song description.
#include "song/song_compiler.h"

#include "song/song_arrange.h"
#include "song/song_source.h"

#include <algorithm>
#include <cmath>

namespace {

// The sections a source may hold. Any other top-level key is reported as an error, and compiling
// goes on.
const char *const TOP_KEYS[] = {"song",     "globals",     "patches", "channels",
                                "patterns", "arrangement", "speech"};

// "120" (beats per minute) or "500000us" (microseconds per beat).
bool read_tempo(SourceContext &cx, const YAML::Node &n, std::uint32_t *us) {
    // With an "us" suffix the number is taken as microseconds per beat. Otherwise it is beats per
    // minute from 7 to 60000, turned into microseconds, so "120" and "500000us" both give 500000.
    std::string s;
    if (!read_text(cx, n, "a tempo in beats per minute (or microseconds per beat, such as 500000us)", &s))
        return false;
    // The text must be longer than two characters, so a bare "us" goes to the beats-per-minute
    // path.
    if (s.size() > 2 && s.compare(s.size() - 2, 2, "us") == 0) {
        char *end = nullptr;
        const long long v = std::strtoll(s.c_str(), &end, 10);
        // Any value an image can hold is accepted, so every dumped image builds again; outside the
        // range where the player's tempo arithmetic is exact it is kept with a warning.
        if (end != s.c_str() + s.size() - 2 || v < 0 || v > 0xFFFFFFFFLL) {
            cx.error(n, "expected microseconds per beat 1 to " + std::to_string(TEMPO_US_MAX) + "us, not '" +
                            s + "'");
            return false;
        }
        if (v < 1 || v > TEMPO_US_MAX)
            cx.warning(n, "tempo '" + s + "' lies outside 1 to " + std::to_string(TEMPO_US_MAX) +
                              "us, where the player's tempo arithmetic wraps; kept as written");
        *us = static_cast<std::uint32_t>(v);
        return true;
    }
    double bpm = 0;
    if (!read_number(cx, n, TEMPO_BPM_MIN, TEMPO_BPM_MAX, "tempo in beats per minute", &bpm)) return false;
    *us = tempo_from_bpm(bpm);
    return true;
}

// Global events given exactly: [{tick: 0, tempo: 500000us, time: 4/4, thirty_seconds: 8}, ...].
void read_tempo_map(SourceContext &cx, const YAML::Node &n, Arrangement *a) {
    // Each entry needs a tick. A left-out tempo or thirty_seconds means unchanged (tempo 0) or the
    // song's value (-1). Time signatures are read with `any`, so every pair an image holds is
    // accepted. For example, {tick: 384, time: 3/4} adds a time change at 384 with the tempo
    // unchanged.
    if (!n.IsSequence()) {
        cx.error(n, "expected a list of tempo events such as {tick: 0, tempo: 120, time: 4/4}");
        return;
    }
    for (const YAML::Node &e : n) {
        if (!e.IsMap() || !e["tick"]) {
            cx.error(e, "expected a tempo event such as {tick: 0, tempo: 120, time: 4/4, thirty_seconds: 8}");
            continue;
        }
        std::int64_t tick = 0, third = -1;
        std::uint32_t tempo = 0;
        TimeSignature time;
        bool has_time = false, ok = read_int(cx, e["tick"], 0, 2147483647, "tick", &tick);
        for (const auto &kv : e) {
            const std::string k = kv.first.Scalar();
            if (k == "tempo") {
                // The read comes before `&& ok`, so every field is read and reported even after an
                // earlier one failed.
                ok = read_tempo(cx, kv.second, &tempo) && ok;
            } else if (k == "time") {
                has_time = read_time_signature(cx, kv.second, &time, true);
                ok = has_time && ok;
            } else if (k == "thirty_seconds") {
                ok = read_int(cx, kv.second, 0, 255, "32nd notes per beat", &third) && ok;
            } else if (k != "tick") {
                cx.error(kv.first,
                         "unknown tempo event field '" + k + "' (tick, tempo, time, thirty_seconds)");
            }
        }
        // An entry is added only when its tick and all known fields were read. An unknown field is
        // reported but does not drop the entry.
        if (ok) a->add_global(tick, tempo, has_time ? &time : nullptr, static_cast<int>(third));
    }
}

void read_song_section(SourceContext &cx, const YAML::Node &n, Arrangement *a) {
    if (!n || n.IsNull()) return;
    if (!n.IsMap()) {
        cx.error(n, "expected the song's settings as a map (ticks_per_beat, tempo, time, end)");
        return;
    }
    // Settings take effect in the order they appear. A tempo or time here becomes a tick-0 global
    // change that leaves the other unchanged.
    for (const auto &kv : n) {
        const std::string k = kv.first.Scalar();
        const YAML::Node &v = kv.second;
        std::int64_t i = 0;
        if (k == "ticks_per_beat") {
            if (read_int(cx, v, 1, 429496, "ticks per beat", &i))
                a->ticks_per_beat = static_cast<std::int32_t>(i);
        } else if (k == "tempo") {
            std::uint32_t us = 0;
            if (read_tempo(cx, v, &us)) a->add_global(0, us, nullptr);
        } else if (k == "time") {
            TimeSignature t;
            if (read_time_signature(cx, v, &t)) a->add_global(0, 0, &t);
        } else if (k == "thirty_seconds") {
            if (read_int(cx, v, 0, 255, "32nd notes per beat", &i)) a->thirty_seconds = static_cast<int>(i);
        } else if (k == "tempo_map") {
            read_tempo_map(cx, v, a);
        } else if (k == "end") {
            // The end tick may be any 32-bit value, negative included; has_end records that one
            // was given.
            if (read_int(cx, v, -2147483647 - 1LL, 2147483647, "end tick", &i)) {
                a->end_tick = static_cast<std::int32_t>(i);
                a->has_end = true;
            }
        } else {
            cx.error(kv.first, "unknown song setting '" + k +
                                   "' (ticks_per_beat, tempo, time, thirty_seconds, tempo_map, end)");
        }
    }
}

} // namespace

bool song_compile(const std::string &source, SongDescription *song,
                  std::vector<SongDiagnostic> *diagnostics) {
    // The description is reset before parsing, so every outcome starts from a default song.
    SourceContext cx{source, diagnostics};
    *song = SongDescription{};
    YAML::Node root;
    try {
        root = YAML::Load(source);
    } catch (const YAML::Exception &e) {
        // Parse marks count from zero, so one is added to give line and column from 1; compiling
        // stops here.
        cx.report_at(e.mark.line + 1, e.mark.column + 1, "YAML: " + e.msg, false);
        return false;
    }
    // An empty source loads as null and is treated as an empty map, so it compiles to a default
    // song.
    if (root.IsNull()) root = YAML::Node(YAML::NodeType::Map);
    if (!root.IsMap()) {
        cx.error(root, "expected a song source: a map with the sections song, globals, patches, channels, "
                       "patterns, arrangement and speech");
        return false;
    }
    for (const auto &kv : root) {
        const std::string k = kv.first.Scalar();
        bool known = false;
        for (const char *t : TOP_KEYS) known = known || k == t;
        // Unknown sections are errors, but every known one is still compiled.
        if (!known)
            cx.error(kv.first, "unknown section '" + k +
                                   "' (song, globals, patches, channels, patterns, arrangement, speech)");
    }

    Arrangement a;
    // The song section comes first, so ticks per beat and the tick-0 globals are in place before
    // the arrangement is placed and finished.
    read_song_section(cx, root["song"], &a);
    // Patches are read before the rest: channels and program changes refer to them by name.
    compile_patches(cx, root["patches"], &a.patches);
    compile_globals(cx, root["globals"], &song->globals_block);
    compile_speech(cx, root["speech"], &a.speech_names, &song->speech_texts);
    read_patterns(cx, root["patterns"], &a);
    // read_channels also appends each channel's own patch to a.patches.
    read_channels(cx, root["channels"], &a);
    place_arrangement(cx, root["arrangement"], &a);
    finish_song(cx, &a, song);
    // Success means no errors were counted, and warnings do not fail it. The description is filled
    // in either way.
    return cx.errors == 0;
}

bool song_compile_image(const std::string &source, std::vector<std::uint8_t> *image,
                        std::vector<SongDiagnostic> *diagnostics) {
    SongDescription song;
    if (!song_compile(source, &song, diagnostics)) return false;
    std::string error;
    // A description the compiler accepted can still exceed the image format, for example with a
    // delta above 16777215 or two program events at tick 0. The writer's one-line error is then
    // added to the diagnostics.
    if (!song_write_image(song, image, &error)) {
        diagnostics->push_back({0, 0, false, error});
        return false;
    }
    return true;
}
