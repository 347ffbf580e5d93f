// Reader of note and automation lines.
#include "song/song_notation.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <numeric>

// Adds over the least common multiple of the denominators, then reduces by the gcd: 1/4 + 1/8
// gives g 4 and 3/8, and 1/4 + 1/4 gives 2/4, reduced to 1/2. A zero sum becomes 0/1, because the
// gcd of 0 and the denominator is the denominator.
Fraction fraction_add(Fraction a, Fraction b) {
    const std::int64_t g = std::gcd(a.den, b.den);
    Fraction r{a.num * (b.den / g) + b.num * (a.den / g), a.den / g * b.den};
    const std::int64_t h = std::gcd(r.num < 0 ? -r.num : r.num, r.den);
    if (h > 1) r.num /= h, r.den /= h;
    return r;
}

// Cross-cancels before multiplying to keep the products small: 3/8 * 2/3 gives g1 3 and g2 2, so
// (1*1)/(4*1) = 1/4. A gcd is 0 only when both of its arguments are 0, and the guards turn that
// into 1.
Fraction fraction_mul(Fraction a, std::int64_t num, std::int64_t den) {
    std::int64_t g1 = std::gcd(a.num < 0 ? -a.num : a.num, den);
    std::int64_t g2 = std::gcd(num, a.den);
    if (g1 == 0) g1 = 1;
    if (g2 == 0) g2 = 1;
    return Fraction{(a.num / g1) * (num / g2), (a.den / g2) * (den / g1)};
}

// Cross-multiplies in 128 bits so that two 64-bit products cannot overflow. The comparison holds
// only while both denominators are positive.
bool fraction_less(Fraction a, Fraction b) {
    return static_cast<__int128>(a.num) * b.den < static_cast<__int128>(b.num) * a.den;
}

// A fraction counts whole notes and a beat is a quarter, hence the factor 4. The remainder rounds
// half up: 1/12 at 96 ticks per beat is 384/12 = 32 exactly, and at 100 ticks it is 400/12 = 33
// remainder 4, which gives 33 with exact false.
std::int64_t fraction_ticks(Fraction f, std::int32_t ticks_per_beat, bool *exact) {
    const __int128 scaled = static_cast<__int128>(f.num) * 4 * ticks_per_beat;
    const __int128 q = scaled / f.den, r = scaled % f.den;
    if (exact) *exact = r == 0;
    return static_cast<std::int64_t>(2 * r >= f.den ? q + 1 : q);
}

namespace {

// Letters c d e f g a b as semitones above c.
int letter_semitone(char c) {
    // Lowercases the letter first, so "C4" reads the same as "c4".
    switch (std::tolower(static_cast<unsigned char>(c))) {
    case 'c':
        return 0;
    case 'd':
        return 2;
    case 'e':
        return 4;
    case 'f':
        return 5;
    case 'g':
        return 7;
    case 'a':
        return 9;
    case 'b':
        return 11;
    default:
        return -1;
    }
}

// A cursor over one line that collects messages. Only error sets failed; warnings leave the result
// true.
struct Reader {
    const std::string &s;
    std::size_t i = 0;
    std::vector<NotationMessage> *messages;
    bool failed = false;

