// Patches, globals and speech texts of a song source.
#include "song/song_source.h"
#include "synth/speech_tables.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

// A linear scan with exact comparison. compile_patches relies on its -1 to spot a name already
// defined before adding it.
int PatchSet::find(const std::string &name) const {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<int>(i);
    return -1;
}

// Builds one image of all named patch bytes, placing each row's fallback at its index. It then
// copies the voice part from PATCH_VOICE_PARAMS and the channel part from PATCH_CHANNEL_PARAMS
// into the patch. Polyphony has no table row, so it is set on its own.
SongPatch song_default_patch() {
    SongPatch p;
    std::uint8_t bytes[SONG_PATCH_PARAMS];
    for (const ParamInfo &info : PATCH_PARAMS) bytes[info.index] = info.fallback;
    std::memcpy(p.voice, bytes + PATCH_VOICE_PARAMS, VOICE_PARAM_COUNT);
    std::memcpy(p.channel, bytes + PATCH_CHANNEL_PARAMS, CHANNEL_PARAM_COUNT);
    p.polyphony = SONG_DEFAULT_POLYPHONY;
    return p;
}

namespace {

// A string of digits only is taken as the raw byte; anything else is looked up by name. The length
// test comes first, so "0255" is refused although its value is 255. With at most three digits,
// strtol cannot overflow. An empty string is not numeric, and its name lookup fails.
bool read_source(SourceContext &cx, const YAML::Node &n, const std::string &s, std::uint8_t *out) {
    bool numeric = !s.empty();
    for (char c : s) numeric = numeric && std::isdigit(static_cast<unsigned char>(c));
    if (numeric) {
        const long v = std::strtol(s.c_str(), nullptr, 10);
        if (s.size() > 3 || v > 255) {
            cx.error(n, "modulation source " + s + " is outside (0 to 255)");
            return false;
        }
        *out = static_cast<std::uint8_t>(v);
        return true;
    }
    const int v = param_choice_value(MOD_SOURCES, s);
    if (v < 0) {
        cx.error(n, "unknown modulation source '" + s + "' (" + param_choice_list(MOD_SOURCES) + ")");
        return false;
    }
    *out = static_cast<std::uint8_t>(v);
    return true;
}

// Works like read_source, but names go through mod_destination_value, so "none" gives
// MOD_DEST_NONE and "volume" a channel byte.
bool read_destination(SourceContext &cx, const YAML::Node &n, const std::string &s, std::uint8_t *out) {
    bool numeric = !s.empty();
    for (char c : s) numeric = numeric && std::isdigit(static_cast<unsigned char>(c));
    if (numeric) {
        const long v = std::strtol(s.c_str(), nullptr, 10);
        if (s.size() > 3 || v > 255) {
            cx.error(n, "modulation destination " + s + " is outside (0 to 255)");
            return false;
        }
        *out = static_cast<std::uint8_t>(v);
        return true;
    }
    const int v = mod_destination_value(s);
    if (v < 0) {
        cx.error(n,
                 "unknown modulation destination '" + s +
                     "' (a patch parameter such as osc1.transpose, filter1.cutoff, env1.amplify or volume)");
        return false;
    }
    *out = static_cast<std::uint8_t>(v);
    return true;
}

// strtol reports no error of its own. Leftover characters ("12x") are caught by comparing end with
// the string's end. The empty case needs its own test, because for "" end already equals that end.
// The byte stored is the amount plus 64: -64 gives 0, 63 gives 127, and 191, the largest allowed,
// gives 255 with a warning.
bool read_amount(SourceContext &cx, const YAML::Node &n, const std::string &s, std::uint8_t *out) {
    char *end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (s.empty() || end != s.c_str() + s.size() || v < -64 || v > 191) {
        cx.error(n, "expected a modulation amount -64 to 63 (64ths of the source), not '" + s + "'");
        return false;
    }
    if (v > 63) cx.warning(n, "modulation amount " + s + " lies above 63, the top of its scale");
    *out = static_cast<std::uint8_t>(v + 64);
    return true;
}

// "velocity -> env1.amplify 63" or {from: velocity, to: env1.amplify, amount: 63}.
void read_mod(SourceContext &cx, const YAML::Node &n, std::vector<SongModEntry> *mods) {
    // Zero-initialised; the entry is pushed only when source, destination and amount have all been
    // read.
    SongModEntry e{};
    if (n.IsMap()) {
        const YAML::Node from = n["from"], to = n["to"], amount = n["amount"];
        // Unknown keys are reported, but reading continues, so one stray key does not hide errors
        // in the known fields.
        for (const auto &kv : n) {
            const std::string k = kv.first.Scalar();
            if (k != "from" && k != "to" && k != "amount")
                cx.error(kv.first, "unknown field '" + k + "' of a modulation entry (from, to, amount)");
        }
        if (!from || !to || !amount) {
            cx.error(n, "a modulation entry needs from, to and amount");
            return;
        }
        std::string f, t, a;
        if (!read_text(cx, from, "a modulation source", &f) || !read_text(cx, to, "a destination", &t) ||
            !read_text(cx, amount, "an amount", &a))
            return;
        // Each reader reports its own error. Because of short-circuiting, a bad source stops the
        // destination and amount from being checked.
        if (read_source(cx, from, f, &e.source) && read_destination(cx, to, t, &e.destination) &&
            read_amount(cx, amount, a, &e.amount))
            mods->push_back(e);
        return;
    }
    std::string s;
    if (!read_text(cx, n, "a modulation entry such as \"velocity -> env1.amplify 63\"", &s)) return;
    // Splits at the first "->". Without one, both parts stay empty and the check below reports the
    // form.
    const std::size_t arrow = s.find("->");
    std::string f = arrow == std::string::npos ? "" : s.substr(0, arrow);
    std::string rest = arrow == std::string::npos ? "" : s.substr(arrow + 2);
    auto trim = [](std::string t) {
        while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
        std::size_t i = 0;
        while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
        return t.substr(i);
    };
    f = trim(f);
    rest = trim(rest);
    // The last space or tab separates the destination from the amount. "velocity -> env1.amplify
    // 63" gives source "velocity", destination "env1.amplify" and amount "63", stored as byte 127.
    const std::size_t space = rest.find_last_of(" \t");
    // Catches a missing arrow, an empty source, or a missing amount, as in "velocity ->
    // env1.amplify", where rest holds no space.
    if (arrow == std::string::npos || f.empty() || space == std::string::npos) {
        cx.error(n, "expected a modulation entry such as \"velocity -> env1.amplify 63\" (source -> "
                    "destination amount)");
        return;
    }
    const std::string t = trim(rest.substr(0, space)), a = trim(rest.substr(space + 1));
    if (read_source(cx, n, f, &e.source) && read_destination(cx, n, t, &e.destination) &&
        read_amount(cx, n, a, &e.amount))
        mods->push_back(e);
}

} // namespace

