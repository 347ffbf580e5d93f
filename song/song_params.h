// Names of everything a song source sets by name: the 88 patch parameters (59 voice, 29 channel),
// the 22 globals bytes, modulation sources, and the named values of mode-like parameters. One table
// serves the compiler (name -> byte), the decompiler (byte -> name) and the documentation's defaults.
#pragma once

#include "synth/patch_layout.h"

#include <cstdint>
#include <string>

constexpr int SONG_PATCH_PARAMS = PATCH_POLYPHONY; // named patch bytes: voice, then channel parameters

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
    int index;                  // the patch byte (or globals byte) it sets
};

// Every patch parameter, in byte order (voice parameters, then channel parameters).
extern const ParamInfo PATCH_PARAMS[SONG_PATCH_PARAMS];
// Every byte of the globals block that the synthesizer reads, in byte order.
extern const ParamInfo GLOBAL_PARAMS[GLOBALS_BLOCK_SIZE];

constexpr std::uint8_t SONG_DEFAULT_POLYPHONY = 8;

// Position of `group`.`field` in `table` (size n), or -1.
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
