/*
    The UTF-8 rules at every edge of the table of well-formed byte sequences: one byte either
    side of each range, sequences cut by the end of the text, and the control codes.
*/
#include "Utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST (Utf8, CharLengthAtEveryEdgeOfTheWellFormedRanges)
{
    struct Case
    {
        std::vector<unsigned char> bytes;
        int length;   // 0: not a well-formed character
        const char* what;
    };
    const std::vector<Case> cases = {
        { { 0x41 }, 1, "ASCII" },
        { { 0x7F }, 1, "DEL is still one character" },
        { { 0x80 }, 0, "a stray continuation byte" },
        { { 0xC1, 0xBF }, 0, "an overlong two-byte form" },
        { { 0xC2, 0x80 }, 2, "U+0080, the first two-byte character" },
        { { 0xDF, 0xBF }, 2, "U+07FF, the last two-byte character" },
        { { 0xC3, 0x41 }, 0, "a lead byte followed by ASCII" },
        { { 0xE0, 0x9F, 0xBF }, 0, "an overlong three-byte form" },
        { { 0xE0, 0xA0, 0x80 }, 3, "U+0800, the first three-byte character" },
        { { 0xED, 0x9F, 0xBF }, 3, "U+D7FF, just below the surrogates" },
        { { 0xED, 0xA0, 0x80 }, 0, "U+D800, a surrogate" },
        { { 0xEE, 0x80, 0x80 }, 3, "U+E000, just above the surrogates" },
        { { 0xEF, 0xBF, 0xBD }, 3, "U+FFFD" },
        { { 0xF0, 0x8F, 0xBF, 0xBF }, 0, "an overlong four-byte form" },
        { { 0xF0, 0x90, 0x80, 0x80 }, 4, "U+10000, the first four-byte character" },
        { { 0xF4, 0x8F, 0xBF, 0xBF }, 4, "U+10FFFF, the last code point" },
        { { 0xF4, 0x90, 0x80, 0x80 }, 0, "beyond U+10FFFF" },
        { { 0xF5, 0x80, 0x80, 0x80 }, 0, "a lead byte no character has" },
        { { 0xE2, 0x82 }, 0, "three bytes cut after two" },
        { { 0xF0, 0x9F, 0x98 }, 0, "four bytes cut after three" },
        { {}, 0, "nothing left" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (Utf8::charLength (c.bytes.data(), c.bytes.size()), c.length);
    }

    // The end of the text counts, not the end of the buffer: a character whose bytes lie past
    // the end is cut, even when those bytes would complete it.
    const unsigned char euro[] = { 0xE2, 0x82, 0xAC };
    EXPECT_EQ (Utf8::charLength (euro, 3), 3);
    EXPECT_EQ (Utf8::charLength (euro, 2), 0);
}

TEST (Utf8, ControlCodesAreC0DelAndC1Only)
{
    struct Case
    {
        std::string text;
        bool control;
    };
    const std::vector<Case> cases = {
        { "\x01", true }, { "\x1F", true }, { " ", false }, { "~", false }, { "\x7F", true },
        { "\xC2\x80", true }, { "\xC2\x9F", true }, { "\xC2\xA0", false }, { "\xC3\x80", false },
        { "\xE2\x82\xAC", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::PrintToString (c.text));
        const auto* s = reinterpret_cast<const unsigned char*> (c.text.data());
        const int length = Utf8::charLength (s, c.text.size());
        ASSERT_EQ (length, (int) c.text.size());
        EXPECT_EQ (Utf8::isControl (s, length), c.control);
    }
}
