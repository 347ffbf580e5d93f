// The timed part of the song compiler: patterns, channels and the arrangement that places patterns on
// channels, turned into the event streams and the global track of a song description.
#pragma once

#include "song/song_notation.h"
#include "song/song_source.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

constexpr double TEMPO_BPM_MIN = 7.0; // 8571429 us per beat: the tempo factor must fit 32 bits
constexpr double TEMPO_BPM_MAX = 60000.0;
constexpr std::int64_t TEMPO_US_MAX = 9739130; // 441 x tempo must stay below 2^32

// Microseconds per beat of a tempo in beats per minute, rounded.
std::uint32_t tempo_from_bpm(double bpm);

struct TimeSignature {
    int numerator = 4;
    int denominator = 4; // the note value of a beat: 4 quarter notes, 8 eighths
};
// "3/4", "6/8", ...; with `any`, every pair of bytes (images may hold them).
bool read_time_signature(SourceContext &cx, const YAML::Node &n, TimeSignature *out, bool any = false);

// One event of a stream before the streams are written: `order` puts the releases of notes the
// arrangement generated before the other events of their tick; `given` marks events written as flat
// events, which are kept exactly as written.
struct StreamEvent {
    std::int64_t tick;
    int order;
    std::uint8_t a, b;
    bool given;
};

struct ChannelPart {
    std::string name;
    int number = -1;  // 0..15
    int program = -1; // program set at tick 0, or -1
    YAML::Node node;
    std::vector<StreamEvent> streams[10]; // note, program, pitch bend, controllers 1..7
};

struct PatternLine {
    NoteLine notes;
    AutomationLine automation;
    int stream = 0; // 0 notes; 2 pitch bend; 3..9 controllers 1..7
    YAML::Node node;
};

struct Pattern {
    std::vector<PatternLine> lines;
    Fraction length;
    int bars = 0; // when nonzero the pattern lasts that many bars wherever it is placed
    YAML::Node node;
    bool warned_rounding = false;
};

struct GlobalChange {
    std::int64_t tick;
    std::uint32_t tempo; // 0 = unchanged
    bool has_time;
    TimeSignature time;
    int thirty_seconds; // -1: the song's
};

struct Arrangement {
    std::int32_t ticks_per_beat = 96;
    int thirty_seconds = 8;
    std::int32_t end_tick = 0;
    bool has_end = false;
    PatchSet patches;
    std::vector<std::string> speech_names;
    std::map<std::string, Pattern> patterns;
    std::vector<ChannelPart> channels;
    std::vector<GlobalChange> globals;
    // Time signatures in force from their tick on, for bar lengths and bar-line checks.
    std::vector<std::pair<std::int64_t, TimeSignature>> signatures;

    void add_global(std::int64_t tick, std::uint32_t tempo, const TimeSignature *time,
                    int thirty_seconds = -1);
    TimeSignature signature_at(std::int64_t tick) const;
    std::int64_t bar_ticks(const TimeSignature &t) const;
};

void read_patterns(SourceContext &cx, const YAML::Node &section, Arrangement *a);
void read_channels(SourceContext &cx, const YAML::Node &section, Arrangement *a);
void place_arrangement(SourceContext &cx, const YAML::Node &section, Arrangement *a);
// Sorts the streams, writes them, the global track and the end into `song`, and warns about what the
// format cannot hold.
void finish_song(SourceContext &cx, Arrangement *a, SongDescription *song);
