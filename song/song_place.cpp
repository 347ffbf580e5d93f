// Placing patterns on channels along the arrangement, and writing the streams of the description.
#include "song/song_arrange.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <set>
#include <tuple>

namespace {

// Turns the arrangement section into per-channel event streams and then into the song description.
// place_arrangement walks the rows in order, keeping a running tick, and for each row and repeat
// hands every channel's parsed pattern references to a Placer. The Placer writes note edges and
// automation into the channel's streams, and tempo marks into the arrangement's global changes.
// finish_song runs on that result: it sorts the streams, thins same-tick generated events, copies
// everything into the SongDescription and checks the end tick, voice count and patch count.
// Messages the Placer gives about a pattern line appear once, however often the pattern is placed.
constexpr std::int64_t TICK_MAX = 2147483647;
constexpr std::int64_t PLACEMENTS_MAX = 1000000; // far beyond any song; bounds the work of a hostile source

// One entry of an arrangement row: a pattern (or a rest of whole bars) with its transposition and
// repeat count, "verse+5*2" or "rest*4".
struct PatternRef {
    const Pattern *pattern = nullptr; // null for a rest
    // transpose is added to the row's own transposition; times is 1 or more once parse_refs
    // accepts the ref.
    int transpose = 0;
    int times = 1;
};

// "bar 5 beat 3" of a tick, for messages.
std::string position_text(const Arrangement &a, std::int64_t tick) {
    // Counts bars between signature changes, rounding up, so a change in mid-bar starts a new bar:
    // with 1920-tick bars and a change at tick 2000, bar becomes 1 + 2 = 3 there.
    std::int64_t bar = 1, from = 0;
    TimeSignature t;
    for (const auto &s : a.signatures) {
        if (s.first > tick) break;
        bar += (s.first - from + a.bar_ticks(t) - 1) / a.bar_ticks(t);
        from = s.first;
        t = s.second;
    }
    if (t.numerator < 1 || t.denominator < 1) t = TimeSignature{}; // as bar_ticks counts such bars
    const std::int64_t in_bar = (tick - from) % a.bar_ticks(t);
    bar += (tick - from) / a.bar_ticks(t);
    // A beat is bar_ticks divided by the numerator, at least 1 tick; e.g. if a 3/4 bar is 1440
    // ticks, beat_ticks is 480 and 600 ticks into the bar reads beat 2 + 120 ticks.
    const std::int64_t beat_ticks = std::max<std::int64_t>(1, a.bar_ticks(t) / t.numerator);
    std::string s = "bar " + std::to_string(bar) + " beat " + std::to_string(in_bar / beat_ticks + 1);
    if (in_bar % beat_ticks) s += " + " + std::to_string(in_bar % beat_ticks) + " ticks";
    return s + " (tick " + std::to_string(tick) + ")";
}

// Measures from the last signature change at or before tick, so the bar grid restarts at each
// change, even one made in mid-bar, as position_text counts it.
bool on_bar_line(const Arrangement &a, std::int64_t tick) {
    std::int64_t from = 0;
    TimeSignature t;
    for (const auto &s : a.signatures) {
        if (s.first > tick) break;
        from = s.first;
        t = s.second;
    }
    return (tick - from) % a.bar_ticks(t) == 0;
}

// Holds state shared by a whole arrangement: the set that keeps repeated placements from repeating
// diagnostics, and the placement count that place_arrangement checks against PLACEMENTS_MAX.
struct Placer {
    SourceContext &cx;
    Arrangement &a;
    // Keyed by the node's source position, the offset in its text and the message, so the same
    // message at another offset or line is still given.
    std::set<std::tuple<int, std::size_t, std::string>> reported; // messages already given
    std::int64_t placements = 0;

    // Reports a message about a pattern line once, however often the pattern is placed.
    void once(const YAML::Node &n, std::size_t offset, const std::string &text, bool warning) {
        if (reported.insert({n.Mark().pos, offset, text}).second) cx.report(n, offset, text, warning);
    }

    // Converts a beat fraction, relative to the placement start t0, to an absolute tick; rounding
    // is warned about once per item, not once per placement.
    std::int64_t ticks(std::int64_t t0, Fraction f, const PatternLine &line, std::size_t offset) {
        bool exact = true;
        const std::int64_t t = t0 + fraction_ticks(f, a.ticks_per_beat, &exact);
        if (!exact)
            once(line.node, offset,
                 "this time is no whole number of ticks at " + std::to_string(a.ticks_per_beat) +
                     " ticks per beat; it is rounded (raise ticks_per_beat in the song section)",
                 true);
        return t;
    }