    bool done() const { return i >= s.size(); }
    // Returns '\0' past the end, which is_token_end treats as a token end.
    char peek(std::size_t ahead = 0) const { return i + ahead < s.size() ? s[i + ahead] : '\0'; }
    void skip_space() {
        while (!done() && (std::isspace(static_cast<unsigned char>(s[i])) || s[i] == ',')) ++i;
    }
    void error(std::size_t at, const std::string &text) {
        messages->push_back({at, text, false});
        failed = true;
    }
    void warn(std::size_t at, const std::string &text) { messages->push_back({at, text, true}); }
    // Skips to the next space, after an error inside a token.
    void skip_token() {
        while (!done() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    }
    // Reads at most 12 unsigned digits, so the value stays far below the int64 limit. A longer run
    // leaves the extra digits unread for the caller to reject.
    bool read_int(std::int64_t *v) {
        const std::size_t start = i;
        while (!done() && std::isdigit(static_cast<unsigned char>(s[i])) && i - start < 12) ++i;
        if (i == start) return false;
        *v = std::strtoll(s.substr(start, i - start).c_str(), nullptr, 10);
        return true;
    }
    // The whole span of sign, digits and dots, up to 20 characters, must parse. For "1.2.3" strtod
    // stops at "1.2", so the cursor goes back to the start and the call fails.
    bool read_number(double *v) {
        const std::size_t start = i;
        if (peek() == '-' || peek() == '+') ++i;
        while (!done() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.') && i - start < 20)
            ++i;
        const std::string t = s.substr(start, i - start);
        char *end = nullptr;
        *v = std::strtod(t.c_str(), &end);
        if (t.empty() || end != t.c_str() + t.size() || !std::isfinite(*v)) {
            i = start;
            return false;
        }
        return true;
    }

    // Length "/N" (a 1/N note) with dots, "t" (two thirds, triplets) and "*M" (M times as long).
    bool read_length(Fraction *len) {
        const std::size_t at = i;
        ++i; // '/'
        std::int64_t d = 0;
        if (!read_int(&d) || d < 1 || d > 1024) {
            error(at, "expected a note length such as /4, /8., /8t or /1*2");
            return false;
        }
        Fraction f{1, d};
        Fraction add = f;
        while (peek() == '.') {
            ++i;
            add = fraction_mul(add, 1, 2);
            f = fraction_add(f, add);
        }
        if (peek() == 't') {
            ++i;
            f = fraction_mul(f, 2, 3);
        }
        if (peek() == '*') {
            ++i;
            std::int64_t m = 0;
            if (!read_int(&m) || m < 1 || m > 4096) {
                error(at, "expected a multiplier 1 to 4096 after '*'");
                return false;
            }
            f = fraction_mul(f, m, 1);
        }
        *len = f;
        return true;
    }
};

// Commas, ']' and '|' end a token as well as space, so "c4," and "[c4 e4]" split cleanly.
bool is_token_end(char c) {
    return c == '\0' || std::isspace(static_cast<unsigned char>(c)) || c == ',' || c == ']' || c == '|';
}

// Reads a note name at the reader; `octave` is the sticky octave. Returns -1 (nothing consumed) when
// the text is no note name.
int read_note(Reader &r, int *octave) {
    const std::size_t start = r.i;
    int semitone = letter_semitone(r.peek());
    if (semitone < 0) return -1;
    ++r.i;
    // Only a 'b' after the letter lowers the pitch: "bb3" is b flat (11 - 1), while a leading 'b'
    // is the letter itself.
    while (r.peek() == '#' || (r.peek() == 'b' && r.i > start)) {
        // After the letter, 'b' is a flat: "bb" is b flat, "eb4" e flat.
        semitone += r.peek() == '#' ? 1 : -1;
        ++r.i;
    }
    // A '-' starts an octave only when a digit follows, so "c-1" is read and the '-' in "c-" is
    // left unread.
    if (std::isdigit(static_cast<unsigned char>(r.peek())) ||
        (r.peek() == '-' && std::isdigit(static_cast<unsigned char>(r.peek(1))))) {
        const bool negative = r.peek() == '-';
        if (negative) ++r.i;
        std::int64_t o = 0;
        r.read_int(&o);
        *octave = static_cast<int>(negative ? -o : o);
    }
    if (*octave < -1 || *octave > 9) return -2;
    // For example "c#4" gives (4 + 1) * 12 + 1 = 61, and "c-1" gives 0.
    return (*octave + 1) * 12 + semitone;
}

} // namespace

// The impossible starting octave forces an explicit octave: "c" alone fails the range test.
// Trailing text fails too, as does "g#9", which gives 128 against the 127 of "g9".
int note_number(const std::string &name) {
    Reader r{name, 0, nullptr};
    int octave = 1000;
    const int n = read_note(r, &octave);
    if (n < 0 || octave == 1000 || !r.done() || n > 127) return -1;
    return n;
}

// 60 gives "c4" and 0 gives "c-1"; the note must not be negative, because its remainder indexes
// the names.
std::string note_name(int note) {
    static const char *names[12] = {"c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "b"};
    return std::string(names[note % 12]) + std::to_string(note / 12 - 1);
}

// The starting velocity is the parameter, and each "vN" replaces it for the rest of the line.
// Octave 4 and a quarter note are the defaults until a note or length changes them.
bool parse_note_line(const std::string &text, int velocity, NoteLine *out,
                     std::vector<NotationMessage> *messages) {
    Reader r{text, 0, messages};
    int octave = 4;
    Fraction length{1, 4};
    Fraction pos{0, 1};
    // Holds each tie still open, by pitch, as an index into out->notes.
    std::map<int, std::size_t> open_ties; // pitch -> index of the note that a '~' continues
    *out = NoteLine{};

    // Ends ties that the chord or note just read did not continue.
    auto close_ties = [&](const std::vector<int> &continued) {
        for (auto it = open_ties.begin(); it != open_ties.end();) {
            bool kept = false;
            for (int p : continued) kept = kept || p == it->first;
            if (!kept) {
                r.warn(out->notes[it->second].offset,
                       "tie '~' is not followed by the same note; the tie is ignored");
                it = open_ties.erase(it);
            } else {
                ++it;
            }
        }
    };

    while (true) {
        r.skip_space();
        if (r.done()) break;
        const std::size_t at = r.i;
        const char c = r.peek();
        // Records both the text offset and the musical position of each bar line for the caller to
        // check.
        if (c == '|') {
            ++r.i;
            out->bar_checks.push_back(at);
            out->bar_check_at.push_back(pos);
            continue;
        }
        // Marks: name=value and @patch.
        if (c == '@') {
            ++r.i;
            const std::size_t name_at = r.i;
            while (!is_token_end(r.peek())) ++r.i;
            if (r.i == name_at) {
                r.error(at, "expected a patch name after '@'");
                continue;
            }
            out->marks.push_back({pos, MarkKind::Program, 0, 0, text.substr(name_at, r.i - name_at), at});
            continue;
        }
        // An '=' counts only inside the current token; one found further along the line belongs to
        // a later token.
        const std::size_t eq = text.find('=', at);
        std::size_t token_end = at;
        while (!is_token_end(token_end < text.size() ? text[token_end] : '\0')) ++token_end;
        if (eq != std::string::npos && eq < token_end) {
            const std::string key = text.substr(at, eq - at);
            const std::string value = text.substr(eq + 1, token_end - eq - 1);
            r.i = token_end;
            MarkItem m{pos, MarkKind::Controller, 0, 0, "", at};
            char *end = nullptr;
            const double v = std::strtod(value.c_str(), &end);
            const bool numeric = !value.empty() && end == value.c_str() + value.size() && std::isfinite(v);
            auto need = [&](double lo, double hi, const char *what) {
                if (!numeric || v < lo || v > hi || v != std::floor(v)) {
                    r.error(eq + 1, "expected " + std::string(what) + " after '" + key + "='");
                    return false;
                }
                return true;
            };
            // Only cc1 to cc7 are accepted; "cc10" fails the size test and is reported as an
            // unknown setting.
            if (key.size() == 3 && key[0] == 'c' && key[1] == 'c' && key[2] >= '1' && key[2] <= '7') {
                m.number = key[2] - '0';
                if (!need(0, 127, "a controller value 0 to 127")) continue;
            } else if (key == "bend") {
                m.kind = MarkKind::Bend;
                if (!need(-8192, 8191, "a pitch bend -8192 to 8191")) continue;
            } else if (key == "tempo") {
                m.kind = MarkKind::Tempo;
                // A tempo may be fractional, such as 120.5, because the integer check in need is
                // not used here.
                if (!numeric || !(v >= 1 && v <= 6000)) {
                    r.error(eq + 1, "expected a tempo of 1 to 6000 beats per minute after 'tempo='");
                    continue;
                }
            } else if (key == "say") {
                m.kind = MarkKind::Say;
                m.name = value;
                if (value.empty()) {
                    r.error(eq + 1, "expected a speech text name after 'say='");
                    continue;
                }
            } else if (key == "speed") {
                m.kind = MarkKind::Speed;
                if (!need(1, 64, "a speech speed 1 (fastest) to 64 synthesizer frames per phoneme frame"))
                    continue;
            } else if (key == "formant") {
                m.kind = MarkKind::Formant;
                if (!need(0, 127, "a formant shift 0 to 127 (64: none)")) continue;
            } else {
                r.error(at, "unknown setting '" + key + "=' (cc1..cc7, bend, tempo, say, speed, formant)");
                continue;
            }
            m.value = v;
            out->marks.push_back(m);
            continue;
        }
        // A 'v' with no digit after it falls through to note reading and is reported there.
        if (c == 'v' && std::isdigit(static_cast<unsigned char>(r.peek(1)))) {
            ++r.i;
            std::int64_t v = 0;
            r.read_int(&v);
            if (v < 1 || v > 127 || !is_token_end(r.peek())) {
                r.error(at, "expected a velocity v1 to v127");
                r.skip_token();
                continue;
            }
            velocity = static_cast<int>(v);
            continue;
        }
        // Notes, chords and rests, each with an optional length, accent and tie.
        std::vector<int> pitches;
        std::vector<std::size_t> offsets;
        bool rest = false;
        bool bad = false;
        // "r" or "r/8" is a rest; the test on the next character keeps other tokens starting with
        // 'r' out of the rest case.
        if (c == 'r' && (is_token_end(r.peek(1)) || r.peek(1) == '/')) {
            ++r.i;
            rest = true;
        } else if (c == '[') {
            ++r.i;
            while (true) {
                r.skip_space();
                if (r.done()) {
                    r.error(at, "chord '[' is not closed with ']'");
                    bad = true;
                    break;
                }
                if (r.peek() == ']') {
                    ++r.i;
                    break;
                }
                const std::size_t note_at = r.i;
                const int n = read_note(r, &octave);
                if (n < 0 || n > 127 || !is_token_end(r.peek())) {
                    r.error(note_at, n == -2 || n > 127 ? "note outside c-1 to g9"
                                                        : "expected a note name such as c4, f#3 or bb2");
                    // Skipping stops at ']' so that the closing bracket is still seen and the
                    // chord ends there.
                    while (!r.done() && !std::isspace(static_cast<unsigned char>(r.peek())) &&
                           r.peek() != ']')
                        ++r.i;
                    bad = true;
                    continue;
                }
                pitches.push_back(n);
                offsets.push_back(note_at);
            }
            if (!bad && pitches.empty()) {
                r.error(at, "empty chord");
                bad = true;
            }
        } else {
            const int n = read_note(r, &octave);
            if (n == -1) {
                r.error(at,
                        "expected a note (c4, f#3, bb2), a rest (r), a chord ([c4 e4]), a velocity (v90), "
                        "a patch (@name), a setting (cc1=64) or a bar line (|)");
                r.skip_token();
                continue;
            }
            if (n == -2 || n > 127) {
                r.error(at, "note outside c-1 to g9");
                r.skip_token();
                continue;
            }
            pitches.push_back(n);
            offsets.push_back(at);
        }
        if (bad) {
            r.skip_token();
            continue;
        }
        // The length carries over: it stays in effect for every later note, chord and rest until
        // another one is given.
        if (r.peek() == '/') {
            if (!r.read_length(&length)) {
                r.skip_token();
                continue;
            }
        }
        // An accent applies only to this note or chord; the line velocity stays as it was.
        int note_velocity = velocity;
        if (r.peek() == '!') {
            const std::size_t v_at = r.i;
            ++r.i;
            std::int64_t v = 0;
            if (!r.read_int(&v) || v < 1 || v > 127) {
                r.error(v_at, "expected an accent velocity !1 to !127");
                r.skip_token();
                continue;
            }
            note_velocity = static_cast<int>(v);
        }
        bool tie = false;
        if (r.peek() == '~') {
            ++r.i;
            tie = true;
        }
        if (!is_token_end(r.peek())) {
            r.error(r.i, "unexpected '" + std::string(1, r.peek()) + "' after a note");
            r.skip_token();
            continue;
        }
        if (rest) {
            close_ties({});
        } else {
            // Ties on pitches this chord does not repeat are warned and dropped. For "c4~ c4/8",
            // the second c adds 1/8 to the held quarter, making 3/8, and closes the tie unless it
            // is tied again.
            close_ties(pitches);
            for (std::size_t k = 0; k < pitches.size(); ++k) {
                auto it = open_ties.find(pitches[k]);
                if (it != open_ties.end()) {
                    NoteItem &held = out->notes[it->second];
                    held.length = fraction_add(held.length, length);
                    if (!tie) open_ties.erase(it);
                    continue;
                }
                out->notes.push_back({pos, length, pitches[k], note_velocity, offsets[k]});
                if (tie) open_ties[pitches[k]] = out->notes.size() - 1;
            }
        }
        // Notes, chords and rests each advance the position by their length, and a tied
        // continuation does too.
        pos = fraction_add(pos, length);
    }
    // Ties still open at the end of the line are warned and ignored.
    close_ties({});
    out->length = pos;
    return !r.failed;
}

bool parse_automation_line(const std::string &text, double lo, double hi, AutomationLine *out,
                           std::vector<NotationMessage> *messages) {
    Reader r{text, 0, messages};
    Fraction length{1, 4};
    Fraction pos{0, 1};
    *out = AutomationLine{};
    // The bounds are shown as whole numbers in messages, truncated from their double values.
    const std::string range =
        std::to_string(static_cast<long long>(lo)) + " to " + std::to_string(static_cast<long long>(hi));
    while (true) {
        r.skip_space();
        if (r.done()) break;
        const std::size_t at = r.i;
        if (r.peek() == '|') {
            ++r.i;
            out->bar_checks.push_back(at);
            out->bar_check_at.push_back(pos);
            continue;
        }
        AutomationItem item{pos, length, 0, 0, false, at};
        bool hold = false;
        // 'r' always holds. A '-' holds only when it stands alone or before a length, so "-5" is
        // read as a number.
        if (r.peek() == 'r' || r.peek() == '-') {
            if (r.peek() == 'r' || is_token_end(r.peek(1)) || r.peek(1) == '/') {
                ++r.i;
                hold = true;
            }
        }
        if (!hold) {
            // A plain value sets from and to alike; a '>' with an end value turns the item into a
            // ramp, as in "0>127/1".
            if (!r.read_number(&item.from) || item.from < lo || item.from > hi) {
                r.error(at, "expected a value " + range + ", a ramp such as 0>127/1, or a hold r/4");
                r.skip_token();
                continue;
            }
            item.to = item.from;
            if (r.peek() == '>') {
                ++r.i;
                const std::size_t to_at = r.i;
                if (!r.read_number(&item.to) || item.to < lo || item.to > hi) {
                    r.error(to_at, "expected the ramp's end value " + range);
                    r.skip_token();
                    continue;
                }
                item.ramp = true;
            }
        }
        if (r.peek() == '/') {
            if (!r.read_length(&length)) {
                r.skip_token();
                continue;
            }
        }
        if (!is_token_end(r.peek())) {
            r.error(r.i, "unexpected '" + std::string(1, r.peek()) + "' in an automation line");
            r.skip_token();
            continue;
        }
        // The item takes the length read just now, not the one it was created with. A hold
        // advances the position but adds no item.
        item.length = length;
        if (!hold) out->items.push_back(item);
        pos = fraction_add(pos, length);
    }
    out->length = pos;
    return !r.failed;
}
