// Parameter names of song sources, with the bytes unset parameters take.
#include "song/song_params.h"

#include <cctype>

namespace {

// Each choice table ends with a {nullptr, 0} row, and every lookup below walks a table until that
// row. param_choice_list prints names in table order, so "Off" is listed last here even though its
// byte is 0.
const ParamChoice OSC_MODES[] = {{"TriSaw", 1}, {"Pulse", 2}, {"Sine", 3}, {"Noise", 4}, {"FmSine", 5},
                                 {"AuxA", 6},   {"AuxB", 7},  {"Off", 0},  {nullptr, 0}};
// One table serves both filter1.mode and filter2.mode.
const ParamChoice FILTER_MODES[] = {{"Off", 0},       {"Low", 1},        {"Band", 2},
                                    {"High", 3},      {"Notch", 4},      {"All", 5},
                                    {"LadderLow", 6}, {"LadderHigh", 7}, {nullptr, 0}};
const ParamChoice ROUTINGS[] = {{"Single", 0}, {"Serial", 1}, {"Parallel", 2}, {nullptr, 0}};
// Shared by the voice distortion and channel_distortion modes. The filter names here carry other
// bytes than in FILTER_MODES: "Low" is 5 here but 1 there. A name must therefore always be looked
// up in the table of the row being set.
const ParamChoice DIST_MODES[] = {{"Off", 0},       {"Overdrive", 1}, {"Clip", 2},       {"BitCrusher", 3},
                                  {"Decimator", 4}, {"Low", 5},       {"Band", 6},       {"High", 7},
                                  {"Notch", 8},     {"All", 9},       {"LadderLow", 10}, {"LadderHigh", 11},
                                  {nullptr, 0}};
const ParamChoice LFO_WAVES[] = {{"Saw", 0},  {"Triangle", 1},   {"Pulse", 2},
                                 {"Sine", 3}, {"SampleHold", 4}, {nullptr, 0}};
const ParamChoice POLARITIES[] = {{"Positive", 0}, {"Negative", 1}, {"Bipolar", 2}, {nullptr, 0}};
const ParamChoice KEY_SYNCS[] = {{"Free", 0}, {"Phase", 1}, {"Restart", 2}, {nullptr, 0}};
const ParamChoice FX_ORDERS[] = {{"DistortionFirst", 0}, {"ChorusFirst", 1}, {nullptr, 0}};
// The bytes come from the layout header's constants rather than literals. The same table serves
// the channel compressor in PATCH_PARAMS and the global compressor in GLOBAL_PARAMS.
const ParamChoice COMP_MODES[] = {
    {"Off", COMP_PARAM_OFF}, {"Peak", COMP_PARAM_PEAK}, {"RMS", COMP_PARAM_RMS}, {nullptr, 0}};
const ParamChoice COMP_STEREO[] = {{"Linked", 0}, {"Separate", 1}, {nullptr, 0}};

// One-letter aliases keep each table row on one line; they exist only in this file.
constexpr ParamKind L = ParamKind::Level;
constexpr ParamKind S = ParamKind::Signed;
constexpr ParamKind C = ParamKind::Choice;
constexpr ParamKind W = ParamKind::Switch;

} // namespace

// Kept outside the anonymous namespace because the header declares it extern. cc2..cc7 are counted
// up from MOD_SRC_CONTROLLER_1, so the seven controller sources must be consecutive bytes in the
// layout. read_source matches these names case-insensitively.
const ParamChoice MOD_SOURCES[] = {{"velocity", MOD_SRC_VELOCITY},
                                   {"cc1", MOD_SRC_CONTROLLER_1},
                                   {"cc2", MOD_SRC_CONTROLLER_1 + 1},
                                   {"cc3", MOD_SRC_CONTROLLER_1 + 2},
                                   {"cc4", MOD_SRC_CONTROLLER_1 + 3},
                                   {"cc5", MOD_SRC_CONTROLLER_1 + 4},
                                   {"cc6", MOD_SRC_CONTROLLER_1 + 5},
                                   {"cc7", MOD_SRC_CONTROLLER_1 + 6},
                                   {"env1", MOD_SRC_ENV1},
                                   {"env2", MOD_SRC_ENV2},
                                   {"lfo1", MOD_SRC_LFO1},
                                   {"lfo2", MOD_SRC_LFO2},
                                   {"note", MOD_SRC_NOTE},
                                   {nullptr, 0}};