    // Streams are 0 notes, 1 programs, 2 pitch bend and 3 to 9 controllers, as finish_song reads
    // them; order breaks ties at one tick, and every event made here is marked as not given, so
    // finish_song may thin it.
    void add(ChannelPart &ch, int stream, std::int64_t tick, int order, int x, int y) {
        ch.streams[stream].push_back(
            {tick, order, static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), false});
    }

    void place_notes(const PatternLine &line, ChannelPart &ch, std::int64_t t0, int transpose) {
        for (const NoteItem &n : line.notes.notes) {
            const std::int64_t s = ticks(t0, n.start, line, n.offset);
            // The end is rounded from start plus length in beats, not from the rounded start, so
            // rounding does not add up.
            std::int64_t e = ticks(t0, fraction_add(n.start, n.length), line, n.offset);
            if (e <= s) {
                once(line.node, n.offset, "note shorter than a tick; it is held for one tick", true);
                e = s + 1;
            }
            // Only notes are transposed; e.g. note 120 placed with +12 gives 132 and is dropped
            // with a warning rather than wrapped.
            const int note = n.note + transpose;
            if (note < 0 || note > 127) {
                once(line.node, n.offset,
                     "transposed by " + std::to_string(transpose) +
                         " this note lies outside c-1 to g9 and is left out",
                     true);
                continue;
            }
            // The off edge has order 0 and the on edge order 1, so where one note ends on the tick
            // the next begins, sorting puts the off first and the new note is not cut at once.
            add(ch, 0, s, 1, note, n.velocity);
            add(ch, 0, e, 0, note, 0);
        }
        for (const MarkItem &m : line.notes.marks) {
            const std::int64_t t = ticks(t0, m.at, line, m.offset);
            const int v = static_cast<int>(m.value);
            switch (m.kind) {
            case MarkKind::Program: {
                const int program = a.patches.find(m.name);
                if (program < 0)
                    once(line.node, m.offset, "unknown patch '" + m.name + "'", false);
                else
                    add(ch, 1, t, 1, program, 0);
                break;
            }
            case MarkKind::Controller:
                // A controller number n lands in stream 2 + n, which finish_song copies to
                // controllers[n - 1] for streams 3 to 9.
                add(ch, 2 + m.number, t, 1, v, 0);
                break;
            case MarkKind::Bend:
                // The signed bend is offset by 8192 and split into low and high 7-bit halves: 0
                // gives 0 and 64, -8192 gives 0 and 0.
                add(ch, 2, t, 1, (v + 8192) & 127, (v + 8192) >> 7);
                break;
            case MarkKind::Tempo:
                // Tempo marks act on the whole song, whichever channel the pattern is placed on.
                a.add_global(t, tempo_from_bpm(m.value), nullptr);
                break;
            case MarkKind::Say:
            case MarkKind::Speed:
            case MarkKind::Formant: {
                // The setting is still placed on other channels; only a warning is given.
                if (ch.number != 15)
                    once(line.node, m.offset, "only channel 15 speaks; this setting does nothing here", true);
                if (m.kind == MarkKind::Speed) {
                    // Speed and speech text share stream 6; speech indices are kept below 63,
                    // where Speed's 63 + v begins for v of 0 or more.
                    add(ch, 2 + 4, t, 1, 63 + v, 0);
                } else if (m.kind == MarkKind::Formant) {
                    add(ch, 2 + 5, t, 1, v, 0);
                } else {
                    int index = -1;
                    // With duplicate names the last match wins, since the loop does not stop at
                    // the first.
                    for (std::size_t k = 0; k < a.speech_names.size(); ++k)
                        if (a.speech_names[k] == m.name) index = static_cast<int>(k);
                    if (index < 0)
                        once(line.node, m.offset, "unknown speech text '" + m.name + "'", false);
                    else if (index > 62)
                        once(line.node, m.offset, "only the first 63 speech texts can be selected", false);
                    else
                        add(ch, 2 + 4, t, 1, index, 0);
                }
                break;
            }
            }
        }
    }

