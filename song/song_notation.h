// The note notation inside song sources: note lines ("c4/8 e4 [c4 e4 g4]/2~ r/4 | ...") and automation
// lines ("0>127/1 64/4"), read into timed items. Time is kept exactly as a fraction of a whole note
// until the compiler places a pattern and turns it into ticks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A non-negative duration or position in whole notes, num / den in lowest terms, den > 0.
struct Fraction {
    std::int64_t num = 0;
    std::int64_t den = 1;
};
Fraction fraction_add(Fraction a, Fraction b);
Fraction fraction_mul(Fraction a, std::int64_t num, std::int64_t den);
bool fraction_less(Fraction a, Fraction b);
// Ticks of a whole-note fraction at `ticks_per_beat` (a beat is a quarter note), rounded to nearest;
// `exact` tells whether no rounding was needed.
std::int64_t fraction_ticks(Fraction f, std::int32_t ticks_per_beat, bool *exact);

// A message about a line: `offset` is the byte offset in the line's text.
struct NotationMessage {
    std::size_t offset;
    std::string text;
    bool warning;
};

struct NoteItem {
    Fraction start, length;
    int note;           // 0..127 before transposition
    int velocity;       // 1..127
    std::size_t offset; // of the note in the line
};

// An event without duration at a point of a note line: program change, controller, pitch bend,
// tempo, or a speech text by name.
enum class MarkKind { Program, Controller, Bend, Tempo, Say, Speed, Formant };
struct MarkItem {
    Fraction at;
    MarkKind kind;
    int number;       // controller 1..7
    double value;     // controller value, bend -8192..8191, tempo in beats per minute, speed 1..64
    std::string name; // patch (Program) or speech text (Say)
    std::size_t offset;
};

struct NoteLine {
    std::vector<NoteItem> notes;
    std::vector<MarkItem> marks;
    std::vector<std::size_t> bar_checks; // offsets of '|', checked against bars where the line is placed
    std::vector<Fraction> bar_check_at;
    Fraction length; // sum of all durations
};

// Reads a note line. Sticky state (octave 4, length a quarter, velocity `velocity`) starts afresh.
// Returns false when an error was reported (messages are appended either way).
bool parse_note_line(const std::string &text, int velocity, NoteLine *out,
                     std::vector<NotationMessage> *messages);

// One automation item: a value held from `start`, or a ramp from `from` to `to` over `length`.
struct AutomationItem {
    Fraction start, length;
    double from, to; // equal for a step
    bool ramp;
    std::size_t offset;
};

struct AutomationLine {
    std::vector<AutomationItem> items;
    std::vector<std::size_t> bar_checks;
    std::vector<Fraction> bar_check_at;
    Fraction length;
};

// Reads an automation line whose values must lie in lo..hi.
bool parse_automation_line(const std::string &text, double lo, double hi, AutomationLine *out,
                           std::vector<NotationMessage> *messages);

// Note number of a name such as "c4", "F#3", "bb-1" (c4 = 60); -1 when it is none.
int note_number(const std::string &name);
// The name of note 0..127 with sharps, such as "c#4".
std::string note_name(int note);
