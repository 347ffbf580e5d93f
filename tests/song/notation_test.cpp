// The note notation: every construct on a table of small lines, and the automation lines.
#include "song/song_notation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Ticks per beat used to turn fractions into whole numbers: a quarter is 96, an eighth 48, a
// triplet eighth 32 and a whole 384.
constexpr std::int32_t TPB = 96;

// A note as start and length in ticks, comparable with == and printable by gtest.
struct Note {
    std::int64_t start, length;
    int note, velocity;
    bool operator==(const Note &o) const {
        return start == o.start && length == o.length && note == o.note && velocity == o.velocity;
    }
};

std::ostream &operator<<(std::ostream &os, const Note &n) {
    return os << "{" << n.start << ", " << n.length << ", " << n.note << ", " << n.velocity << "}";
}

// Parses with default velocity 100. Length is taken as end ticks minus start ticks, so rounding at
// both ends is consistent; the exact flag is not checked here.
std::vector<Note> notes_of(const std::string &text) {
    NoteLine line;
    std::vector<NotationMessage> messages;
    EXPECT_TRUE(parse_note_line(text, 100, &line, &messages)) << text;
    std::vector<Note> out;
    for (const NoteItem &n : line.notes) {
        bool exact = true;
        const std::int64_t s = fraction_ticks(n.start, TPB, &exact);
        out.push_back(
            {s, fraction_ticks(fraction_add(n.start, n.length), TPB, &exact) - s, n.note, n.velocity});
    }
    return out;
}

struct NotationCase {
    const char *text;
    std::vector<Note> notes;
};

TEST(NoteLine, ReadsEveryConstruct) {
    // Worked values: /4. is 96 * 1.5 = 144, /2.. is 192 * 1.75 = 336, /1*2 is 768 and /3 is 384 /
    // 3 = 128. "c4/2~ c4/8" ties 192 + 48 = 240. A bare "c" keeps the last octave, so after g9 it
    // is 120. Commas and bar lines only separate.
    const NotationCase cases[] = {
        {"c4", {{0, 96, 60, 100}}},
        {"c4/8 d4", {{0, 48, 60, 100}, {48, 48, 62, 100}}}, // a length stays
        {"c4/4. d4/8 e4/2..", {{0, 144, 60, 100}, {144, 48, 62, 100}, {192, 336, 64, 100}}},
        {"c4/8t d4 e4 f4/4", {{0, 32, 60, 100}, {32, 32, 62, 100}, {64, 32, 64, 100}, {96, 96, 65, 100}}},
        {"c4/1*2 d4/3", {{0, 768, 60, 100}, {768, 128, 62, 100}}},
        {"r/2 c4 r d4", {{192, 192, 60, 100}, {576, 192, 62, 100}}}, // rests take and keep lengths
        {"[c4 e4 g4]/2 b4", {{0, 192, 60, 100}, {0, 192, 64, 100}, {0, 192, 67, 100}, {192, 192, 71, 100}}},
        {"c4/2~ c4/8 d4", {{0, 240, 60, 100}, {240, 48, 62, 100}}},
        {"c4/4~ c4~ c4", {{0, 288, 60, 100}}},
        {"c4/2~ [c4 e4]/4", {{0, 288, 60, 100}, {192, 96, 64, 100}}},
        {"[c4 e4]/2~ [c4 e4]/4", {{0, 288, 60, 100}, {0, 288, 64, 100}}},
        {"v80 c4 d4!120 e4 v1 f4", {{0, 96, 60, 80}, {96, 96, 62, 120}, {192, 96, 64, 80}, {288, 96, 65, 1}}},
        {"f#3 bb3 eb-1 g9 c",
         {{0, 96, 54, 100}, {96, 96, 58, 100}, {192, 96, 3, 100}, {288, 96, 127, 100}, {384, 96, 120, 100}}},
        {"B3 C#4 c##4 cb4", {{0, 96, 59, 100}, {96, 96, 61, 100}, {192, 96, 62, 100}, {288, 96, 59, 100}}},
        {"c-1 d e", {{0, 96, 0, 100}, {96, 96, 2, 100}, {192, 96, 4, 100}}}, // the octave stays
        {"c4/8, d4 | e4", {{0, 48, 60, 100}, {48, 48, 62, 100}, {96, 48, 64, 100}}},
        {"", {}},
    };
    for (const NotationCase &c : cases) EXPECT_EQ(notes_of(c.text), c.notes) << c.text;
}

// Marks keep the position they sit at between notes. cc3 follows c4/8 at 48. say follows d4, which
// keeps the eighth length, at 96. The bar check before r is also at 96, and the whole line is
// three eighths, 144. Program and say marks carry a name, with value 0.
TEST(NoteLine, MarksSitBetweenNotes) {
    NoteLine line;
    std::vector<NotationMessage> messages;
    ASSERT_TRUE(parse_note_line("@lead c4/8 cc3=64 bend=-8192 tempo=90.5 d4 say=hi speed=2 formant=70 | r",
                                100, &line, &messages));
    // Seven marks, in the order they were written.
    ASSERT_EQ(line.marks.size(), 7u);
    const MarkKind kinds[] = {MarkKind::Program, MarkKind::Controller, MarkKind::Bend,   MarkKind::Tempo,
                              MarkKind::Say,     MarkKind::Speed,      MarkKind::Formant};
    const double values[] = {0, 64, -8192, 90.5, 0, 2, 70};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(line.marks[i].kind, kinds[i]) << i;
        EXPECT_EQ(line.marks[i].value, values[i]) << i;
    }
    EXPECT_EQ(line.marks[0].name, "lead");
    EXPECT_EQ(line.marks[1].number, 3);
    EXPECT_EQ(line.marks[4].name, "hi");
    bool exact = true;
    EXPECT_EQ(fraction_ticks(line.marks[1].at, TPB, &exact), 48);
    EXPECT_EQ(fraction_ticks(line.marks[4].at, TPB, &exact), 96);
    ASSERT_EQ(line.bar_checks.size(), 1u);
    EXPECT_EQ(fraction_ticks(line.bar_check_at[0], TPB, &exact), 96);
    EXPECT_EQ(fraction_ticks(line.length, TPB, &exact), 144);
}