// clang-format off
const ParamInfo PATCH_PARAMS[SONG_PATCH_PARAMS] = {
    {"", "pan", L, 64, nullptr, VP_PAN},
    {"", "transpose", S, 64, nullptr, VP_TRANSPOSE},
    {"osc1", "mode", C, 1, OSC_MODES, VP_OSC1 + OSC_P_MODE},
    {"osc1", "ring", W, 0, nullptr, VP_OSC1 + OSC_P_RING},
    {"osc1", "transpose", S, 64, nullptr, VP_OSC1 + OSC_P_TRANSPOSE},
    {"osc1", "detune", S, 64, nullptr, VP_OSC1 + OSC_P_DETUNE},
    {"osc1", "colour", L, 64, nullptr, VP_OSC1 + OSC_P_COLOUR},
    {"osc1", "volume", L, 100, nullptr, VP_OSC1 + OSC_P_VOLUME},
    {"osc2", "mode", C, 0, OSC_MODES, VP_OSC2 + OSC_P_MODE},
    {"osc2", "ring", W, 0, nullptr, VP_OSC2 + OSC_P_RING},
    {"osc2", "transpose", S, 64, nullptr, VP_OSC2 + OSC_P_TRANSPOSE},
    {"osc2", "detune", S, 64, nullptr, VP_OSC2 + OSC_P_DETUNE},
    {"osc2", "colour", L, 64, nullptr, VP_OSC2 + OSC_P_COLOUR},
    {"osc2", "volume", L, 100, nullptr, VP_OSC2 + OSC_P_VOLUME},
    {"osc3", "mode", C, 0, OSC_MODES, VP_OSC3 + OSC_P_MODE},
    {"osc3", "ring", W, 0, nullptr, VP_OSC3 + OSC_P_RING},
    {"osc3", "transpose", S, 64, nullptr, VP_OSC3 + OSC_P_TRANSPOSE},
    {"osc3", "detune", S, 64, nullptr, VP_OSC3 + OSC_P_DETUNE},
    {"osc3", "colour", L, 64, nullptr, VP_OSC3 + OSC_P_COLOUR},
    {"osc3", "volume", L, 100, nullptr, VP_OSC3 + OSC_P_VOLUME},
    {"filter1", "mode", C, 0, FILTER_MODES, VP_FILTER1 + FILTER_P_MODE},
    {"filter1", "cutoff", L, 127, nullptr, VP_FILTER1 + FILTER_P_CUTOFF},
    {"filter1", "resonance", L, 0, nullptr, VP_FILTER1 + FILTER_P_RESONANCE},
    {"filter2", "mode", C, 0, FILTER_MODES, VP_FILTER2 + FILTER_P_MODE},
    {"filter2", "cutoff", L, 127, nullptr, VP_FILTER2 + FILTER_P_CUTOFF},
    {"filter2", "resonance", L, 0, nullptr, VP_FILTER2 + FILTER_P_RESONANCE},
    {"", "routing", C, 0, ROUTINGS, VP_ROUTING},
    {"", "balance", L, 64, nullptr, VP_BALANCE},
    {"distortion", "mode", C, 0, DIST_MODES, VP_DISTORTION + DIST_P_MODE},
    {"distortion", "gain", L, 32, nullptr, VP_DISTORTION + DIST_P_GAIN},
    {"distortion", "param1", L, 64, nullptr, VP_DISTORTION + DIST_P_PARAM1},
    {"distortion", "param2", L, 64, nullptr, VP_DISTORTION + DIST_P_PARAM2},
    {"env1", "attack", L, 0, nullptr, VP_ENV1 + ENV_P_ATTACK},
    {"env1", "decay", L, 64, nullptr, VP_ENV1 + ENV_P_DECAY},
    {"env1", "sustain", L, 100, nullptr, VP_ENV1 + ENV_P_SUSTAIN},
    {"env1", "sustain_time", L, 64, nullptr, VP_ENV1 + ENV_P_SUSTAIN_TIME},
    {"env1", "release", L, 48, nullptr, VP_ENV1 + ENV_P_RELEASE},
    {"env1", "amplify", L, 127, nullptr, VP_ENV1 + ENV_P_AMPLIFY},
    {"env2", "attack", L, 0, nullptr, VP_ENV2 + ENV_P_ATTACK},
    {"env2", "decay", L, 64, nullptr, VP_ENV2 + ENV_P_DECAY},
    {"env2", "sustain", L, 100, nullptr, VP_ENV2 + ENV_P_SUSTAIN},
    {"env2", "sustain_time", L, 64, nullptr, VP_ENV2 + ENV_P_SUSTAIN_TIME},
    {"env2", "release", L, 48, nullptr, VP_ENV2 + ENV_P_RELEASE},
    {"env2", "amplify", L, 127, nullptr, VP_ENV2 + ENV_P_AMPLIFY},
    {"lfo1", "wave", C, 3, LFO_WAVES, VP_LFO1 + LFO_P_WAVE},
    {"lfo1", "key_sync", W, 0, nullptr, VP_LFO1 + LFO_P_KEY_SYNC},
    {"lfo1", "env_mode", W, 0, nullptr, VP_LFO1 + LFO_P_ENV_MODE},
    {"lfo1", "rate", L, 64, nullptr, VP_LFO1 + LFO_P_RATE},
    {"lfo1", "phase", L, 0, nullptr, VP_LFO1 + LFO_P_PHASE},
    {"lfo1", "polarity", C, 0, POLARITIES, VP_LFO1 + LFO_P_POLARITY},
    {"lfo1", "amplify", L, 127, nullptr, VP_LFO1 + LFO_P_AMPLIFY},
    {"lfo2", "wave", C, 3, LFO_WAVES, VP_LFO2 + LFO_P_WAVE},
    {"lfo2", "key_sync", W, 0, nullptr, VP_LFO2 + LFO_P_KEY_SYNC},
    {"lfo2", "env_mode", W, 0, nullptr, VP_LFO2 + LFO_P_ENV_MODE},
    {"lfo2", "rate", L, 64, nullptr, VP_LFO2 + LFO_P_RATE},
    {"lfo2", "phase", L, 0, nullptr, VP_LFO2 + LFO_P_PHASE},
    {"lfo2", "polarity", C, 0, POLARITIES, VP_LFO2 + LFO_P_POLARITY},
    {"lfo2", "amplify", L, 127, nullptr, VP_LFO2 + LFO_P_AMPLIFY},
    {"", "key_sync", C, 1, KEY_SYNCS, VP_KEY_SYNC},
    {"", "volume", L, 100, nullptr, PATCH_CHANNEL_PARAMS + CP_VOLUME},
    {"", "aux_a_receive", L, 0, nullptr, PATCH_CHANNEL_PARAMS + CP_AUX_A_RECEIVE},
    {"", "aux_b_receive", L, 0, nullptr, PATCH_CHANNEL_PARAMS + CP_AUX_B_RECEIVE},
    {"", "aux_a_send", L, 0, nullptr, PATCH_CHANNEL_PARAMS + CP_AUX_A_SEND},
    {"", "aux_b_send", L, 0, nullptr, PATCH_CHANNEL_PARAMS + CP_AUX_B_SEND},
    {"", "reverb_send", L, 0, nullptr, PATCH_CHANNEL_PARAMS + CP_REVERB_SEND},
    {"", "delay_send", L, 0, nullptr, PATCH_CHANNEL_PARAMS + CP_DELAY_SEND},
    {"", "fx_order", C, 0, FX_ORDERS, PATCH_CHANNEL_PARAMS + CP_FX_ORDER},
    {"", "bass_boost", L, 0, nullptr, PATCH_CHANNEL_PARAMS + CP_BASS_BOOST},
    {"channel_distortion", "mode", C, 0, DIST_MODES, (PATCH_CHANNEL_PARAMS + CP_DISTORTION) + DIST_P_MODE},
    {"channel_distortion", "gain", L, 32, nullptr, (PATCH_CHANNEL_PARAMS + CP_DISTORTION) + DIST_P_GAIN},
    {"channel_distortion", "param1", L, 64, nullptr, (PATCH_CHANNEL_PARAMS + CP_DISTORTION) + DIST_P_PARAM1},
    {"channel_distortion", "param2", L, 64, nullptr, (PATCH_CHANNEL_PARAMS + CP_DISTORTION) + DIST_P_PARAM2},
    {"chorus", "amount", L, 64, nullptr, (PATCH_CHANNEL_PARAMS + CP_CHORUS) + MODDELAY_P_AMOUNT},
    {"chorus", "feedback", L, 64, nullptr, (PATCH_CHANNEL_PARAMS + CP_CHORUS) + MODDELAY_P_FEEDBACK},
    {"chorus", "left", L, 64, nullptr, (PATCH_CHANNEL_PARAMS + CP_CHORUS) + MODDELAY_P_LEFT_LENGTH},
    {"chorus", "right", L, 64, nullptr, (PATCH_CHANNEL_PARAMS + CP_CHORUS) + MODDELAY_P_RIGHT_LENGTH},
    {"chorus", "rate", L, 0, nullptr, (PATCH_CHANNEL_PARAMS + CP_CHORUS) + MODDELAY_P_RATE},
    {"chorus", "depth", L, 0, nullptr, (PATCH_CHANNEL_PARAMS + CP_CHORUS) + MODDELAY_P_DEPTH},
    {"chorus", "phase_offset", L, 64, nullptr, (PATCH_CHANNEL_PARAMS + CP_CHORUS) + MODDELAY_P_PHASE_OFFSET},
    {"compressor", "mode", C, 0, COMP_MODES, (PATCH_CHANNEL_PARAMS + CP_COMPRESSOR) + COMP_P_MODE},
    {"compressor", "stereo", C, 0, COMP_STEREO, (PATCH_CHANNEL_PARAMS + CP_COMPRESSOR) + COMP_P_STEREO},
    {"compressor", "auto_gain", W, 1, nullptr, (PATCH_CHANNEL_PARAMS + CP_COMPRESSOR) + COMP_P_AUTO_GAIN},
    {"compressor", "lookahead", L, 2, nullptr, (PATCH_CHANNEL_PARAMS + CP_COMPRESSOR) + COMP_P_LOOKAHEAD},
    {"compressor", "threshold", L, 90, nullptr, (PATCH_CHANNEL_PARAMS + CP_COMPRESSOR) + COMP_P_THRESHOLD},
    {"compressor", "ratio", L, 32, nullptr, (PATCH_CHANNEL_PARAMS + CP_COMPRESSOR) + COMP_P_RATIO},
    {"compressor", "attack", L, 20, nullptr, (PATCH_CHANNEL_PARAMS + CP_COMPRESSOR) + COMP_P_ATTACK},
    {"compressor", "release", L, 64, nullptr, (PATCH_CHANNEL_PARAMS + CP_COMPRESSOR) + COMP_P_RELEASE},
    {"compressor", "output_gain", L, 64, nullptr, (PATCH_CHANNEL_PARAMS + CP_COMPRESSOR) + COMP_P_OUTPUT_GAIN},
};

