// Parameter names of song sources, with the bytes unset parameters take.
#include "song/song_params.h"

#include <cctype>

namespace {

const ParamChoice OSC_MODES[] = {{"TriSaw", 1}, {"Pulse", 2}, {"Sine", 3}, {"Noise", 4}, {"FmSine", 5},
                                 {"AuxA", 6},   {"AuxB", 7},  {"Off", 0},  {nullptr, 0}};
const ParamChoice FILTER_MODES[] = {{"Off", 0},       {"Low", 1},        {"Band", 2},
                                    {"High", 3},      {"Notch", 4},      {"All", 5},
                                    {"LadderLow", 6}, {"LadderHigh", 7}, {nullptr, 0}};
const ParamChoice ROUTINGS[] = {{"Single", 0}, {"Serial", 1}, {"Parallel", 2}, {nullptr, 0}};
const ParamChoice DIST_MODES[] = {{"Off", 0},       {"Overdrive", 1}, {"Clip", 2},       {"BitCrusher", 3},
                                  {"Decimator", 4}, {"Low", 5},       {"Band", 6},       {"High", 7},
                                  {"Notch", 8},     {"All", 9},       {"LadderLow", 10}, {"LadderHigh", 11},
                                  {nullptr, 0}};
const ParamChoice LFO_WAVES[] = {{"Saw", 0},  {"Triangle", 1},   {"Pulse", 2},
                                 {"Sine", 3}, {"SampleHold", 4}, {nullptr, 0}};
const ParamChoice POLARITIES[] = {{"Positive", 0}, {"Negative", 1}, {"Bipolar", 2}, {nullptr, 0}};
const ParamChoice KEY_SYNCS[] = {{"Free", 0}, {"Phase", 1}, {"Restart", 2}, {nullptr, 0}};
const ParamChoice FX_ORDERS[] = {{"DistortionFirst", 0}, {"ChorusFirst", 1}, {nullptr, 0}};
const ParamChoice COMP_MODES[] = {{"Off", 0}, {"Peak", 1}, {"RMS", 2}, {nullptr, 0}};
const ParamChoice COMP_STEREO[] = {{"Linked", 0}, {"Separate", 1}, {nullptr, 0}};

constexpr ParamKind L = ParamKind::Level;
constexpr ParamKind S = ParamKind::Signed;
constexpr ParamKind C = ParamKind::Choice;
constexpr ParamKind W = ParamKind::Switch;

} // namespace

const ParamChoice MOD_SOURCES[] = {{"velocity", 0}, {"cc1", 1},   {"cc2", 2},   {"cc3", 3},  {"cc4", 4},
                                   {"cc5", 5},      {"cc6", 6},   {"cc7", 7},   {"env1", 8}, {"env2", 9},
                                   {"lfo1", 10},    {"lfo2", 11}, {"note", 12}, {nullptr, 0}};

#define QM_OSC(n, mode, volume)                                                                              \
    {n, "mode", C, mode, OSC_MODES}, {n, "ring", W, 0, nullptr}, {n, "transpose", S, 64, nullptr},           \
        {n, "detune", S, 64, nullptr}, {n, "colour", L, 64, nullptr}, {                                      \
        n, "volume", L, volume, nullptr                                                                      \
    }
#define QM_FILTER(n)                                                                                         \
    {n, "mode", C, 0, FILTER_MODES}, {n, "cutoff", L, 127, nullptr}, {                                       \
        n, "resonance", L, 0, nullptr                                                                        \
    }
#define QM_ENV(n)                                                                                            \
    {n, "attack", L, 0, nullptr}, {n, "decay", L, 64, nullptr}, {n, "sustain", L, 100, nullptr},             \
        {n, "sustain_time", L, 64, nullptr}, {n, "release", L, 48, nullptr}, {                               \
        n, "amplify", L, 127, nullptr                                                                        \
    }
#define QM_LFO(n)                                                                                            \
    {n, "wave", C, 3, LFO_WAVES}, {n, "key_sync", W, 0, nullptr}, {n, "env_mode", W, 0, nullptr},            \
        {n, "rate", L, 64, nullptr}, {n, "phase", L, 0, nullptr}, {n, "polarity", C, 0, POLARITIES}, {       \
        n, "amplify", L, 127, nullptr                                                                        \
    }
#define QM_DIST(n)                                                                                           \
    {n, "mode", C, 0, DIST_MODES}, {n, "gain", L, 32, nullptr}, {n, "param1", L, 64, nullptr}, {             \
        n, "param2", L, 64, nullptr                                                                          \
    }
