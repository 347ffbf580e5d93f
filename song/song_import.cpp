// MIDI file importer: the file's events (song_midi_file) translated into the streams of a song
// description, with default or given patches, and the source written through the decompiler.
#include "song/song_import.h"

#include "player/song_image.h"
#include "player/song_writer.h"
#include "song/song_arrange.h"
#include "song/song_dump.h"
#include "song/song_midi_file.h"
#include "song/song_source.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <string>

namespace {

constexpr int DRUM_CHANNEL = 9; // MIDI channel 10
// This limit is only counted against: a note-on that finds this many notes sounding across all
// channels is reported in the summary, not dropped.
constexpr int VOICE_COUNT = 64;
constexpr int PROGRAMS_MAX = 128; // program changes reach programs 0..127

// The default patches: one per General MIDI program family (programs 8k to 8k+7), then the drum kit.
// Every one follows controller 7 (MIDI volume) and the velocity.
struct Family {
    const char *name;
    const char *fields; // YAML map entries; env1 always given, for its amplify
    const char *mods;   // extra modulation entries, "" for none
};
// Indexed by family number: General MIDI program / 8 for entries 0 to 15, then DRUM_FAMILY for the
// kit. family_patch splices the fields into a YAML flow map and the mods into a list, so each
// non-empty mods string starts with a comma.
const Family FAMILIES[] = {
    {"piano",
     "osc1: {mode: TriSaw, colour: 40}, osc2: {mode: Pulse, colour: 50, volume: 40, detune: 4}, "
     "filter1: {mode: Low, cutoff: 90}, env1: {decay: 50, sustain: 30, release: 40, amplify: 50}",
     ""},
    {"chromatic",
     "osc1: {mode: Sine}, osc2: {mode: Sine, transpose: 12, volume: 50}, "
     "env1: {decay: 45, sustain: 0, release: 45, amplify: 50}, reverb_send: 40",
     ""},
    {"organ",
     "osc1: {mode: Sine}, osc2: {mode: Sine, transpose: 12, volume: 60}, "
     "osc3: {mode: Sine, transpose: 19, volume: 40}, env1: {attack: 2, sustain: 110, release: 20, "
     "amplify: 45}",
     ""},
    {"guitar",
     "osc1: {mode: Pulse, colour: 30}, filter1: {mode: Low, cutoff: 80}, "
     "env1: {decay: 45, sustain: 20, release: 30, amplify: 50}",
     ""},
    {"bass",
     "osc1: {mode: Pulse, colour: 40}, filter1: {mode: LadderLow, cutoff: 55, resonance: 30}, "
     "env1: {decay: 50, sustain: 70, release: 20, amplify: 55}",
     ""},
    {"strings",
     "osc1: {mode: TriSaw, colour: 10}, osc2: {mode: TriSaw, colour: 10, detune: 10}, "
     "filter1: {mode: Low, cutoff: 85}, env1: {attack: 50, release: 60, amplify: 40}, reverb_send: 60",
     ""},
    {"ensemble",
     "osc1: {mode: TriSaw, colour: 20}, osc2: {mode: TriSaw, colour: 20, detune: -10}, "
     "filter1: {mode: Low, cutoff: 80}, env1: {attack: 40, release: 60, amplify: 40}, reverb_send: 70",
     ""},
    {"brass",
     "osc1: {mode: TriSaw, colour: 5}, filter1: {mode: Low, cutoff: 75, resonance: 20}, "
     "env1: {attack: 20, sustain: 90, release: 30, amplify: 45}",
     ""},
    {"reed",
     "osc1: {mode: Pulse, colour: 50}, filter1: {mode: Band, cutoff: 80}, "
     "env1: {attack: 15, release: 30, amplify: 50}",
     ""},
    {"pipe",
     "osc1: {mode: Sine}, osc2: {mode: Noise, volume: 10}, env1: {attack: 25, release: 30, amplify: 50}", ""},
    {"lead",
     "osc1: {mode: Pulse, colour: 40}, osc2: {mode: TriSaw, detune: 8}, "
     "filter1: {mode: LadderLow, cutoff: 90, resonance: 40}, env1: {release: 30, amplify: 40}, "
     "delay_send: 30",
     ""},
    {"pad",
     "osc1: {mode: TriSaw, colour: 20}, osc2: {mode: TriSaw, detune: 12}, filter1: {mode: Low, cutoff: 70}, "
     "env1: {attack: 70, release: 80, amplify: 40}, reverb_send: 90",
     ""},
    {"synth_fx",
     "osc1: {mode: TriSaw, colour: 100}, filter1: {mode: Low, cutoff: 60, resonance: 60}, "
     "env1: {attack: 30, release: 60, amplify: 40}, reverb_send: 60",
     ", lfo1 -> filter1.cutoff 30"},
    {"ethnic", "osc1: {mode: Pulse, colour: 20}, env1: {decay: 40, sustain: 10, release: 30, amplify: 50}",
     ""},
    {"percussive",
     "osc1: {mode: Sine}, osc2: {mode: Noise, volume: 30}, "
     "env1: {decay: 35, sustain: 0, release: 25, amplify: 55}",
     ""},
    {"sound_fx",
     "osc1: {mode: Noise}, filter1: {mode: Band, cutoff: 70}, env1: {attack: 20, release: 40, amplify: 45}",
     ""},
    // A sine for the low drums and noise that grows with the key for snares, hats and cymbals.
    {"drums",
     "osc1: {mode: Sine, volume: 110}, osc2: {mode: Noise, volume: 40}, "
     "env1: {decay: 35, sustain: 0, release: 25, amplify: 60}, reverb_send: 20",
     ", note -> osc2.volume 40, note -> osc1.volume -30"},
};
// Index of the drums entry, the seventeenth in FAMILIES; family_patch in Importer has one slot per
// entry.
constexpr int DRUM_FAMILY = 16;

// Checks whether a patch name can be written into the source as it is: 1 to 64 characters, a
// letter or underscore first, then letters, digits, underscores or hyphens. bass_2 passes; 2bass
// and "my patch" do not and become programN.
bool plain_name(const std::string &s) {
    if (s.empty() || s.size() > 64 || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_'))
        return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
    return true;
}

// Names for the summary's list of controllers left out. Controllers 0 and 32 share a name, so both
// are counted under one entry; others get nullptr and are listed by number.
const char *controller_name(int cc) {
    switch (cc) {
    case 0:
    case 32:
        return "bank select";
    case 10:
        return "pan";
    case 11:
        return "expression";
    case 91:
        return "reverb";
    case 93:
        return "chorus";
    default:
        return nullptr;
    }
}

// Collects one MIDI file's events into `song` while keeping note, pedal and voice state.
// channel_message and meta take events in file order; then finish closes open notes and gives each
// playing channel its first patch.
struct Importer {
    SongDescription song;
    std::vector<std::string> names;
    // mapped and family_patch must be set to -1 before use, since 0 would name patch 0;
    // song_import_midi does this after each reset.
    int mapped[16];         // patch of a channel given by the patches source, or -1
    int family_patch[17];   // patch of a default family once used, or -1
    // A count, not a flag: a key struck twice before any release needs two releases.
    int held[16][128] = {}; // note-ons not yet released
    bool sustain[16] = {};  // the sustain pedal (controller 64) is down
    // Notes whose note-off came while the pedal was down. They end when the pedal comes up or the
    // key is struck again.
    std::vector<std::uint8_t> deferred[16];
    // sounding counts held notes over all channels; most_sounding is its peak, and over_voices
    // counts the note-ons that found VOICE_COUNT already sounding.
    int sounding = 0, most_sounding = 0, over_voices = 0;
    int notes = 0, stray_ends = 0;
    int pressure = 0, sysex = 0, other = 0, tempo_clamped = 0;
    std::map<std::string, int> controllers; // left out, by name
    // Tempo in microseconds per beat, the time signature and the 32nd-note count, as global_change
    // writes them. These hold until a meta event changes them; 500000 us is 120 beats per minute.
    std::uint32_t tempo = 500000;
    int numerator = 4, denominator = 4, clocks = 8;
    // The latest tick seen in any event. Notes still open are released there, and the song ends
    // there.
    std::int32_t last_tick = 0;

    // A note end is a note event with velocity 0. Releasing a key with no held note does nothing,
    // so a stray end adds no event.
    void release(int ch, std::int32_t tick, int note) {
        if (held[ch][note] == 0) return;
        --held[ch][note];
        --sounding;
        song.channels[ch].notes.push_back({tick, static_cast<std::uint8_t>(note), 0});
    }
    void note_off(int ch, std::int32_t tick, int note) {
        if (held[ch][note] == 0) return;
        // While the pedal is down the note keeps sounding: it stays held and only its number is
        // queued.
        if (sustain[ch]) {
            deferred[ch].push_back(static_cast<std::uint8_t>(note));
            return;
        }
        release(ch, tick, note);
    }
    void pedal_up(int ch, std::int32_t tick) {
        for (std::uint8_t n : deferred[ch]) release(ch, tick, n);
        deferred[ch].clear();
    }
    void note_on(int ch, std::int32_t tick, int note, int velocity) {
        // A key struck again while the pedal holds its last note: that note ends here.
        auto d = std::find(deferred[ch].begin(), deferred[ch].end(), note);
        if (d != deferred[ch].end()) {
            deferred[ch].erase(d);
            release(ch, tick, note);
        }
        // Counted before the increment: with 64 notes sounding, this one is the 65th and over the
        // voices.
        if (sounding >= VOICE_COUNT) ++over_voices;
        ++held[ch][note];
        ++sounding;
        ++notes;
        most_sounding = std::max(most_sounding, sounding);
        song.channels[ch].notes.push_back(
            {tick, static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(velocity)});
    }
    // One value per tick and stream: the sequencer takes them one per tick, so the last one counts.
    static void set_value(std::vector<SongValueEvent> *v, std::int32_t tick, int value) {
        // Only the last pushed event is compared, so this merges consecutive events at one tick:
        // cc7 set to 90 and then to 40 at tick 100 leaves {100, 40}.
        if (!v->empty() && v->back().tick == tick)
            v->back().value = static_cast<std::uint8_t>(value);
        else
            v->push_back({tick, static_cast<std::uint8_t>(value)});
    }
    void global_change(std::int32_t tick) {
        // Each change records the whole current state, so a tempo and a time signature at one tick
        // merge into a single event carrying both.
        const SongGlobalEvent e{tick, tempo, static_cast<std::uint8_t>(numerator),
                                static_cast<std::uint8_t>(denominator), static_cast<std::uint8_t>(clocks)};
        if (!song.globals.empty() && song.globals.back().tick == tick)
            song.globals.back() = e;
        else
            song.globals.push_back(e);
    }
    void meta(const unsigned char *b, int n, std::int32_t tick) {
        // b[0] is 0xFF, b[1] the type and b[2] the length, while n is how many bytes the event
        // holds; too-short events are skipped. Other meta types are ignored and not counted.
        if (n < 3) return;
        const int type = b[1];
        // The length is a variable-length quantity; tempo and time signature have one-byte lengths.
        if (type == 0x51 && b[2] == 3 && n >= 6) {
            // A big-endian 24-bit value: bytes 07 A1 20 give 500000 us per beat.
            std::uint32_t us = std::uint32_t{b[3]} << 16 | std::uint32_t{b[4]} << 8 | b[5];
            // Zero or overlong tempos are held within 1 to TEMPO_US_MAX and counted for the
            // summary.
            if (us < 1 || us > TEMPO_US_MAX) {
                ++tempo_clamped;
                us = std::clamp<std::uint32_t>(us, 1, TEMPO_US_MAX);
            }
            tempo = us;
            global_change(tick);
        } else if (type == 0x58 && b[2] == 4 && n >= 7) {
            numerator = b[3];
            // The denominator byte is a power of two, capped at 2 to the 7th: 3 gives 8, and 9
            // gives 128. b[5], the MIDI clocks per click, is not kept.
            denominator = 1 << std::min<int>(b[4], 7);
            clocks = b[6]; // 32nd notes per quarter note
            global_change(tick);
        }
    }
    // A patch of the patches source with the family's name takes the family's place. Otherwise the
    // family name is appended to names, and its default patch is built later in song_import_midi.
    // The index found is cached per family.
    int family_patch_index(int family) {
        if (family_patch[family] >= 0) return family_patch[family];
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == FAMILIES[family].name) return family_patch[family] = static_cast<int>(i);
        names.push_back(FAMILIES[family].name);
        return family_patch[family] = static_cast<int>(names.size() - 1);
    }
    void channel_message(const unsigned char *b, int n, std::int32_t tick) {
        // Data bytes are masked to 7 bits, and any the event lacks read as 0.
        const int status = b[0] & 0xF0, ch = b[0] & 0x0F;
        const int d1 = n > 1 ? b[1] & 0x7F : 0, d2 = n > 2 ? b[2] & 0x7F : 0;
        SongChannel &c = song.channels[ch];
        switch (status) {
        case 0x80:
            note_off(ch, tick, d1);
            break;
        case 0x90:
            // A note-on with velocity 0 is a note-off, as MIDI defines it.
            if (d2 == 0)
                note_off(ch, tick, d1);
            else
                note_on(ch, tick, d1, d2);
            break;
        case 0xA0:
        case 0xD0:
            ++pressure;
            break;
        case 0xB0:
            // Controllers 1 to 7 go to the channel's controller streams 0 to 6, which are written
            // as cc1 to cc7.
            if (d1 >= 1 && d1 <= 7) {
                set_value(&c.controllers[d1 - 1], tick, d2);
            } else if (d1 == 64) {
                // The pedal is down for values 64 and up; when it comes up, every deferred note is
                // released at this tick.
                sustain[ch] = d2 >= 64;
                if (!sustain[ch]) pedal_up(ch, tick);
            } else if (d1 == 120 || d1 == 123) {
                sustain[ch] = false;
                deferred[ch].clear();
                for (int note = 0; note < 128; ++note)
                    while (held[ch][note] > 0) release(ch, tick, note);
            } else {
                const char *name = controller_name(d1);
                // Every other controller is only counted for the summary, by name or as controller
                // N.
                ++controllers[name ? std::string(name) : "controller " + std::to_string(d1)];
            }
            break;
        case 0xC0:
            // Program changes are ignored on mapped channels and on the drum channel, which keep
            // the patch finish gives them. Elsewhere, program 33 becomes family 4 (bass), and the
            // value stored is the patch index, not the MIDI program.
            if (mapped[ch] < 0 && ch != DRUM_CHANNEL)
                set_value(&c.programs, tick, family_patch_index(d1 / 8));
            break;
        case 0xE0:
            // Pitch bend keeps its raw low and high 7-bit bytes; a second bend at the same tick
            // replaces the first.
            if (!c.pitch_bends.empty() && c.pitch_bends.back().tick == tick)
                c.pitch_bends.back() = {tick, static_cast<std::uint8_t>(d1), static_cast<std::uint8_t>(d2)};
            else
                c.pitch_bends.push_back({tick, static_cast<std::uint8_t>(d1), static_cast<std::uint8_t>(d2)});
            break;
        default:
            break;
        }
    }
    // Notes still held at the end are released there; every channel that plays starts with its patch.
    void finish() {
        for (int ch = 0; ch < 16; ++ch) {
            deferred[ch].clear();
            sustain[ch] = false;
            // Open notes, pedal-held ones included, end at the last tick and are counted as never
            // released.
            for (int note = 0; note < 128; ++note)
                while (held[ch][note] > 0) ++stray_ends, release(ch, last_tick, note);
            SongChannel &c = song.channels[ch];
            // A channel without notes loses its programs, controllers and bends too.
            if (c.notes.empty()) {
                c = SongChannel{}; // the image keeps no events for a channel without notes
                continue;
            }
            // A channel whose first program comes after tick 0 gets one at tick 0: its mapped
            // patch, the drum kit on the drum channel, or else piano.
            if (c.programs.empty() || c.programs.front().tick > 0) {
                const int first = mapped[ch] >= 0      ? mapped[ch]
                                  : ch == DRUM_CHANNEL ? family_patch_index(DRUM_FAMILY)
                                                       : family_patch_index(0);
                c.programs.insert(c.programs.begin(), {0, static_cast<std::uint8_t>(first)});
            }
        }
        song.end_tick = last_tick;
    }
    // count(1, "note") gives "1 note", and count(3, "note") gives "3 notes".
    static std::string count(int n, const std::string &what) {
        return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
    }
    // With nothing lost, this gives e.g. "imported 10 notes on 2 channels from 1 track at 480
    // ticks per beat; everything carried over". Otherwise the lost items follow after a colon,
    // separated by commas, and controller kinds come in the map's alphabetical order.
    std::string summary(int tracks, int ppq, int channels) const {
        std::string s = "imported " + count(notes, "note") + " on " + count(channels, "channel") + " from " +
                        count(tracks, "track") + " at " + std::to_string(ppq) + " ticks per beat";
        std::vector<std::string> lost;
        if (over_voices > 0)
            lost.push_back(count(over_voices, "note") + " beyond 64 voices (up to " +
                           std::to_string(most_sounding) + " at once)");
        if (pressure > 0) lost.push_back(count(pressure, "pressure event"));
        if (!controllers.empty()) {
            int total = 0;
            std::string kinds;
            for (const auto &[name, n] : controllers) {
                total += n;
                kinds += (kinds.empty() ? "" : ", ") + name;
            }
            lost.push_back(count(total, "controller event") + " (" + kinds + ")");
        }
        if (sysex > 0) lost.push_back(count(sysex, "system exclusive message"));
        if (other > 0) lost.push_back(count(other, "other event"));
        if (tempo_clamped > 0)
            lost.push_back(count(tempo_clamped, "tempo") + " held within 1 to " +
                           std::to_string(TEMPO_US_MAX) + " us per beat");
        if (stray_ends > 0)
            lost.push_back(count(stray_ends, "note") + " never released (released at the end)");
        if (lost.empty()) return s + "; everything carried over";
        s += "; not carried over:";
        for (std::size_t i = 0; i < lost.size(); ++i) s += (i ? ", " : " ") + lost[i];
        return s;
    }
};

// One default family patch, compiled from its fields.
SongPatch family_patch(int family) {
    // Builds the patch as a YAML flow map and compiles it over the default patch: polyphony 16,
    // volume 0, the family's fields, and mods that always follow cc7 and velocity plus the
    // family's own. Diagnostics are discarded; on a YAML exception the patch is returned as it
    // stands.
    const Family &f = FAMILIES[family];
    const std::string text = std::string("{polyphony: 16, volume: 0, ") + f.fields +
                             ", mods: [cc7 -> volume 50, velocity -> env1.amplify 40" + f.mods + "]}";
    std::vector<SongDiagnostic> ignored;
    SourceContext cx{text, &ignored};
    SongPatch p = song_default_patch();
    try {
        compile_patch_fields(cx, YAML::Load(text), &p, {});
    } catch (const YAML::Exception &) {}
    return p;
}

// The patches source: its patches and globals, and the channels it maps.
bool read_patches_source(const std::string &text, Importer *im, std::vector<SongPatch> *patches,
                         MidiImportResult *result) {
    // Errors go to the result's diagnostics, and the function returns true only when none was
    // counted; warnings do not fail it.
    SourceContext cx{text, &result->diagnostics};
    try {
        YAML::Node root;
        try {
            root = YAML::Load(text);
        } catch (const YAML::Exception &e) {
            // YAML marks are 0-based; diagnostics are 1-based.
            cx.report_at(e.mark.line + 1, e.mark.column + 1, "YAML: " + e.msg, false);
            return false;
        }
        if (!root.IsMap()) {
            cx.error(root, "expected a song source with a patches section");
            return false;
        }
        PatchSet set;
        compile_patches(cx, root["patches"], &set);
        // The source's globals fill the song's globals block, so the import keeps them.
        compile_globals(cx, root["globals"], &im->song.globals_block);
        // Channels are numbered as the compiler numbers them: `channel: N`, or else the lowest of
        // 0..14 that no other channel names. Only those with a patch map a MIDI channel.
        const YAML::Node channels = root["channels"];
        if (channels && channels.IsMap()) {
            // The first pass, with its messages discarded, only records which numbers are named
            // explicitly, so an unnumbered channel cannot take a number that a later channel
            // names.
            bool named[16] = {};
            std::vector<SongDiagnostic> ignored; // the second pass reports them
            SourceContext quiet{text, &ignored};
            for (const auto &kv : channels) {
                std::int64_t number = 0;
                if (kv.second.IsMap() && kv.second["channel"] &&
                    read_int(quiet, kv.second["channel"], 0, 15, "channel", &number))
                    named[number] = true;
            }
            for (const auto &kv : channels) {
                const YAML::Node &c = kv.second;
                // A null entry takes no number.
                if (c.IsNull()) continue;
                if (!c.IsMap()) {
                    cx.error(c, "expected a channel such as {channel: 9, patch: kit} (the MIDI channel minus "
                                "one, and a patch of this source)");
                    continue;
                }
                std::int64_t number = -1;
                if (c["channel"]) {
                    if (!read_int(cx, c["channel"], 0, 15, "channel (the MIDI channel minus one)", &number))
                        continue;
                } else {
                    // Unnumbered channels take the lowest free number from 0 to 14, never 15: with
                    // 0 and 1 named, the first unnumbered channel gets 2. With none free, the
                    // entry is skipped without a message.
                    for (int k = 0; k < 15 && number < 0; ++k)
                        if (!named[k]) number = k;
                    if (number < 0) continue;
                    // The number is taken even if the patch below turns out to be missing or
                    // unknown.
                    named[number] = true;
                }
                std::string name;
                if (!c["patch"] || !read_text(cx, c["patch"], "the name of a patch", &name)) continue;
                const int index = set.find(name);
                if (index < 0)
                    cx.error(c["patch"], "unknown patch '" + name + "'");
                else
                    im->mapped[number] = index;
            }
        } else if (channels && !channels.IsNull()) {
            cx.error(channels, "expected the channels as a map of {channel: N, patch: NAME}");
        }
        // The source's patches keep program numbers from 0 on; default family patches are appended
        // after them.
        im->names = set.names;
        *patches = set.patches;
    } catch (const YAML::Exception &e) {
        // A YAML exception thrown during compilation is reported at its mark, and the rest of the
        // source is not compiled.
        cx.report_at(e.mark.line + 1, e.mark.column + 1, "YAML: " + e.msg, false);
    }
    return cx.errors == 0;
}

} // namespace

