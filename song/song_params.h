// Names of everything a song source sets by name: the 88 patch parameters (59 voice, 29 channel),
// the 22 globals bytes, modulation sources, and the named values of mode-like parameters. One table
// serves the compiler (name -> byte), the decompiler (byte -> name) and the documentation's defaults.
#pragma once

#include <cstdint>
#include <string>

constexpr int SONG_VOICE_PARAMS = 59;
constexpr int SONG_CHANNEL_PARAMS = 29;
constexpr int SONG_PATCH_PARAMS = SONG_VOICE_PARAMS + SONG_CHANNEL_PARAMS; // patch bytes 0..87
constexpr int SONG_GLOBALS = 22;

// How a parameter is written in a source.
enum class ParamKind {
    Level,  // the synthesizer's own scale, 0..127 (bytes 128..255 are taken with a warning)
    Signed, // byte - 64: semitones, 128ths of a semitone or 64ths; -64..63
    Choice, // one of a few names (or the plain byte)
    Switch, // on / off (or the plain byte)
};

struct ParamChoice {
    const char *name;
    std::uint8_t value;
};

struct ParamInfo {
    const char *group; // "osc1", "env2", "chorus", ...; "" for a top-level field
    const char *field; // "mode", "cutoff", ...
    ParamKind kind;
    std::uint8_t fallback;      // the byte an unset parameter takes
    const ParamChoice *choices; // for Choice, ended by {nullptr, 0}
};

// Patch byte i (0..58 voice parameter i, 59..87 channel parameter i - 59).
extern const ParamInfo PATCH_PARAMS[SONG_PATCH_PARAMS];
// Globals byte i (0..21).
extern const ParamInfo GLOBAL_PARAMS[SONG_GLOBALS];

constexpr std::uint8_t SONG_DEFAULT_POLYPHONY = 8;

// Index of `group`.`field` in `table` (size n), or -1.
int param_find(const ParamInfo *table, int n, const std::string &group, const std::string &field);

// The dotted name of a parameter ("osc1.mode", or "volume" for a top-level field).
std::string param_path(const ParamInfo &p);

// Value of a choice by name, case-insensitively; -1 when there is none.
int param_choice_value(const ParamChoice *choices, const std::string &name);
// Name of a choice value, or null.
const char *param_choice_name(const ParamChoice *choices, int value);
// What a choice names, for messages: "oscillator mode", "filter mode", ...
const char *param_choice_noun(const ParamChoice *choices);
// "TriSaw, Pulse, Sine, ..." for error messages.
std::string param_choice_list(const ParamChoice *choices);

// Modulation sources by name: velocity, cc1..cc7, env1, env2, lfo1, lfo2, note.
extern const ParamChoice MOD_SOURCES[];
// Destination byte of "osc1.volume", "volume", ...; 88 for "none"; -1 when unknown.
int mod_destination_value(const std::string &name);