struct BadCase {
    const char *text;
    // Byte offset into the text where the first message points.
    std::size_t offset;
    const char *message; // a part of the message
};

// Offsets point at the bad part of a token, not always its start. "c4/0" points at the slash (2),
// "cc1=128" at the value (4), "tempo=0" at the value (6) and "c4x" at the x (2).
TEST(NoteLine, ErrorsNameTheOffendingToken) {
    const BadCase cases[] = {
        {"c4 x4 d4", 3, "expected a note"},
        {"c4 h9", 3, "expected a note"},
        {"c4/0", 2, "expected a note length"},
        {"c4/x", 2, "expected a note length"},
        {"c4/4*0", 2, "multiplier"},
        {"g#9", 0, "outside c-1 to g9"},
        {"c10", 0, "outside c-1 to g9"},
        {"[c4 e4", 0, "not closed"},
        {"[]", 0, "empty chord"},
        {"c4!0", 2, "accent velocity"},
        {"v0 c4", 0, "velocity v1 to v127"},
        {"c4 cc8=1", 3, "unknown setting"},
        {"cc1=128", 4, "controller value 0 to 127"},
        {"bend=9000", 5, "pitch bend"},
        {"tempo=0", 6, "tempo of 1 to 6000"},
        {"@ c4", 0, "patch name"},
        {"c4x", 2, "unexpected 'x'"},
    };
    for (const BadCase &c : cases) {
        NoteLine line;
        std::vector<NotationMessage> messages;
        // Each line fails, and its first message is an error, not a warning.
        EXPECT_FALSE(parse_note_line(c.text, 100, &line, &messages)) << c.text;
        ASSERT_FALSE(messages.empty()) << c.text;
        EXPECT_EQ(messages[0].offset, c.offset) << c.text << ": " << messages[0].text;
        EXPECT_NE(messages[0].text.find(c.message), std::string::npos) << c.text << ": " << messages[0].text;
        EXPECT_FALSE(messages[0].warning);
    }
}

// A tie to a different note only warns, at the tied note's offset 0. Both notes are kept.
TEST(NoteLine, BrokenTieIsAWarning) {
    NoteLine line;
    std::vector<NotationMessage> messages;
    EXPECT_TRUE(parse_note_line("c4~ d4", 100, &line, &messages));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].warning);
    EXPECT_EQ(messages[0].offset, 0u);
    EXPECT_EQ(line.notes.size(), 2u);
}

// Parsing goes on after an error. The second bad token y2 is reported at offset 6, and c4 and d4
// are still read.
TEST(NoteLine, SeveralErrorsInOneLine) {
    NoteLine line;
    std::vector<NotationMessage> messages;
    EXPECT_FALSE(parse_note_line("x1 c4 y2 d4", 100, &line, &messages));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].offset, 6u);
    EXPECT_EQ(line.notes.size(), 2u); // the good notes are still read
}

TEST(AutomationLine, StepsRampsAndHolds) {
    AutomationLine line;
    std::vector<NotationMessage> messages;
    ASSERT_TRUE(parse_automation_line("64/4 0>127/2 r/4 | 10", 0, 127, &line, &messages));
    ASSERT_EQ(line.items.size(), 3u);
    bool exact = true;
    EXPECT_FALSE(line.items[0].ramp);
    EXPECT_EQ(line.items[0].from, 64);
    EXPECT_TRUE(line.items[1].ramp);
    EXPECT_EQ(line.items[1].to, 127);
    EXPECT_EQ(fraction_ticks(line.items[1].length, TPB, &exact), 192);
    EXPECT_EQ(fraction_ticks(line.items[2].start, TPB, &exact), 384); // after the hold
    EXPECT_EQ(fraction_ticks(line.length, TPB, &exact), 480);
    EXPECT_FALSE(parse_automation_line("-9000", -8192, 8191, &line, &messages));
    EXPECT_FALSE(parse_automation_line("0>200/4", 0, 127, &line, &messages));
}

TEST(NoteNames, RoundTrip) {
    // note_name and note_number are inverses over 0 to 127.
    for (int n = 0; n < 128; ++n) EXPECT_EQ(note_number(note_name(n)), n) << n;
    EXPECT_EQ(note_number("c4"), 60);
    EXPECT_EQ(note_number("x"), -1);
    // A bare name is refused here, although a note line accepts it by keeping the octave.
    EXPECT_EQ(note_number("c"), -1); // a name on its own needs an octave
    // a9 would be 129, past the range.
    EXPECT_EQ(note_number("a9"), -1);
}

} // namespace