bool song_import_midi(const std::uint8_t *data, std::size_t size, const MidiImportOptions &options,
                      MidiImportResult *result, std::string *error) {
    *result = MidiImportResult{};
    // Both statics are reused by every call, so imports must not overlap; im is reset below before
    // use.
    static MidiFile file; // one import at a time
    if (!midi_file_read(data, size, &file, error)) return false;
    const int tracks = file.tracks, ppq = file.ppq;

    static Importer im; // large; one import at a time
    im = Importer{};
    std::fill(std::begin(im.mapped), std::end(im.mapped), -1);
    std::fill(std::begin(im.family_patch), std::end(im.family_patch), -1);
    std::vector<SongPatch> patches;
    // With a patches source, its errors stop the import. Without one, the globals come from an
    // absent node, as for a source with no globals section.
    if (options.patches) {
        if (!read_patches_source(*options.patches, &im, &patches, result)) {
            *error = "the patches source has errors";
            return false;
        }
    } else {
        std::vector<SongDiagnostic> ignored;
        SourceContext cx{"", &ignored};
        compile_globals(cx, YAML::Node(), &im.song.globals_block);
    }

    im.song.ticks_per_beat = ppq;
    for (const MidiFileEvent &e : file.events) {
        im.last_tick = std::max(im.last_tick, e.tick);
        // Only the bytes the event keeps are looked at, so longer events such as system exclusive
        // are seen by their first sizeof e.bytes bytes.
        const int n = static_cast<int>(std::min<std::uint32_t>(e.length, sizeof e.bytes));
        const std::uint8_t *b = e.bytes;
        // 0xFF starts a meta event, 0xF0 and 0xF7 system exclusive, and 0x80 to 0xEF channel
        // messages; any other status is only counted.
        if (b[0] == 0xFF)
            im.meta(b, n, e.tick);
        else if (b[0] == 0xF0 || b[0] == 0xF7)
            ++im.sysex;
        else if (b[0] >= 0x80 && b[0] < 0xF0)
            im.channel_message(b, n, e.tick);
        else
            ++im.other;
    }
    // Must run before channels are counted, because it empties the channels without notes.
    im.finish();

    int channels = 0;
    for (const SongChannel &c : im.song.channels) channels += c.notes.empty() ? 0 : 1;
    // Program numbers are patch indices, and program changes reach only 0 to 127.
    if (im.names.size() > PROGRAMS_MAX) {
        *error = "more than 128 patches (the patches source has " + std::to_string(patches.size()) + ")";
        return false;
    }
    // Every name past the source's patches was appended by family_patch_index and is a family
    // name, so this search ends within FAMILIES.
    for (std::size_t i = patches.size(); i < im.names.size(); ++i) {
        int family = 0;
        while (im.names[i] != FAMILIES[family].name) ++family;
        patches.push_back(family_patch(family));
    }
    im.song.patches = patches;

    std::vector<std::uint8_t> image;
    std::string why;
    if (!song_write_image(im.song, &image, &why)) {
        *error = "the song cannot be held in an image: " + why;
        return false;
    }
    SongDumpNaming naming;
    // Names that are not plain become programN, with N the program number.
    for (std::size_t i = 0; i < im.names.size(); ++i)
        naming.patches.push_back(plain_name(im.names[i]) ? im.names[i] : "program" + std::to_string(i));
    naming.header = "# Song source written by qmsong import. Build it with: qmsong build THIS_FILE -o IMAGE\n"
                    "# Song channel N-1 plays MIDI channel N; the patches are plain defaults to edit.\n";
    std::vector<std::string> notes;
    if (!song_dump(image.data(), image.size(), &result->source, error, &notes, &naming)) return false;
    result->summary = im.summary(tracks, ppq, channels);
    return true;
}
