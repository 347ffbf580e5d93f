// Greedy line breaking over a caller-supplied measure.
#include "platform/text_wrap.h"

namespace {

// Index just past the UTF-8 character that starts at `i` (a stray continuation byte counts alone).
int next_char(const char *text, int i, int end) {
    // The lead byte is taken without being checked, so a stray continuation byte moves on by one.
    ++i;
    while (i < end && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    return i;
}

// count keeps growing past capacity, so text_wrap can return the total number of lines needed even
// when `lines` is too small.
struct Breaker {
    const char *text;
    double max_width;
    TextMeasure measure;
    void *context;
    TextLine *lines;
    int capacity;
    int count;

    void emit(int start, int length) {
        if (count < capacity) lines[count] = TextLine{start, length};
        ++count;
    }

    // Lines of one paragraph text[start..end), which holds no line break.
    void paragraph(int start, int end) {
        // An empty paragraph still makes one line, of length zero.
        if (start == end) {
            emit(start, 0);
            return;
        }
        int pos = start;
        while (pos < end) {
            // The longest run of whole characters from `pos` that fits (at least one character).
            int fit = pos;
            while (fit < end) {
                int next = next_char(text, fit, end);
                // The measure is skipped for the first character, so every line takes at least
                // one.
                if (fit > pos && measure(text + pos, next - pos, context) > max_width) break;
                fit = next;
            }
            if (fit == end) {
                emit(pos, end - pos);
                return;
            }
            int line_end = fit, resume = fit;
            int blank = -1;
            // The search starts at text[fit], so a blank just after the fitting run counts. With
            // "ab cd", where "ab c" fits: fit is 4, the blank is at 2, the line is "ab", and the
            // next line resumes at 3 with "cd".
            for (int k = fit; k > pos; --k) {
                if (text[k] == ' ') {
                    blank = k;
                    break;
                }
            }
            if (blank >= 0) {
                line_end = blank;
                while (line_end > pos && text[line_end - 1] == ' ') --line_end;
                resume = blank;
            } else {
                for (int k = fit - 1; k > pos; --k) {
                    if (text[k] == '/' || text[k] == '\\') {
                        // The break goes after the slash, so the slash stays on the upper line;
                        // because k stays above pos, that line is never empty.
                        line_end = resume = k + 1;
                        break;
                    }
                }
            }
            emit(pos, line_end - pos);
            while (resume < end && text[resume] == ' ') ++resume;
            pos = resume;
        }
    }
};

} // namespace

int text_wrap(const char *text, int length, double max_width, TextMeasure measure, void *context,
              TextLine *lines, int capacity) {
    Breaker b = {text, max_width, measure, context, lines, capacity, 0};
    int start = 0;
    for (int i = 0; i < length; ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        b.paragraph(start, i);
        // CR LF ends only one line.
        if (text[i] == '\r' && i + 1 < length && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    // A text that ends in a line break gets an empty last line here.
    b.paragraph(start, length);
    return b.count;
}
