// Breaking a message into lines that fit a width, for message boxes: every byte of the text is kept
// (only the blanks at a line break are dropped), and no character has a meaning of its own.
#pragma once

// One line: text[start .. start + length).
struct TextLine {
    int start;
    int length;
};

// Width of text[0..length) in the caller's unit (pixels of a font, for example).
using TextMeasure = double (*)(const char *text, int length, void *context);

// Splits text[0..length) into lines no wider than `max_width`:
// - a carriage return, a line feed, or the pair CR LF ends a line (an empty line stays a line);
// - a line too wide breaks at its last blank that fits (blanks at the break are dropped), else after
//   its last "/" or "\" that fits (paths break between folders), else after the last whole UTF-8
//   character that fits; a line always takes at least one character.
// Stores up to `capacity` lines in `lines` and returns the number of lines the whole text needs
// (call with capacity 0 to size the array).
int text_wrap(const char *text, int length, double max_width, TextMeasure measure, void *context,
              TextLine *lines, int capacity);
