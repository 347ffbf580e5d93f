// Patterns, channels and the arrangement of a song source, turned into event streams.
#include "song/song_arrange.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <set>

std::uint32_t tempo_from_bpm(double bpm) {
    return static_cast<std::uint32_t>(std::llround(60000000.0 / bpm));
}

// Accepts NUM/DEN with nothing but the numbers around the slash. Without `any`, only 1 to 255
// beats of a power-of-two note from 1 to 128 pass. With `any`, every pair from 0 to 255 passes,
// such as 0/0 or 3/5, as an image can hold them. On failure `out` is left untouched.
bool read_time_signature(SourceContext &cx, const YAML::Node &n, TimeSignature *out, bool any) {
    std::string s;
    if (!read_text(cx, n, "a time signature such as 4/4 or 6/8", &s)) return false;
    const std::size_t slash = s.find('/');
    char *e1 = nullptr, *e2 = nullptr;
    // Without a slash both parts stay 0 and the end pointers stay null, so the slash test below
    // rejects the text before those pointers are compared.
    const long num = slash == std::string::npos ? 0 : std::strtol(s.c_str(), &e1, 10);
    const long den = slash == std::string::npos ? 0 : std::strtol(s.c_str() + slash + 1, &e2, 10);
    // A power of two has a single bit set, so den & (den - 1) is zero: 8 & 7 gives 0, while 6 & 5
    // gives 4, so 6 is refused.
    const bool usual = num >= 1 && den >= 1 && den <= 128 && (den & (den - 1)) == 0;
    // Each number must end exactly where the next part starts: the first at the slash, the second
    // at the end of the text, so "4/4x" and "4x/4" fail. The 0..255 bounds hold even with `any`,
    // since the values end up as bytes.
    if (slash == std::string::npos || e1 != s.c_str() + slash || e2 != s.c_str() + s.size() || num < 0 ||
        num > 255 || den < 0 || den > 255 || (!usual && !any)) {
        cx.error(n, "expected a time signature such as 4/4, 3/4 or 6/8 (1 to 255 beats of 1/1 to 1/128 "
                    "notes), not '" +
                        s + "'");
        return false;
    }
    out->numerator = static_cast<int>(num);
    out->denominator = static_cast<int>(den);
    return true;
}

void Arrangement::add_global(std::int64_t tick, std::uint32_t tempo, const TimeSignature *time,
                             int thirty_seconds) {
    // Every change is kept in `globals` in call order. A change without a time signature stores a
    // default one, flagged as absent.
    globals.push_back({tick, tempo, time != nullptr, time ? *time : TimeSignature{}, thirty_seconds});
    // Signatures at or after the new tick are dropped first, so the list stays sorted by tick and
    // a later call for the same tick replaces the earlier one. With signatures at 0 and 384,
    // adding one at 192 removes the one at 384.
    if (time) {
        while (!signatures.empty() && signatures.back().first >= tick) signatures.pop_back();
        signatures.push_back({tick, *time});
    }
}

// Scans the tick-sorted list and keeps the last signature starting at or before `tick`. Before the
// first one, or with none at all, the default 4/4 applies.
TimeSignature Arrangement::signature_at(std::int64_t tick) const {
    TimeSignature t;
    for (const auto &s : signatures)
        if (s.first <= tick) t = s.second;
    return t;
}

std::int64_t Arrangement::bar_ticks(const TimeSignature &t) const {
    // A zero numerator or denominator can only come from an `any` signature. Such a bar is
    // measured as the default 4/4, whose numbers are nonzero, so the recursion stops after one
    // step.
    if (t.numerator < 1 || t.denominator < 1) return bar_ticks(TimeSignature{}); // no bars to speak of
    bool exact = true;
    // The bar is numerator/denominator of a whole note, turned into ticks by fraction_ticks at
    // this song's ticks per beat. Whether that conversion was exact is not used here.
    const std::int64_t ticks = fraction_ticks(Fraction{t.numerator, t.denominator}, ticks_per_beat, &exact);
    // At least one tick, so a bar that rounds down to zero ticks still has a length.
    return std::max<std::int64_t>(ticks, 1);
}