// An absent or null node leaves the patch as it is, keeping the defaults or the copied base. The
// two parts are joined into one image so that read_param_section can write each row by its index;
// the image is then split back. polyphony and mods are added to the skip list because they are
// read below rather than by the table.
void compile_patch_fields(SourceContext &cx, const YAML::Node &node, SongPatch *patch,
                          const std::vector<std::string> &skip) {
    if (!node || node.IsNull()) return;
    if (!node.IsMap()) {
        cx.error(node, "expected the fields of a patch as a map (name: value)");
        return;
    }
    std::uint8_t bytes[SONG_PATCH_PARAMS];
    std::memcpy(bytes + PATCH_VOICE_PARAMS, patch->voice, VOICE_PARAM_COUNT);
    std::memcpy(bytes + PATCH_CHANNEL_PARAMS, patch->channel, CHANNEL_PARAM_COUNT);
    std::vector<std::string> own = skip;
    own.push_back("polyphony");
    own.push_back("mods");
    read_param_section(cx, node, PATCH_PARAMS, SONG_PATCH_PARAMS, bytes, "patch", own);
    std::memcpy(patch->voice, bytes + PATCH_VOICE_PARAMS, VOICE_PARAM_COUNT);
    std::memcpy(patch->channel, bytes + PATCH_CHANNEL_PARAMS, CHANNEL_PARAM_COUNT);
    if (const YAML::Node poly = node["polyphony"]) {
        std::int64_t v = 0;
        // Any value 0..255 is stored; 0 and values above 64 only draw warnings.
        if (read_int(cx, poly, 0, 255, "polyphony", &v)) {
            patch->polyphony = static_cast<std::uint8_t>(v);
            if (v == 0) cx.warning(poly, "a patch with polyphony 0 plays no notes");
            if (v > 64) cx.warning(poly, "polyphony above 64: the synthesizer has 64 voices");
        }
    }
    // Naming mods replaces the list copied from a base entirely, and "mods:" left null empties it.
    // The 255-entry limit is checked only after every entry has been read.
    if (const YAML::Node mods = node["mods"]) {
        patch->mods.clear();
        if (mods.IsNull()) return;
        if (!mods.IsSequence()) {
            cx.error(mods, "expected a list of modulation entries");
            return;
        }
        for (const YAML::Node &m : mods) read_mod(cx, m, &patch->mods);
        if (patch->mods.size() > 255) cx.error(mods, "more than 255 modulation entries");
    }
}