    // Writes a controller or bend line; transposition never applies here. A step item puts one
    // value at its start, a ramp puts its start value and then one event per rounded value up to
    // its end.
    void place_automation(const PatternLine &line, ChannelPart &ch, std::int64_t t0) {
        const bool bend = line.stream == 2;
        auto put = [&](std::int64_t t, long v) {
            if (bend)
                add(ch, 2, t, 1, static_cast<int>((v + 8192) & 127), static_cast<int>((v + 8192) >> 7));
            else
                add(ch, line.stream, t, 1, static_cast<int>(v), 0);
        };
        for (const AutomationItem &it : line.automation.items) {
            const std::int64_t s = ticks(t0, it.start, line, it.offset);
            const std::int64_t e = ticks(t0, fraction_add(it.start, it.length), line, it.offset);
            // Without a ramp the from value is put at the start; a ramp of no length jumps
            // straight to its target there.
            if (!it.ramp || e <= s) {
                put(s, std::lround(it.ramp ? it.to : it.from));
                continue;
            }
            // One event per value on the way, at the first tick that rounds to it: the work follows the
            // values (at most 16384), not the ticks.
            const long first = std::lround(it.from), target = std::lround(it.to);
            put(s, first);
            const long step = target > first ? 1 : -1;
            std::int64_t previous = s;
            // The loop runs through target inclusive, and not at all when from and to round to the
            // same value. Example: 0 to 3 over ticks 0 to 30 puts 0 at 0, 1 at 5, 2 at 15 and 3 at
            // 25.
            for (long v = first + step; v != target + step; v += step) {
                // The ramp passes v - step/2 at this fraction of its length.
                const double f =
                    (static_cast<double>(v) - 0.5 * static_cast<double>(step) - it.from) / (it.to - it.from);
                std::int64_t t = s + static_cast<std::int64_t>(std::ceil(f * static_cast<double>(e - s)));
                // Clamping keeps events in order and inside the ramp; the while loop then moves t
                // past any tick where floating error still rounds to another value.
                t = std::min(std::max(t, previous), e);
                while (t < e && std::lround(it.from + (it.to - it.from) * static_cast<double>(t - s) /
                                                          static_cast<double>(e - s)) != v)
                    ++t;
                put(t, v);
                previous = t;
            }
        }
    }

    // The '|' offsets and their times are parallel lists, taken from the notes or the automation
    // part by stream; each check is redone on every placement because the bar grid depends on
    // where the pattern lands, while once keeps the warning single.
    void check_bars(const PatternLine &line, std::int64_t t0) {
        const auto &checks = line.stream == 0 ? line.notes.bar_checks : line.automation.bar_checks;
        const auto &at = line.stream == 0 ? line.notes.bar_check_at : line.automation.bar_check_at;
        for (std::size_t k = 0; k < checks.size(); ++k) {
            bool exact = true;
            const std::int64_t t = t0 + fraction_ticks(at[k], a.ticks_per_beat, &exact);
            if (!on_bar_line(a, t))
                once(line.node, checks[k], "bar line '|' falls inside a bar, at " + position_text(a, t),
                     true);
        }
    }

    // Lines are placed in the pattern's order, and each line's bar checks run right after it is
    // placed.
    void place(const Pattern &p, ChannelPart &ch, std::int64_t t0, int transpose) {
        for (const PatternLine &line : p.lines) {
            if (line.stream == 0)
                place_notes(line, ch, t0, transpose);
            else
                place_automation(line, ch, t0);
            check_bars(line, t0);
        }
    }
};

// Splits the text on spaces and commas into refs appended to out; a bad token is reported and
// skipped while the rest are still read, and false says something was skipped.
bool parse_refs(SourceContext &cx, const YAML::Node &n, const Arrangement &a, std::vector<PatternRef> *out) {
    std::string text;
    if (!read_text(cx, n, "pattern names such as \"intro, verse+5*2, rest\"", &text)) return false;
    bool ok = true;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (std::isspace(static_cast<unsigned char>(text[i])) || text[i] == ',')) ++i;
        if (i == text.size()) break;
        const std::size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) && text[i] != ',') ++i;
        std::string name = text.substr(start, i - start);
        PatternRef ref;
        // Takes a trailing signed number off name only when digits follow the sign and the token
        // is not already a pattern's own name; values are capped at 100000.
        auto strip_number = [&](char sign_a, char sign_b, int *value) {
            std::size_t k = name.size();
            while (k > 0 && std::isdigit(static_cast<unsigned char>(name[k - 1]))) --k;
            if (k == name.size() || k == 0 || (name[k - 1] != sign_a && name[k - 1] != sign_b)) return;
            if (a.patterns.count(name)) return; // the whole token is a pattern's name
            const long v = std::strtol(name.c_str() + k, nullptr, 10);
            *value = static_cast<int>(std::min(v, 100000L));
            if (name[k - 1] == '-') *value = -*value;
            name.resize(k - 1);
        };
        // The repeat is stripped before the transposition, so 'verse+5*2' gives times 2 and
        // transpose 5, while 'verse*2+5' leaves the name 'verse*2' and is reported as unknown.
        strip_number('*', '*', &ref.times);
        strip_number('+', '-', &ref.transpose);
        if (ref.times < 1) {
            cx.report(n, start, "a repeat count '*N' needs N of 1 or more", false);
            ok = false;
            continue;
        }
        // The word rest is always a rest, even if a pattern has that name; its null pattern makes
        // each placement one empty bar.
        if (name != "rest") {
            const auto it = a.patterns.find(name);
            if (it == a.patterns.end()) {
                cx.report(n, start, "unknown pattern '" + name + "'", false);
                ok = false;
                continue;
            }
            ref.pattern = &it->second;
        }
        out->push_back(ref);
    }
    return ok;
}

} // namespace