namespace {

// Parses a whole-note length written like a note length: "/1*2", "/2.".
bool read_length_text(SourceContext &cx, const YAML::Node &n, Fraction *out) {
    std::string s;
    if (!read_text(cx, n, "a length such as /1*2 (two whole notes)", &s)) return false;
    AutomationLine line;
    std::vector<NotationMessage> messages;
    // The length is parsed by the automation-line parser as a rest, so "/2." becomes "r/2.". The
    // text must itself start with '/', which also refuses an empty text. The parser's own messages
    // are dropped, and only this one error is shown.
    if (!parse_automation_line("r" + s, 0, 0, &line, &messages) || s.empty() || s[0] != '/') {
        cx.error(n, "expected a length such as /1*2 (two whole notes) or /2. (a dotted half)");
        return false;
    }
    *out = line.length;
    return true;
}

void report_messages(SourceContext &cx, const YAML::Node &n, const std::vector<NotationMessage> &messages) {
    // Each message keeps its offset inside the line's text, so the report can point into the
    // node's text. Its `warning` flag decides between a warning and an error.
    for (const NotationMessage &m : messages) cx.report(n, m.offset, m.text, m.warning);
}

// Takes one line or a list of lines for a single stream. Note lines carry the given velocity,
// stream 2 (bend) takes values -8192..8191, and controllers take 0..127. A line is added even when
// its parse reports errors; those are reported against the line's own node. The pattern's length
// grows to its longest line, so lines of /1 and /1*2 give two whole notes.
void read_pattern_line(SourceContext &cx, const YAML::Node &n, int stream, int velocity, Pattern *p) {
    const auto add = [&](const YAML::Node &text_node) {
        std::string text;
        // A line that is not text is reported by read_text and skipped; the rest of a list is
        // still read.
        if (!read_text(cx, text_node, stream == 0 ? "a note line" : "an automation line", &text)) return;
        PatternLine line;
        line.stream = stream;
        line.node = text_node;
        std::vector<NotationMessage> messages;
        if (stream == 0) {
            parse_note_line(text, velocity, &line.notes, &messages);
            if (fraction_less(p->length, line.notes.length)) p->length = line.notes.length;
        } else if (stream == 2) {
            parse_automation_line(text, -8192, 8191, &line.automation, &messages);
            if (fraction_less(p->length, line.automation.length)) p->length = line.automation.length;
        } else {
            parse_automation_line(text, 0, 127, &line.automation, &messages);
            if (fraction_less(p->length, line.automation.length)) p->length = line.automation.length;
        }
        report_messages(cx, text_node, messages);
        p->lines.push_back(std::move(line));
    };
    if (n.IsSequence()) {
        for (const YAML::Node &item : n) add(item);
    } else {
        add(n);
    }
}

// Maps "cc1".."cc7" to streams 3..9 and "bend" to 2, matching ChannelPart::streams; "cc4" gives 3
// + 3 = 6. Anything else, "notes" and "programs" included, gives -1, which callers check first.
int controller_stream(const std::string &key) {
    if (key.size() == 3 && key[0] == 'c' && key[1] == 'c' && key[2] >= '1' && key[2] <= '7')
        return 3 + key[2] - '1';
    if (key == "bend") return 2;
    return -1;
}

} // namespace

// A pattern is either note lines (a scalar or a list) at velocity 100, or a map of fields. A name
// given twice keeps its first definition and reports the second.
void read_patterns(SourceContext &cx, const YAML::Node &section, Arrangement *a) {
    if (!section || section.IsNull()) return;
    if (!section.IsMap()) {
        cx.error(section, "expected patterns as a map of names to note lines");
        return;
    }
    for (const auto &kv : section) {
        const std::string name = kv.first.Scalar();
        if (a->patterns.count(name)) {
            cx.error(kv.first, "pattern '" + name + "' is defined twice");
            continue;
        }
        Pattern p;
        p.node = kv.first;
        const YAML::Node &n = kv.second;
        if (n.IsScalar() || n.IsSequence()) {
            read_pattern_line(cx, n, 0, 100, &p);
        } else if (n.IsMap()) {
            // Velocity is read before the loop, so note lines use it wherever the key stands in
            // the map; the loop only skips over it.
            std::int64_t velocity = 100;
            if (n["velocity"]) read_int(cx, n["velocity"], 1, 127, "velocity", &velocity);
            Fraction explicit_length{0, 1};
            bool has_length = false;
            for (const auto &f : n) {
                const std::string k = f.first.Scalar();
                const int stream = controller_stream(k);
                std::int64_t bars = 0;
                if (k == "notes") {
                    read_pattern_line(cx, f.second, 0, static_cast<int>(velocity), &p);
                } else if (stream >= 0) {
                    read_pattern_line(cx, f.second, stream, 0, &p);
                } else if (k == "bars") {
                    // A failed read leaves p.bars at its earlier value.
                    if (read_int(cx, f.second, 1, 100000, "bars", &bars)) p.bars = static_cast<int>(bars);
                } else if (k == "length") {
                    has_length = read_length_text(cx, f.second, &explicit_length);
                } else if (k != "velocity") {
                    cx.error(f.first, "unknown pattern field '" + k +
                                          "' (notes, cc1..cc7, bend, bars, length, velocity)");
                }
            }
            // An explicit length replaces the longest-line length that read_pattern_line worked
            // out, whatever order the keys came in. A length that failed to parse leaves the
            // computed one.
            if (has_length) p.length = explicit_length;
        } else {
            cx.error(n,
                     "expected a note line, a list of note lines, or a map with notes, cc1..cc7, bend, bars, "
                     "length and velocity");
        }
        // Even a pattern of the wrong shape is stored, empty, after its error.
        a->patterns[name] = std::move(p);
    }
}

