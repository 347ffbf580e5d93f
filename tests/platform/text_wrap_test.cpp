/*
 * Tests line wrapping, with widths measured by a callback that counts bytes. The `wrap` helper
 * calls `text_wrap` twice: first with no line array and capacity 0 to get the line count, then
 * with an array of that size. Each `TextLine` it returns gives a start and length into the text.
 * The cases check breaks at blanks, then after path separators, then inside words, with CR, CRLF
 * and LF ending lines.
 */
#include "platform/text_wrap.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// One unit per byte: widths are byte counts.
double bytes(const char *, int length, void *) {
    return length;
}

std::vector<std::string> wrap(const std::string &text, double width) {
    int count = text_wrap(text.data(), static_cast<int>(text.size()), width, bytes, nullptr, nullptr, 0);
    std::vector<TextLine> lines(static_cast<std::size_t>(count));
    // The second pass must report the same count as the first, or the array would hold the wrong
    // number of lines.
    EXPECT_EQ(
        text_wrap(text.data(), static_cast<int>(text.size()), width, bytes, nullptr, lines.data(), count),
        count);
    std::vector<std::string> out;
    for (const TextLine &l : lines)
        out.push_back(text.substr(static_cast<std::size_t>(l.start), static_cast<std::size_t>(l.length)));
    return out;
}

using Lines = std::vector<std::string>;

TEST(TextWrap, BreaksAtBlanksThenFoldersThenCharacters) {
    // Blanks at a break belong to neither line, so "one   two" at width 3 gives "one" and "two".
    // Two CRs in a row give an empty line between them.
    struct Case {
        const char *text;
        double width;
        Lines lines;
    } cases[] = {
        {"short", 10, {"short"}},
        {"", 10, {""}},
        {"one two three four", 9, {"one two", "three", "four"}},
        {"one   two", 3, {"one", "two"}},
        {"/home/user/Games/qm.exe", 10, {"/home/", "user/", "Games/", "qm.exe"}},
        {"C:\\Games\\Quillmoor\\qm.exe", 10, {"C:\\Games\\", "Quillmoor\\", "qm.exe"}},
        {"abcdefghijklmnopq", 5, {"abcde", "fghij", "klmno", "pq"}},
        {"Games & Stuff && more", 30, {"Games & Stuff && more"}},
        {"50% @C &x", 30, {"50% @C &x"}},
        {"a\rb", 10, {"a", "b"}},
        {"a\r\nb\nc", 10, {"a", "b", "c"}},
        {"a\r\rb", 10, {"a", "", "b"}},
        {"The file:\r/x/y/z.exe\rNothing was changed.",
         9,
         {"The file:", "/x/y/", "z.exe", "Nothing", "was", "changed."}},
        {"wide", 0, {"w", "i", "d", "e"}}, // at least one character per line
    };
    for (const Case &c : cases) EXPECT_EQ(wrap(c.text, c.width), c.lines) << c.text;
}

TEST(TextWrap, NeverSplitsAUtf8Character) {
    // "é" is two bytes: a width of 3 bytes holds one of them.
    EXPECT_EQ(wrap("\xC3\xA9\xC3\xA9\xC3\xA9", 3), (Lines{"\xC3\xA9", "\xC3\xA9", "\xC3\xA9"}));
    // A character wider than the line still gets a line of its own.
    EXPECT_EQ(wrap("\xE2\x82\xAC", 1), (Lines{"\xE2\x82\xAC"}));
}

TEST(TextWrap, KeepsEveryByteOfALongMessage) {
    std::string path = "/home/player/Games & Stuff/";
    while (path.size() < 3000) path += "a very long folder name/";
    path += "qm.exe";
    std::string text = "The aspect ratio could not be written: it is a folder.\r" + path +
                       "\rNothing was changed.\rThe backup " + path + ".old holds the original.";
    ASSERT_GT(text.size(), 6000u);
    Lines lines = wrap(text, 60);
    std::string joined;
    for (const std::string &line : lines) {
        EXPECT_LE(line.size(), 60u) << line;
        joined += line;
    }
    // CRs end lines and never appear in one, and blanks at breaks are dropped, so both sides are
    // compared without blanks.
    std::string expected;
    for (char c : text)
        if (c != ' ' && c != '\r') expected += c;
    std::string joined_without_blanks;
    for (char c : joined)
        if (c != ' ') joined_without_blanks += c;
    EXPECT_EQ(joined_without_blanks, expected) << "every character but the blanks at breaks is kept";
    // The 19 bytes are the message's tail, so nothing was lost at the end.
    EXPECT_EQ(lines.back().substr(lines.back().size() - 19), "holds the original.");
}

TEST(TextWrap, CountsLinesBeyondTheCapacity) {
    const char text[] = "a b c d e";
    TextLine lines[2];
    EXPECT_EQ(text_wrap(text, 9, 1, bytes, nullptr, lines, 2), 5);
    EXPECT_EQ(lines[1].start, 2);
    EXPECT_EQ(lines[1].length, 1);
}

} // namespace