// Works in two passes. The first pass collects every name, so a base: may name a patch defined
// later in the map. When a name appears twice, the first definition is kept and the later one is
// reported and left out.
void compile_patches(SourceContext &cx, const YAML::Node &section, PatchSet *set) {
    if (!section || section.IsNull()) return;
    if (!section.IsMap()) {
        cx.error(section, "expected patches as a map of names to their fields");
        return;
    }
    std::vector<YAML::Node> nodes, keys;
    for (const auto &kv : section) {
        const std::string name = kv.first.Scalar();
        if (set->find(name) >= 0) {
            cx.error(kv.first, "patch '" + name + "' is defined twice");
            continue;
        }
        set->names.push_back(name);
        nodes.push_back(kv.second);
        keys.push_back(kv.first);
    }
    // Every patch starts from the defaults; resolve overwrites a patch with its base's copy when
    // it has one.
    set->patches.assign(set->names.size(), song_default_patch());
    std::vector<int> state(set->names.size(), 0); // 0 not yet, 1 in progress, 2 done
    // A generic lambda that passes itself so it can recurse. A base is resolved first and copied
    // whole; then the patch's own fields are applied, so they override the base. Meeting a patch
    // still marked in progress means a cycle. For example, if a names b and b names a, resolving a
    // reaches b, which reaches a again and reports it. b then copies a's bytes, which at that
    // point are still the defaults.
    auto resolve = [&](auto &self, std::size_t i) -> void {
        if (state[i] == 2) return;
        if (state[i] == 1) {
            cx.error(keys[i], "patch '" + set->names[i] + "' is its own base (through 'base:')");
            return;
        }
        state[i] = 1;
        const YAML::Node &node = nodes[i];
        // Only a map can name a base. Any other node goes straight to compile_patch_fields, which
        // reports it.
        if (node.IsMap() && node["base"]) {
            std::string base;
            if (read_text(cx, node["base"], "the name of a patch", &base)) {
                const int j = set->find(base);
                if (j < 0) {
                    cx.error(node["base"], "unknown base patch '" + base + "'");
                } else {
                    self(self, static_cast<std::size_t>(j));
                    set->patches[i] = set->patches[static_cast<std::size_t>(j)];
                }
            }
        }
        // "base" is skipped so that read_param_section does not report it as an unknown parameter.
        compile_patch_fields(cx, node, &set->patches[i], {"base"});
        state[i] = 2;
    };
    // Runs in definition order; a patch already resolved as someone's base returns at once.
    for (std::size_t i = 0; i < nodes.size(); ++i) resolve(resolve, i);
}

// Starts every named byte at its row's fallback, so an absent section still yields a full
// GLOBALS_BLOCK_SIZE block.
void compile_globals(SourceContext &cx, const YAML::Node &section, std::vector<std::uint8_t> *block) {
    std::uint8_t bytes[GLOBALS_BLOCK_SIZE];
    for (const ParamInfo &info : GLOBAL_PARAMS) bytes[info.index] = info.fallback;
    block->clear();
    if (section && !section.IsNull())
        read_param_section(cx, section, GLOBAL_PARAMS, GLOBALS_BLOCK_SIZE, bytes, "globals", {"extra"});
    block->assign(bytes, bytes + GLOBALS_BLOCK_SIZE);
    // Extra bytes are appended after the named bytes. A value that fails to read is reported and
    // not pushed, so the bytes after it move up by one. The 16384 limit counts the named bytes
    // too.
    if (section && section.IsMap() && section["extra"]) {
        const YAML::Node extra = section["extra"];
        // Returns with the block holding only the named bytes.
        if (!extra.IsSequence()) {
            cx.error(extra, "expected a list of bytes (0 to 255) kept after the 22 globals");
            return;
        }
        for (const YAML::Node &b : extra) {
            std::int64_t v = 0;
            if (read_int(cx, b, 0, 255, "byte", &v)) block->push_back(static_cast<std::uint8_t>(v));
        }
        if (block->size() > 16384) cx.error(extra, "the globals block holds at most 16384 bytes");
    }
}