// Rows run one after another from tick 0; a row lasts its bars count, or without it the longest
// span any of its channels plays, and its repeats follow at once. A missing or null section places
// nothing.
void place_arrangement(SourceContext &cx, const YAML::Node &section, Arrangement *a) {
    if (!section || section.IsNull()) return;
    if (!section.IsSequence()) {
        cx.error(section,
                 "expected the arrangement as a list of rows, such as - {bass: intro, lead: melody}");
        return;
    }
    Placer placer{cx, *a, {}};
    std::int64_t tick = 0;
    for (const YAML::Node &row : section) {
        if (!row.IsMap()) {
            cx.error(row, "expected an arrangement row: a map of channel names to patterns, with repeat, "
                          "transpose, bars, tempo and time");
            continue;
        }
        // These defaults hold when a key is missing or its value is rejected: one repeat, no
        // transposition, and bars 0 meaning the row takes its length from its channels.
        std::int64_t repeat = 1, transpose = 0, bars = 0;
        std::uint32_t tempo = 0;
        bool has_time = false;
        TimeSignature time;
        // Each entry pairs a channel with the refs parse_refs accepted, so a row with a bad token
        // still plays its good ones.
        std::vector<std::pair<ChannelPart *, std::vector<PatternRef>>> entries;
        for (const auto &kv : row) {
            const std::string k = kv.first.Scalar();
            if (k == "repeat") {
                read_int(cx, kv.second, 1, 10000, "repeat count", &repeat);
            } else if (k == "transpose") {
                read_int(cx, kv.second, -127, 127, "transposition in semitones", &transpose);
            } else if (k == "bars") {
                read_int(cx, kv.second, 1, 100000, "bars", &bars);
            } else if (k == "tempo") {
                std::string s;
                double bpm = 0;
                if (read_number(cx, kv.second, TEMPO_BPM_MIN, TEMPO_BPM_MAX, "tempo in beats per minute",
                                &bpm))
                    tempo = tempo_from_bpm(bpm);
            } else if (k == "time") {
                has_time = read_time_signature(cx, kv.second, &time);
            } else {
                ChannelPart *ch = nullptr;
                // With duplicate channel names the last one is used.
                for (ChannelPart &c : a->channels)
                    if (c.name == k) ch = &c;
                if (!ch) {
                    std::string known;
                    for (const ChannelPart &c : a->channels) known += (known.empty() ? "" : ", ") + c.name;
                    cx.error(kv.first, "unknown channel '" + k + "' (" +
                                           (known.empty() ? "no channels defined" : known) +
                                           "; or repeat, transpose, bars, tempo, time)");
                    continue;
                }
                std::vector<PatternRef> refs;
                parse_refs(cx, kv.second, *a, &refs);
                entries.push_back({ch, refs});
            }
        }
        for (std::int64_t r = 0; r < repeat; ++r) {
            // Tempo and time are set at the row's start only, not again on each repeat.
            if (r == 0 && (tempo || has_time)) a->add_global(tick, tempo, has_time ? &time : nullptr);
            // The bar length is taken at the start of each repeat, after any new time signature,
            // and used for rests, bar-counted patterns and the row's bars.
            const std::int64_t bar = a->bar_ticks(a->signature_at(tick));
            std::int64_t length = bars * bar;
            for (auto &[ch, refs] : entries) {
                std::int64_t t = tick;
                for (const PatternRef &ref : refs) {
                    bool exact = true;
                    // A rest is one bar, a pattern with bars counts whole bars, any other pattern
                    // uses its own length in beats, rounded to ticks.
                    const std::int64_t len =
                        !ref.pattern        ? bar
                        : ref.pattern->bars ? ref.pattern->bars * bar
                                            : fraction_ticks(ref.pattern->length, a->ticks_per_beat, &exact);
                    for (int k = 0; k < ref.times; ++k) {
                        // The count runs over all rows, so a large row repeat times a large '*N'
                        // stops the whole arrangement here.
                        if (++placer.placements > PLACEMENTS_MAX) {
                            cx.error(row, "the arrangement places more than " +
                                              std::to_string(PLACEMENTS_MAX) + " patterns");
                            return;
                        }
                        // A channel with a negative number still moves time forward but receives
                        // no events.
                        if (ref.pattern && ch->number >= 0)
                            placer.place(*ref.pattern, *ch, t, static_cast<int>(transpose) + ref.transpose);
                        t += len;
                        // Past TICK_MAX the remaining repeats of this ref are skipped.
                        if (t > TICK_MAX) break;
                    }
                }
                // Example: with bars 0, channels spanning 4 and 6 bars make the row 6 bars; with
                // bars 4 the longer channel is warned about on the first repeat only and the next
                // row starts after 4 bars.
                if (bars == 0)
                    length = std::max(length, t - tick);
                else if (t - tick > length && r == 0)
                    cx.warning(row, "channel '" + ch->name + "' plays past the row's " +
                                        std::to_string(bars) + " bars; the next row starts over it");
            }
            // A row with no channels and no bars adds nothing, so the next row starts at the same
            // tick.
            tick += length;
            if (tick > TICK_MAX) {
                cx.error(row, "the arrangement runs past tick 2147483647");
                return;
            }
        }
    }
}