#define QM_MODDELAY(n, left, right)                                                                          \
    {n, "amount", L, 64, nullptr}, {n, "feedback", L, 64, nullptr}, {n, "left", L, left, nullptr},           \
        {n, "right", L, right, nullptr}, {n, "rate", L, 0, nullptr}, {n, "depth", L, 0, nullptr}, {          \
        n, "phase_offset", L, 64, nullptr                                                                    \
    }
#define QM_COMP(n, mode)                                                                                     \
    {n, "mode", C, mode, COMP_MODES}, {n, "stereo", C, 0, COMP_STEREO}, {n, "auto_gain", W, 1, nullptr},     \
        {n, "lookahead", L, 2, nullptr}, {n, "threshold", L, 90, nullptr}, {n, "ratio", L, 32, nullptr},     \
        {n, "attack", L, 20, nullptr}, {n, "release", L, 64, nullptr}, {                                     \
        n, "output_gain", L, 64, nullptr                                                                     \
    }

const ParamInfo PATCH_PARAMS[SONG_PATCH_PARAMS] = {
    // voice parameters 0..58
    {"", "pan", L, 64, nullptr},
    {"", "transpose", S, 64, nullptr},
    QM_OSC("osc1", 1, 100),
    QM_OSC("osc2", 0, 100),
    QM_OSC("osc3", 0, 100),
    QM_FILTER("filter1"),
    QM_FILTER("filter2"),
    {"", "routing", C, 0, ROUTINGS},
    {"", "balance", L, 64, nullptr},
    QM_DIST("distortion"),
    QM_ENV("env1"),
    QM_ENV("env2"),
    QM_LFO("lfo1"),
    QM_LFO("lfo2"),
    {"", "key_sync", C, 1, KEY_SYNCS},
    // channel parameters 0..28
    {"", "volume", L, 100, nullptr},
    {"", "aux_a_receive", L, 0, nullptr},
    {"", "aux_b_receive", L, 0, nullptr},
    {"", "aux_a_send", L, 0, nullptr},
    {"", "aux_b_send", L, 0, nullptr},
    {"", "reverb_send", L, 0, nullptr},
    {"", "delay_send", L, 0, nullptr},
    {"", "fx_order", C, 0, FX_ORDERS},
    {"", "bass_boost", L, 0, nullptr},
    QM_DIST("channel_distortion"),
    QM_MODDELAY("chorus", 64, 64),
    QM_COMP("compressor", 0),
};

const ParamInfo GLOBAL_PARAMS[SONG_GLOBALS] = {
    {"reverb", "time", L, 114, nullptr},   {"reverb", "brightness", L, 99, nullptr},
    {"reverb", "low_cut", L, 70, nullptr}, {"reverb", "input", L, 48, nullptr},
    QM_MODDELAY("delay", 62, 66),          {"cut", "low", L, 0, nullptr},
    {"cut", "high", L, 127, nullptr},      QM_COMP("compressor", 0),
};

#undef QM_OSC
#undef QM_FILTER
#undef QM_ENV
#undef QM_LFO
#undef QM_DIST
#undef QM_MODDELAY
#undef QM_COMP

namespace {

bool same_name(const std::string &a, const char *b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && b[i] == 0;
}

} // namespace

int param_find(const ParamInfo *table, int n, const std::string &group, const std::string &field) {
    for (int i = 0; i < n; ++i)
        if (group == table[i].group && field == table[i].field) return i;
    return -1;
}

std::string param_path(const ParamInfo &p) {
    return p.group[0] ? std::string(p.group) + "." + p.field : std::string(p.field);
}

int param_choice_value(const ParamChoice *choices, const std::string &name) {
    for (const ParamChoice *c = choices; c->name; ++c)
        if (same_name(name, c->name)) return c->value;
    return -1;
}

const char *param_choice_name(const ParamChoice *choices, int value) {
    for (const ParamChoice *c = choices; c->name; ++c)
        if (c->value == value) return c->name;
    return nullptr;
}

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

std::string param_choice_list(const ParamChoice *choices) {
    std::string s;
    for (const ParamChoice *c = choices; c->name; ++c) {
        if (!s.empty()) s += ", ";
        s += c->name;
    }
    return s;
}

int mod_destination_value(const std::string &name) {
    if (name == "none") return SONG_PATCH_PARAMS;
    const std::size_t dot = name.find('.');
    const std::string group = dot == std::string::npos ? "" : name.substr(0, dot);
    const std::string field = dot == std::string::npos ? name : name.substr(dot + 1);
    return param_find(PATCH_PARAMS, SONG_PATCH_PARAMS, group, field);
}