// Rows are in globals-byte order and the array is sized GLOBALS_BLOCK_SIZE. compile_globals writes
// each row's fallback to bytes[index] before reading the source. The reverb takes four consecutive
// bytes from GP_REVERB. The delay uses the same MODDELAY offsets as the chorus rows of
// PATCH_PARAMS. The compressor rows repeat the channel compressor's fields and fallbacks.
const ParamInfo GLOBAL_PARAMS[GLOBALS_BLOCK_SIZE] = {
    {"reverb", "time", L, 114, nullptr, GP_REVERB},
    {"reverb", "brightness", L, 99, nullptr, GP_REVERB + 1},
    {"reverb", "low_cut", L, 70, nullptr, GP_REVERB + 2},
    {"reverb", "input", L, 48, nullptr, GP_REVERB + 3},
    {"delay", "amount", L, 64, nullptr, GP_DELAY + MODDELAY_P_AMOUNT},
    {"delay", "feedback", L, 64, nullptr, GP_DELAY + MODDELAY_P_FEEDBACK},
    {"delay", "left", L, 62, nullptr, GP_DELAY + MODDELAY_P_LEFT_LENGTH},
    {"delay", "right", L, 66, nullptr, GP_DELAY + MODDELAY_P_RIGHT_LENGTH},
    {"delay", "rate", L, 0, nullptr, GP_DELAY + MODDELAY_P_RATE},
    {"delay", "depth", L, 0, nullptr, GP_DELAY + MODDELAY_P_DEPTH},
    {"delay", "phase_offset", L, 64, nullptr, GP_DELAY + MODDELAY_P_PHASE_OFFSET},
    {"cut", "low", L, 0, nullptr, GP_LOW_CUT},
    {"cut", "high", L, 127, nullptr, GP_HIGH_CUT},
    {"compressor", "mode", C, 0, COMP_MODES, GP_COMPRESSOR + COMP_P_MODE},
    {"compressor", "stereo", C, 0, COMP_STEREO, GP_COMPRESSOR + COMP_P_STEREO},
    {"compressor", "auto_gain", W, 1, nullptr, GP_COMPRESSOR + COMP_P_AUTO_GAIN},
    {"compressor", "lookahead", L, 2, nullptr, GP_COMPRESSOR + COMP_P_LOOKAHEAD},
    {"compressor", "threshold", L, 90, nullptr, GP_COMPRESSOR + COMP_P_THRESHOLD},
    {"compressor", "ratio", L, 32, nullptr, GP_COMPRESSOR + COMP_P_RATIO},
    {"compressor", "attack", L, 20, nullptr, GP_COMPRESSOR + COMP_P_ATTACK},
    {"compressor", "release", L, 64, nullptr, GP_COMPRESSOR + COMP_P_RELEASE},
    {"compressor", "output_gain", L, 64, nullptr, GP_COMPRESSOR + COMP_P_OUTPUT_GAIN},
};
// clang-format on

