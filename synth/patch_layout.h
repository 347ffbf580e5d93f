// Where every parameter sits: the bytes of a patch, the voice and channel parameter groups, the
// parameters inside each unit's group, the modulation sources and destinations, and the song's globals
// block. The synthesizer, the song writer, the song language, tests and benchmarks all use these names.
// Every parameter is a byte 0..127 in a song (0..128 as a float after modulation).
#pragma once
#include <cstdint>

// A Patch: 59 voice bytes, 29 channel bytes, polyphony, entry count N, then N entries of 3 bytes.
constexpr int VOICE_PARAM_COUNT = 59;
constexpr int CHANNEL_PARAM_COUNT = 29;
constexpr int PATCH_VOICE_PARAMS = 0;
constexpr int PATCH_CHANNEL_PARAMS = 59;
constexpr int PATCH_POLYPHONY = 88;
constexpr int PATCH_MOD_COUNT = 89;
constexpr int PATCH_HEADER_SIZE = 90;
constexpr int MOD_ENTRY_SIZE = 3;

// Voice parameters: the first of each unit's group.
constexpr int VP_PAN = 0;       // stereo position, 0 left, 64 centre, 128 right
constexpr int VP_TRANSPOSE = 1; // value - 64 semitones
constexpr int VP_OSC1 = 2;      // OSC_PARAM_COUNT each
constexpr int VP_OSC2 = 8;
constexpr int VP_OSC3 = 14;
constexpr int VP_FILTER1 = 20; // FILTER_PARAM_COUNT each
constexpr int VP_FILTER2 = 23;
constexpr int VP_ROUTING = 26;    // FilterRouting: 0 single, 2 parallel, other values serial
constexpr int VP_BALANCE = 27;    // parallel balance, 64 both filters at full level
constexpr int VP_DISTORTION = 28; // DIST_PARAM_COUNT
constexpr int VP_ENV1 = 32;       // ENV_PARAM_COUNT each; envelope 1 is the amplitude
constexpr int VP_ENV2 = 38;
constexpr int VP_LFO1 = 44; // LFO_PARAM_COUNT each
constexpr int VP_LFO2 = 51;
constexpr int VP_KEY_SYNC = 58; // KeySync
constexpr int VP_OSC[3] = {VP_OSC1, VP_OSC2, VP_OSC3};

// Channel parameters (patch byte PATCH_CHANNEL_PARAMS + index).
constexpr int CP_VOLUME = 0;
constexpr int CP_AUX_A_RECEIVE = 1;
constexpr int CP_AUX_B_RECEIVE = 2;
constexpr int CP_AUX_A_SEND = 3;  // pre-fader
constexpr int CP_AUX_B_SEND = 4;  // pre-fader
constexpr int CP_REVERB_SEND = 5; // post-fader
constexpr int CP_DELAY_SEND = 6;  // post-fader
constexpr int CP_FX_ORDER = 7;    // 0 distortion before chorus, otherwise chorus first
constexpr int CP_BASS_BOOST = 8;  // 0 off
constexpr int CP_DISTORTION = 9;  // DIST_PARAM_COUNT
constexpr int CP_CHORUS = 13;     // MODDELAY_PARAM_COUNT
constexpr int CP_COMPRESSOR = 20; // COMP_PARAM_COUNT

// Inside an oscillator's group.
constexpr int OSC_PARAM_COUNT = 6;
constexpr int OSC_P_MODE = 0;      // OscMode
constexpr int OSC_P_RING = 1;      // odd: ring modulation
constexpr int OSC_P_TRANSPOSE = 2; // value - 64 semitones
constexpr int OSC_P_DETUNE = 3;    // (value - 64) / 128 semitones
constexpr int OSC_P_COLOUR = 4;    // value / 128: triangle peak, pulse width, noise colour
constexpr int OSC_P_VOLUME = 5;    // value / 128

// Inside a filter's group (voice filters; the distortion's filter modes build their own).
constexpr int FILTER_PARAM_COUNT = 3;
constexpr int FILTER_P_MODE = 0; // FilterMode
constexpr int FILTER_P_CUTOFF = 1;
constexpr int FILTER_P_RESONANCE = 2;

// Inside a distortion's group (voice and channel).
constexpr int DIST_PARAM_COUNT = 4;
constexpr int DIST_P_MODE = 0;   // DistMode
constexpr int DIST_P_GAIN = 1;   // input gain 2^((value - 32) / 16)
constexpr int DIST_P_PARAM1 = 2; // level, step size, rate or cutoff by mode
constexpr int DIST_P_PARAM2 = 3; // bias, bit mask or resonance by mode

// Inside an envelope's group.
constexpr int ENV_PARAM_COUNT = 6;
constexpr int ENV_P_ATTACK = 0;
constexpr int ENV_P_DECAY = 1;
constexpr int ENV_P_SUSTAIN = 2;
constexpr int ENV_P_SUSTAIN_TIME = 3; // 64 holds the sustain level
constexpr int ENV_P_RELEASE = 4;
constexpr int ENV_P_AMPLIFY = 5;