namespace {

// Flat events "TICK:VALUE[:VALUE] ...", kept exactly as written. Program values may be patch names.
void read_flat_events(SourceContext &cx, const YAML::Node &n, int stream, Arrangement *a, ChannelPart *ch) {
    // Records are split at whitespace or commas, fields at colons. Note and bend records take two
    // values after the tick; program and controller records take one. A bad record is reported at
    // its offset in the text and skipped, and the others are still read. For example, "0:60:100,
    // 96:60:0" gives note 60 at tick 0 and its release at tick 96.
    std::string text;
    if (!read_text(cx, n, "flat events such as \"0:60:100 96:60:0\"", &text)) return;
    const int values = stream == 0 || stream == 2 ? 2 : 1;
    const char *shape = stream == 0   ? "TICK:NOTE:VELOCITY"
                        : stream == 2 ? "TICK:LOW:HIGH"
                        : stream == 1 ? "TICK:PROGRAM (a number or a patch name)"
                                      : "TICK:VALUE";
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (std::isspace(static_cast<unsigned char>(text[i])) || text[i] == ',')) ++i;
        if (i == text.size()) break;
        const std::size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) && text[i] != ',') ++i;
        const std::string record = text.substr(start, i - start);
        std::vector<std::string> fields;
        std::size_t p = 0;
        while (true) {
            const std::size_t colon = record.find(':', p);
            // The last field runs to the end of the record. "0::5" yields an empty middle field,
            // which the number test below refuses.
            fields.push_back(record.substr(p, colon == std::string::npos ? std::string::npos : colon - p));
            if (colon == std::string::npos) break;
            p = colon + 1;
        }
        // The field count must match exactly: a note record "0:60" or a program record "0:5:1" is
        // refused.
        bool ok = fields.size() == static_cast<std::size_t>(1 + values);
        long long v[3] = {0, 0, 0};
        for (std::size_t k = 0; ok && k < fields.size(); ++k) {
            char *end = nullptr;
            v[k] = std::strtoll(fields[k].c_str(), &end, 10);
            const bool number = !fields[k].empty() && end == fields[k].c_str() + fields[k].size();
            // Only a program value that is not a number is looked up as a patch name; find gives a
            // negative index for an unknown name.
            if (!number && stream == 1 && k == 1) {
                const int program = a->patches.find(fields[k]);
                if (program < 0) {
                    cx.report(n, start, "unknown patch '" + fields[k] + "'", false);
                    ok = false;
                    break;
                }
                v[k] = program;
                // A resolved name takes the patch's index as its value and skips the byte-range
                // check below.
                continue;
            }
            // Values are checked against the byte range 0..255 rather than 0..127, because flat
            // events are kept exactly as written.
            ok = number && (k == 0 ? v[k] >= 0 && v[k] <= 2147483647 : v[k] >= 0 && v[k] <= 255);
        }
        if (!ok) {
            cx.report(n, start,
                      std::string("expected ") + shape +
                          " with a tick 0 to 2147483647 and values 0 to 255, not '" + record + "'",
                      false);
            continue;
        }
        // Order 1 with `given` set keeps these events at their written tick and values. Streams
        // with one value store 0 as the second byte.
        ch->streams[stream].push_back(
            {v[0], 1, static_cast<std::uint8_t>(v[1]), static_cast<std::uint8_t>(v[2]), true});
    }
}

} // namespace