namespace {

// Compares case-insensitively over the whole length of both names. The loop stops at the end of
// either one, and the result is true only when both end together. For example "trisaw" matches
// "TriSaw", but "Tri" does not, since b[3] is not zero. The unsigned char casts keep std::tolower
// defined for bytes above 127.
bool same_name(const std::string &a, const char *b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && b[i] == 0;
}

} // namespace

// A linear scan with exact, case-sensitive comparison, unlike choice names. A top-level field is
// found with group "". The table passed in decides which "compressor.mode" is meant, since both
// tables hold one.
int param_find(const ParamInfo *table, int n, const std::string &group, const std::string &field) {
    for (int i = 0; i < n; ++i)
        if (group == table[i].group && field == table[i].field) return i;
    return -1;
}

// An empty group string gives the bare field, so "volume" rather than ".volume".
std::string param_path(const ParamInfo &p) {
    return p.group[0] ? std::string(p.group) + "." + p.field : std::string(p.field);
}

// Returns int so that -1 cannot collide with any byte 0..255. When two rows match, the first wins.
int param_choice_value(const ParamChoice *choices, const std::string &name) {
    for (const ParamChoice *c = choices; c->name; ++c)
        if (same_name(name, c->name)) return c->value;
    return -1;
}

// Reverse lookup by byte, returning the first row with that value. A byte no row names, such as 8
// in OSC_MODES, gives null.
const char *param_choice_name(const ParamChoice *choices, int value) {
    for (const ParamChoice *c = choices; c->name; ++c)
        if (c->value == value) return c->name;
    return nullptr;
}

