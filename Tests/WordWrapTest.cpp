// Line breaks for the window's boxes of many lines, on a fixture of widths measured in the face
// itself, so that each case holds whatever face the machine resolves.
#include <gtest/gtest.h>

#include "TestNames.h"
#include "WordWrap.h"

namespace
{
    // The font is built on the first call and then shared, so the width of a box and the text
    // broken into it are measured in the same face. The case table holds only literals, so
    // registering the tests measures nothing.
    const juce::Font& face()
    {
        static const juce::Font font (juce::Font::getDefaultSansSerifFontName(), 13.0f, juce::Font::plain);
        return font;
    }

    float widthOf (const char* line) { return WordWrap::lineWidth (face(), line); }

    struct WrapCase
    {
        const char* what;
        const char* text;
        const char* widestLine;   // the box is as wide as this line, plus half a pixel
        // With 2, five words in a box as wide as "alpha beta" need more lines than allowed, and
        // the text is expected back unchanged.
        int maxLines;
        const char* expected;
    };

    // Where expected equals text, no break may be added. In the "lone last word" case, filling
    // each line would leave "KVX-520." alone, so "your" moves down with it. "wxyz" stays alone
    // because "abcdefghijklmnop wxyz" is wider than the box.
    const WrapCase wrapCases[] = {
        { "a text that fits stays as it is", "Updating your KVX-520 firmware.", "Updating your KVX-520 firmware.", 12,
          "Updating your KVX-520 firmware." },
        { "a box of one line is the toolkit's to squeeze", "Updating your KVX-520 firmware.", "Updating your", 1,
          "Updating your KVX-520 firmware." },
        { "a wider text is broken at its spaces", "alpha beta gamma delta epsilon", "alpha beta gamma", 12,
          "alpha beta gamma\ndelta epsilon" },
        { "the model name is not broken at its hyphen", "Updating your KVX-520 now", "Updating your KVX-", 12,
          "Updating your\nKVX-520 now" },
        { "a lone last word takes the word before it along", "Updating the firmware of your KVX-520.",
          "Updating the firmware of your", 12, "Updating the firmware of\nyour KVX-520." },
        { "a lone word stays where the word before it does not fit", "a abcdefghijklmnop wxyz", "a abcdefghijklmnop", 12,
          "a abcdefghijklmnop\nwxyz" },
        { "a word wider than the box leaves it to the toolkit", "tiny extraordinarilylongword", "tiny extra", 12,
          "tiny extraordinarilylongword" },
        { "more lines than the box holds leave it to the toolkit", "alpha beta gamma delta epsilon", "alpha beta", 2,
          "alpha beta gamma delta epsilon" },
        { "each part of a text with line breaks is broken, the empty line under it kept",
          "alpha beta gamma delta\n\n", "alpha beta gamma", 12, "alpha beta\ngamma delta\n\n" },
        { "a part that fits is left alone, its indent too", "1. Connect it\n and your computer with a cable.",
          "and your computer with", 12, "1. Connect it\n and your computer\nwith a cable." },
    };

    // GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
    // WrapCase; without it a failure would print the struct's raw bytes.
    void PrintTo (const WrapCase& c, std::ostream* os) { *os << c.what; }

    class WordWrapInto : public ::testing::TestWithParam<WrapCase> {};

    TEST_P (WordWrapInto, BoxOfItsWidth)
    {
        const auto& c = GetParam();
        // The half pixel keeps rounding from deciding whether the widest line fits, and is too
        // little to admit another letter.
        const float width = widthOf (c.widestLine) + 0.5f;
        const auto result = WordWrap::intoBox (face(), c.text, width, c.maxLines);
        EXPECT_EQ (result, juce::String (c.expected)) << c.what << ", box " << width << " px";

        // Each line of a text broken here fits its box unsqueezed.
        if (result != juce::String (c.text))
        {
            // A text returned unchanged is not measured, as it may be wider than its box, like the
            // one-line case.
            for (const auto& line : juce::StringArray::fromLines (result))
                EXPECT_LE (WordWrap::lineWidth (face(), line), width) << c.what << ": \"" << line << "\"";
        }
    }

    // GoogleTest needs a distinct name for each case, so no two may share their description.
    INSTANTIATE_TEST_SUITE_P (Cases, WordWrapInto, ::testing::ValuesIn (wrapCases),
                              [] (const auto& info) { return testkit::testName (info.param.what); });
}