// Inside an LFO's group.
constexpr int LFO_PARAM_COUNT = 7;
constexpr int LFO_P_WAVE = 0; // LfoWave
constexpr int LFO_P_KEY_SYNC = 1;
constexpr int LFO_P_ENV_MODE = 2;
constexpr int LFO_P_RATE = 3;
constexpr int LFO_P_PHASE = 4;
constexpr int LFO_P_POLARITY = 5; // LfoPolarity
constexpr int LFO_P_AMPLIFY = 6;

// Inside a modulated delay's group (channel chorus and global delay).
constexpr int MODDELAY_PARAM_COUNT = 7;
constexpr int MODDELAY_P_AMOUNT = 0;   // 64 dry only
constexpr int MODDELAY_P_FEEDBACK = 1; // 64 none
constexpr int MODDELAY_P_LEFT_LENGTH = 2;
constexpr int MODDELAY_P_RIGHT_LENGTH = 3;
constexpr int MODDELAY_P_RATE = 4;
constexpr int MODDELAY_P_DEPTH = 5;
constexpr int MODDELAY_P_PHASE_OFFSET = 6; // 64 none

// Inside a compressor's group (channel and main compressor).
constexpr int COMP_PARAM_COUNT = 9;
constexpr int COMP_P_MODE = 0;   // CompParamMode
constexpr int COMP_P_STEREO = 1; // 0 linked, nonzero separate sides
constexpr int COMP_P_AUTO_GAIN = 2;
constexpr int COMP_P_LOOKAHEAD = 3; // milliseconds
constexpr int COMP_P_THRESHOLD = 4;
constexpr int COMP_P_RATIO = 5;
constexpr int COMP_P_ATTACK = 6;
constexpr int COMP_P_RELEASE = 7;
constexpr int COMP_P_OUTPUT_GAIN = 8; // 64 unity

// Values of the compressor's mode parameter.
enum CompParamMode : std::int32_t {
    COMP_PARAM_OFF = 0,
    COMP_PARAM_PEAK = 1,
    COMP_PARAM_RMS = 2,
};

// A ModEntry's source byte.
constexpr int MOD_SRC_VELOCITY = 0;
constexpr int MOD_SRC_CONTROLLER_1 = 1; // 1..7: controllers 1..7 of the channel
constexpr int MOD_SRC_ENV1 = 8;
constexpr int MOD_SRC_ENV2 = 9;
constexpr int MOD_SRC_LFO1 = 10;
constexpr int MOD_SRC_LFO2 = 11;
constexpr int MOD_SRC_NOTE = 12; // 12..255: (note - 48) x 2
// A ModEntry's destination byte: voice parameter d below MOD_DEST_CHANNEL, channel parameter
// d - MOD_DEST_CHANNEL below MOD_DEST_NONE, nothing from MOD_DEST_NONE on.
constexpr int MOD_DEST_CHANNEL = PATCH_CHANNEL_PARAMS;
constexpr int MOD_DEST_NONE = PATCH_POLYPHONY;

// The song's globals block: the first 22 bytes configure the global chain.
constexpr int GLOBALS_BLOCK_SIZE = 22;
constexpr int GP_REVERB = 0; // decay time, high damping, output low cut, input volume
constexpr int GP_REVERB_COUNT = 4;
constexpr int GP_DELAY = 4; // MODDELAY_PARAM_COUNT
constexpr int GP_LOW_CUT = 11;
constexpr int GP_HIGH_CUT = 12;   // 127 off
constexpr int GP_COMPRESSOR = 13; // COMP_PARAM_COUNT

// The channel whose voices the speech voice reshapes.
constexpr int SPEECH_CHANNEL = 15;

static_assert(VP_OSC2 == VP_OSC1 + OSC_PARAM_COUNT && VP_OSC3 == VP_OSC2 + OSC_PARAM_COUNT);
static_assert(VP_FILTER1 == VP_OSC3 + OSC_PARAM_COUNT && VP_FILTER2 == VP_FILTER1 + FILTER_PARAM_COUNT);
static_assert(VP_ROUTING == VP_FILTER2 + FILTER_PARAM_COUNT);
static_assert(VP_ENV1 == VP_DISTORTION + DIST_PARAM_COUNT && VP_ENV2 == VP_ENV1 + ENV_PARAM_COUNT);
static_assert(VP_LFO1 == VP_ENV2 + ENV_PARAM_COUNT && VP_LFO2 == VP_LFO1 + LFO_PARAM_COUNT);
static_assert(VP_KEY_SYNC == VP_LFO2 + LFO_PARAM_COUNT && VOICE_PARAM_COUNT == VP_KEY_SYNC + 1);
static_assert(CP_CHORUS == CP_DISTORTION + DIST_PARAM_COUNT &&
              CP_COMPRESSOR == CP_CHORUS + MODDELAY_PARAM_COUNT);
static_assert(CHANNEL_PARAM_COUNT == CP_COMPRESSOR + COMP_PARAM_COUNT);
static_assert(PATCH_POLYPHONY == PATCH_CHANNEL_PARAMS + CHANNEL_PARAM_COUNT);
static_assert(GP_DELAY == GP_REVERB + GP_REVERB_COUNT && GP_LOW_CUT == GP_DELAY + MODDELAY_PARAM_COUNT);
static_assert(GLOBALS_BLOCK_SIZE == GP_COMPRESSOR + COMP_PARAM_COUNT);