// Compares pointers, not contents. Only these exact arrays get a noun; any other table falls
// through to "value".
const char *param_choice_noun(const ParamChoice *choices) {
    if (choices == OSC_MODES) return "oscillator mode";
    if (choices == FILTER_MODES) return "filter mode";
    if (choices == ROUTINGS) return "filter routing";
    if (choices == DIST_MODES) return "distortion mode";
    if (choices == LFO_WAVES) return "LFO wave";
    if (choices == POLARITIES) return "LFO polarity";
    if (choices == KEY_SYNCS) return "key sync";
    if (choices == FX_ORDERS) return "effect order";
    if (choices == COMP_MODES) return "compressor mode";
    if (choices == COMP_STEREO) return "compressor stereo mode";
    if (choices == MOD_SOURCES) return "modulation source";
    return "value";
}

// Joins the names in table order: ROUTINGS gives "Single, Serial, Parallel". A table holding only
// its end row gives an empty string.
std::string param_choice_list(const ParamChoice *choices) {
    std::string s;
    for (const ParamChoice *c = choices; c->name; ++c) {
        if (!s.empty()) s += ", ";
        s += c->name;
    }
    return s;
}

// "none" is tested before any split, so it never reaches param_find. The name is split at its
// first dot; a name without a dot is a top-level field. "osc1.volume" gives group "osc1" and field
// "volume", and returns VP_OSC1 + OSC_P_VOLUME. "env1.amplify.x" looks for field "amplify.x" and
// returns -1. Only PATCH_PARAMS is searched, so globals bytes have no names as destinations.
int mod_destination_value(const std::string &name) {
    if (name == "none") return MOD_DEST_NONE;
    const std::size_t dot = name.find('.');
    const std::string group = dot == std::string::npos ? "" : name.substr(0, dot);
    const std::string field = dot == std::string::npos ? name : name.substr(dot + 1);
    const int i = param_find(PATCH_PARAMS, SONG_PATCH_PARAMS, group, field);
    return i < 0 ? -1 : PATCH_PARAMS[i].index;
}