namespace {

// UTF-8 text to 8-bit characters (code points up to 255); false at the first other character.
bool to_bytes(const std::string &s, std::string *out) {
    // ASCII bytes pass through unchanged. A lead byte 0xC2 or 0xC3 starts a two-byte sequence for
    // U+0080..U+00FF: its low two bits become the top two bits, joined to the low six bits of the
    // next byte. "é" (C3 A9) gives (3 << 6) | 0x29 = 0xE9. Any other lead byte, or either lead
    // byte as the last byte, fails.
    out->clear();
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out->push_back(static_cast<char>(c));
            ++i;
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < s.size()) {
            out->push_back(
                static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F)));
            i += 2;
        } else {
            return false;
        }
    }
    return true;
}

// Offset of the first character that the speech voice would read as a pause although it is no space,
// or npos.
std::size_t first_unknown_phoneme(const std::string &t) {
    // '!', '_' and spaces are skipped. Digits before a name are skipped too, and then the entries
    // before PAUSE_NAME_ENTRY are tried in table order. The first whose whole name is a prefix of
    // the text at that point is taken. Letters are matched without regard to case by setting bit
    // 0x20 on both sides.
    std::size_t i = 0;
    while (i < t.size()) {
        const char c = t[i];
        if (c == '!' || c == '_' || c == ' ') {
            ++i;
            continue;
        }
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
        // A run of digits at the very end has no name after it, so the offset of its last digit is
        // returned.
        if (i == t.size()) return i - 1;
        bool found = false;
        for (int e = 0; e < PAUSE_NAME_ENTRY && !found; ++e) {
            const char *name = PhonemeNames[e].name;
            std::size_t k = 0;
            while (name[k] && i + k < t.size() && ((t[i + k] | 0x20) == (name[k] | 0x20))) ++k;
            if (name[k] == 0) {
                i += k;
                found = true;
            }
        }
        // No entry matched at i, so i is the offset of the character reported.
        if (!found) return i;
    }
    return std::string::npos;
}

} // namespace

// Converts each text to 8-bit characters, then checks it. Only texts that convert without a zero
// byte are added to names and texts. Unknown phoneme characters draw a report at their offset
// within the converted text, but the text is still kept.
void compile_speech(SourceContext &cx, const YAML::Node &section, std::vector<std::string> *names,
                    std::vector<std::string> *texts) {
    if (!section || section.IsNull()) return;
    if (!section.IsMap()) {
        cx.error(section, "expected speech texts as a map of names to phoneme texts");
        return;
    }
    // Counts the bytes the texts take: 4 to start, plus, for each accepted text, 4 bytes, its
    // characters and one more byte. Two texts of 2 characters each give 4 + 7 + 7 = 18; 8191 is
    // the largest total allowed.
    std::size_t size = 4;
    for (const auto &kv : section) {
        const std::string name = kv.first.Scalar();
        std::string raw, text;
        if (!read_text(cx, kv.second, "a phoneme text", &raw)) continue;
        // Checks against every name already in the list, including any the caller passed in.
        for (const std::string &n : *names)
            if (n == name) cx.error(kv.first, "speech text '" + name + "' is defined twice");
        if (!to_bytes(raw, &text) || text.find('\0') != std::string::npos) {
            cx.error(kv.second,
                     "a speech text holds 8-bit characters only (no zero byte; write others as \\xNN)");
            continue;
        }
        const std::size_t bad = first_unknown_phoneme(text);
        if (bad != std::string::npos)
            cx.report(kv.second, bad,
                      "'" + std::string(1, text[bad]) + "' is no phoneme name; it is spoken as a pause",
                      true);
        names->push_back(name);
        texts->push_back(text);
        size += 4 + text.size() + 1;
    }
    // The count limit is checked only after every text has been read.
    if (texts->size() > 256) cx.error(section, "more than 256 speech texts");
    if (size >= 8192)
        cx.error(section, "the speech texts take " + std::to_string(size) + " bytes; at most 8191 fit");
}