// Builds the song's global track, channel streams and end tick from the placed arrangement, and
// reports song-wide problems such as too many voices at once.
void finish_song(SourceContext &cx, Arrangement *a, SongDescription *song) {
    song->ticks_per_beat = a->ticks_per_beat;
    std::int64_t last = 0;

    // Global track: one event per tick, carrying the tempo and time signature in force there.
    std::stable_sort(a->globals.begin(), a->globals.end(),
                     [](const GlobalChange &x, const GlobalChange &y) { return x.tick < y.tick; });
    std::uint32_t tempo = 500000;
    TimeSignature time;
    int third = a->thirty_seconds;
    for (const GlobalChange &g : a->globals) {
        // Each change carries forward what it leaves out: tempo 0, no time, or thirty_seconds
        // below 0 keeps the value in force.
        if (g.tempo) tempo = g.tempo;
        if (g.has_time) time = g.time;
        if (g.thirty_seconds >= 0) third = g.thirty_seconds;
        const SongGlobalEvent e{
            static_cast<std::int32_t>(g.tick), tempo, static_cast<std::uint8_t>(time.numerator),
            static_cast<std::uint8_t>(time.denominator), static_cast<std::uint8_t>(third)};
        // Several changes at one tick collapse into one event holding the final state.
        if (!song->globals.empty() && song->globals.back().tick == e.tick)
            song->globals.back() = e;
        else
            song->globals.push_back(e);
        last = std::max(last, g.tick);
    }

    for (ChannelPart &ch : a->channels) {
        if (ch.number < 0) continue;
        auto &notes = ch.streams[0];
        // A channel with no notes is left out whole; only events marked given make that worth a
        // warning.
        if (notes.empty()) {
            bool given = false;
            for (int s = 1; s < 10; ++s)
                for (const StreamEvent &e : ch.streams[s]) given = given || e.given;
            if (given)
                cx.warning(ch.node, "channel '" + ch.name +
                                        "' has events but no notes; a channel without notes "
                                        "holds no other events, so they are left out");
            continue;
        }
        // Tick then order puts note offs before note ons at the same tick.
        std::stable_sort(notes.begin(), notes.end(), [](const StreamEvent &x, const StreamEvent &y) {
            return x.tick != y.tick ? x.tick < y.tick : x.order < y.order;
        });
        for (int s = 1; s < 10; ++s) {
            auto &events = ch.streams[s];
            std::stable_sort(events.begin(), events.end(),
                             [](const StreamEvent &x, const StreamEvent &y) { return x.tick < y.tick; });
            // These streams send one event per sequencer call: of several generated events at one tick
            // only the last would be heard for more than an instant, so only it is kept.
            std::vector<StreamEvent> kept;
            bool later_generated = false; // at the tick of the event looked at, from the end backwards
            // Example: at one tick, generated A, given B and generated C in that order keep B and
            // C; A goes because C comes after it. Given events are always kept.
            for (std::size_t i = events.size(); i-- > 0;) {
                if (i + 1 < events.size() && events[i + 1].tick != events[i].tick) later_generated = false;
                if (!events[i].given && later_generated) continue;
                kept.push_back(events[i]);
                later_generated = later_generated || !events[i].given;
            }
            std::reverse(kept.begin(), kept.end());
            events = std::move(kept);
        }
        // Stream 0 becomes notes, where velocity 0 marks an off; 1 programs, 2 bends as two 7-bit
        // halves, and 3 to 9 controllers 0 to 6.
        SongChannel &out = song->channels[ch.number];
        for (const StreamEvent &e : notes) out.notes.push_back({static_cast<std::int32_t>(e.tick), e.a, e.b});
        for (const StreamEvent &e : ch.streams[1])
            out.programs.push_back({static_cast<std::int32_t>(e.tick), e.a});
        for (const StreamEvent &e : ch.streams[2])
            out.pitch_bends.push_back({static_cast<std::int32_t>(e.tick), e.a, e.b});
        for (int k = 0; k < 7; ++k)
            for (const StreamEvent &e : ch.streams[3 + k])
                out.controllers[k].push_back({static_cast<std::int32_t>(e.tick), e.a});
        // last covers every stream's final tick, note offs included, and sets the end when none is
        // given.
        for (int s = 0; s < 10; ++s)
            for (const StreamEvent &e : ch.streams[s]) last = std::max(last, e.tick);
    }
    // Reported as an error, but the song is still finished, with its end clamped below.
    if (last > TICK_MAX) cx.report_at(0, 0, "the song runs past tick 2147483647", false);

    // Voices: notes held at once over all channels, each channel at most its patch's polyphony.
    struct Edge {
        std::int64_t tick;
        int order, channel, note;
        bool on;
    };
    // Note edges of all channels are merged so voices can be counted in time order; the sort again
    // puts offs before ons at one tick.
    std::vector<Edge> edges;
    for (const ChannelPart &ch : a->channels) {
        if (ch.number < 0) continue;
        for (const StreamEvent &e : ch.streams[0])
            edges.push_back({e.tick, e.order, ch.number, e.a, e.b != 0});
    }
    std::stable_sort(edges.begin(), edges.end(), [](const Edge &x, const Edge &y) {
        return x.tick != y.tick ? x.tick < y.tick : x.order < y.order;
    });
    // held counts overlapping copies of a note per channel, so an off with none held is ignored
    // instead of driving counts below zero.
    int held[16][256] = {};
    int per_channel[16] = {};
    int polyphony[16];
    // Channels without a program allow 64 notes; otherwise their patch's polyphony caps what each
    // counts.
    for (int c = 0; c < 16; ++c) polyphony[c] = 64;
    for (const ChannelPart &ch : a->channels)
        if (ch.number >= 0 && ch.program >= 0)
            polyphony[ch.number] = a->patches.patches[static_cast<std::size_t>(ch.program)].polyphony;
    int most = 0;
    std::int64_t most_at = 0;
    for (const Edge &e : edges) {
        if (e.on) {
            ++held[e.channel][e.note];
            ++per_channel[e.channel];
        } else if (held[e.channel][e.note] > 0) {
            --held[e.channel][e.note];
            --per_channel[e.channel];
        }
        int total = 0;
        for (int c = 0; c < 16; ++c) total += std::min(per_channel[c], polyphony[c]);
        // most keeps the first tick at which the highest total was reached.
        if (total > most) most = total, most_at = e.tick;
    }
    if (most > 64)
        cx.report_at(0, 0,
                     std::to_string(most) + " notes sound at once at " + position_text(*a, most_at) +
                         "; the synthesizer has 64 voices, so the oldest are cut",
                     true);

    // Without an explicit end the song ends at its last event, clamped to TICK_MAX.
    song->end_tick = a->has_end ? a->end_tick : static_cast<std::int32_t>(std::min(last, TICK_MAX));
    if (a->has_end && a->end_tick < last)
        cx.report_at(0, 0, "events after the end tick " + std::to_string(a->end_tick) + " are never played",
                     true);
    song->patches = a->patches.patches;
    // The patches are copied whole; only a count over 128 is reported.
    if (song->patches.size() > 128)
        cx.report_at(0, 0, "more than 128 patches: program changes reach only programs 0 to 127", false);
}