void read_channels(SourceContext &cx, const YAML::Node &section, Arrangement *a) {
    if (!section || section.IsNull()) return;
    if (!section.IsMap()) {
        cx.error(section, "expected channels as a map of names to their settings");
        return;
    }
    // Channels without a number take the lowest ones that no channel names explicitly.
    std::set<int> taken;
    // Explicit numbers are reserved before any channel is numbered, so an unnumbered channel
    // listed first cannot take a number that a later one names. With A (no number), B (channel: 0)
    // and C (no number), A gets 1 and C gets 2.
    for (const auto &kv : section)
        if (kv.second.IsMap() && kv.second["channel"] && kv.second["channel"].IsScalar())
            taken.insert(std::atoi(kv.second["channel"].Scalar().c_str()));
    std::set<int> used;
    // next_free only moves forward; every number behind it is already reserved or used.
    int next_free = 0;
    const std::vector<std::string> own = {"channel", "patch", "controllers", "events"};
    for (const auto &kv : section) {
        ChannelPart ch;
        ch.name = kv.first.Scalar();
        ch.node = kv.first;
        // A repeated name is reported, but the channel is still read and added.
        for (const ChannelPart &other : a->channels)
            if (other.name == ch.name) cx.error(kv.first, "channel '" + ch.name + "' is defined twice");
        const YAML::Node &n = kv.second;
        // A null value is allowed and gives a channel with only defaults and an automatic number.
        if (!n.IsNull() && !n.IsMap()) {
            cx.error(n, "expected the settings of channel '" + ch.name + "' as a map (channel, patch, ...)");
            continue;
        }
        std::int64_t number = -1;
        if (n["channel"]) {
            // A bad explicit number leaves the channel unnumbered (-1) rather than giving it a
            // free one.
            if (!read_int(cx, n["channel"], 0, 15, "channel number", &number)) number = -1;
        } else {
            while (next_free < 15 && (taken.count(next_free) || used.count(next_free))) ++next_free;
            // Once every number from 0 to 14 is reserved or used, further unnumbered channels are
            // reported and stay at -1.
            if (next_free >= 15) {
                cx.error(kv.first, "no free channel left for '" + ch.name +
                                       "' (channels 0 to 14; 15 speaks and is "
                                       "given only with channel: 15)");
            } else {
                number = next_free;
            }
        }
        if (number >= 0) {
            // Two equal explicit numbers collide here. Automatic numbers cannot collide, since
            // they skip every reserved and used number.
            if (used.count(static_cast<int>(number)))
                cx.error(n["channel"] ? n["channel"] : kv.first,
                         "channel " + std::to_string(number) + " is given to two channel names");
            used.insert(static_cast<int>(number));
        }
        ch.number = static_cast<int>(number);

        int base = -1;
        if (n["patch"]) {
            std::string name;
            if (read_text(cx, n["patch"], "the name of a patch", &name)) {
                base = a->patches.find(name);
                if (base < 0) cx.error(n["patch"], "unknown patch '" + name + "'");
            }
        }
        // Any key other than the four channel keys counts as a patch setting.
        bool overrides = false;
        if (n.IsMap())
            for (const auto &f : n) {
                const std::string k = f.first.Scalar();
                overrides = overrides || std::find(own.begin(), own.end(), k) == own.end();
            }
        // A channel with patch settings gets a copy of its named patch, or of the default patch,
        // changed by those settings. The copy is appended as "channel NAME", and its index becomes
        // the channel's program. Without such settings the named patch is used as it is.
        if (overrides) {
            // Settings of the patch given on the channel make a patch of the channel's own.
            SongPatch derived =
                base >= 0 ? a->patches.patches[static_cast<std::size_t>(base)] : song_default_patch();
            compile_patch_fields(cx, n, &derived, own);
            a->patches.names.push_back("channel " + ch.name);
            a->patches.patches.push_back(derived);
            base = static_cast<int>(a->patches.patches.size()) - 1;
        }
        ch.program = base;
        // The program is set at tick 0 as a generated event (order 1, not given). A channel with
        // no patch gets no program event.
        if (base >= 0) ch.streams[1].push_back({0, 1, static_cast<std::uint8_t>(base), 0, false});

        if (const YAML::Node c = n["controllers"]) {
            if (!c.IsMap()) {
                cx.error(c, "expected controller values as a map, such as {cc1: 0, cc7: 100}");
            } else {
                for (const auto &f : c) {
                    const int stream = controller_stream(f.first.Scalar());
                    std::int64_t v = 0;
                    // Results below 3 are bend (2) and unknown keys (-1), so only cc1..cc7 can
                    // have a starting value here.
                    if (stream < 3) {
                        cx.error(f.first, "unknown controller '" + f.first.Scalar() + "' (cc1 to cc7)");
                    } else if (read_int(cx, f.second, 0, 127, "controller value", &v)) {
                        // Each starting value becomes a generated tick-0 event on its controller
                        // stream.
                        ch.streams[stream].push_back({0, 1, static_cast<std::uint8_t>(v), 0, false});
                    }
                }
            }
        }
        if (const YAML::Node e = n["events"]) {
            if (!e.IsMap()) {
                cx.error(e, "expected flat events as a map: notes, programs, bend, cc1 to cc7");
            } else {
                for (const auto &f : e) {
                    const std::string k = f.first.Scalar();
                    // "notes" and "programs" are mapped here, since controller_stream knows only
                    // bend and cc1..cc7.
                    const int stream = k == "notes" ? 0 : k == "programs" ? 1 : controller_stream(k);
                    if (stream < 0) {
                        cx.error(f.first,
                                 "unknown event stream '" + k + "' (notes, programs, bend, cc1 to cc7)");
                        continue;
                    }
                    read_flat_events(cx, f.second, stream, a, &ch);
                }
            }
        }
        ch.node = kv.first;
        // Channels keep the order of the source.
        a->channels.push_back(std::move(ch));
    }
}
