// The text resource parser and the loader's own behaviour: sections, entries and escapes, the
// line splitting rule, the maximum, and the locale switching and range rules of the getters.
#include <gtest/gtest.h>

#include "TxtLoader.h"

#include <string>
#include <vector>

namespace
{
    // Feeds small resource texts through Load and single lines through Read, then exercises locale
    // switching and the getters on the shared loader. Each text is loaded into strings preset to
    // this mark, which separates an element the parser never wrote from one it set to an empty
    // string. The loader is one shared object, so both fixtures release it in TearDown and no test
    // inherits a changed string or locale.
    const char* const untouched = "?";   // what a destination element holds before a Load

    struct ParseCase
    {
        // Becomes the last part of the test's name, so it has to be unique in the table and made
        // of letters, digits or underscores.
        const char* name;
        std::string text;
        FlgTable section;
        int maximum;
        // Its length also sets the size of the destination. Load is told the maximum but not that
        // size, so the list needs an element for every entry the text will store; the final "?"
        // shows that nothing more was written.
        std::vector<std::string> expected;   // the destination afterwards; "?" = kept as it was
    };

    void PrintTo (const ParseCase& c, std::ostream* os) { *os << c.name; }

    // load() takes all its input as arguments, so that TEST_F tests can use the fixture too:
    // GetParam() works only under TEST_P.
    class TxtLoaderParse : public ::testing::TestWithParam<ParseCase>
    {
    protected:
        void SetUp() override { loader = TxtLoader::getInstance(); }
        void TearDown() override { TxtLoader::releaseInstance(); }

        /** Loads `text` (given by address and length like a built-in resource) into a
            destination of `expected.size()` elements that all start as "?". */
        std::vector<std::string> load (const std::string& text, FlgTable section, int maximum, size_t slots,
                                       int length = -1)
        {
            std::vector<juce::String> destination (slots, untouched);
            const char* pointer = text.c_str();
            const int textLength = length >= 0 ? length : (int) text.size();
            loader->Load (&pointer, &textLength, section, destination.data(), maximum);

            std::vector<std::string> result;
            for (auto& s : destination)
                result.push_back (s.toStdString());
            return result;
        }

        TxtLoader* loader = nullptr;
    };

    // Defined ahead of the table, which concatenates it while being initialised in the order of
    // definition.
    const std::string bom = "\xEF\xBB\xBF";

    // What decides an ID: blank lines and # lines take none, while another line under a marker
    // takes one even without a quote. So in LineWithoutQuoteKeepsItsId the first line stores "" as
    // ID 0 and "b" becomes ID 1. Of a line with several quoted parts only the first counts. A
    // marker containing EOF ends the text, and two section names in one marker select a single
    // section.
    const ParseCase parseCases[] = {
        { "CrLfResourceWithBomLine", bom + "\r\n:STR\r\n\r\n\"\"\r\n\r\n\"one\"\r\n\"two\"\r\n\r\n:EOF\r\n",
          FLG_STR, 8, { "", "one", "two", "?" } },
        { "LfOnlyText", ":STR\n\"a\"\n\n\"b\"\n", FLG_STR, 8, { "a", "b", "?" } },
        { "CrOnlyText", ":STR\r\"a\"\r\r\"b\"\r", FLG_STR, 8, { "a", "b", "?" } },
        { "MixedLineEnds", ":STR\n\"a\"\r\n\"b\"\r\"c\"\n\r\n\"d\"", FLG_STR, 8, { "a", "b", "c", "d", "?" } },
        { "LastLineWithoutLineEnd", ":STR\r\n\"a\"\r\n\"b\"", FLG_STR, 8, { "a", "b", "?" } },
        { "Escapes", ":STR\n\"a\\nb\"\n\"say \\\"hi\\\" now\"\n\"x\\\\y\"\n\"t\\tr\\r\"\n",
          FLG_STR, 8, { "a\nb", "say \"hi\" now", "x\\y", "t\tr\r", "?" } },
        { "UnknownEscapeKeepsBackslash", ":STR\n\"\\q\\x9\\\"\"\n", FLG_STR, 8, { "\\q\\x9\"", "?" } },
        { "BackslashAtLineEnd", ":STR\n\"ab\\\n\"c\"\n", FLG_STR, 8, { "ab\\", "c", "?" } },
        { "UnclosedEntryRunsToLineEnd", ":STR\n\"open entry\n\"next\"\n", FLG_STR, 8, { "open entry", "next", "?" } },
        { "TextAroundQuotesIgnored", ":STR\n   \"spaced\"\nlabel \"OK\" tail \"more\"\n", FLG_STR, 8, { "spaced", "OK", "?" } },
        { "CommentsAndBlankLinesTakeNoId", ":STR\n\n\"a\"\n# \"not an entry\"\n\n\r\n\"b\"\n", FLG_STR, 8, { "a", "b", "?" } },
        { "EmptyEntryTakesAnId", ":STR\n\"\"\n\"b\"\n", FLG_STR, 8, { "", "b", "?" } },
        { "LineWithoutQuoteKeepsItsId", ":STR\nno quotes here\n\"b\"\n", FLG_STR, 8, { "", "b", "?" } },
        { "BomAndMarkerOnOneLineIsNoMarker", bom + ":STR\r\n\"a\"\r\n", FLG_STR, 8, { "?", "?" } },
        { "LangAndStrOnOneMarkerSelectsLang", ":LANG STR\n\"x\"\n", FLG_STR, 8, { "?", "?" } },
        { "LangAndStrOnOneMarkerLoadsAsLang", ":LANG STR\n\"x\"\n", FLG_LANG, 8, { "x", "?" } },
        { "FontMacBeforeLang", ":LANG FONT_MAC\n\"f\"\n", FLG_FONT_MAC, 8, { "f", "?" } },
        { "MarkersAreCaseSensitive", ":str\n\"x\"\n:STR\n\"y\"\n", FLG_STR, 8, { "y", "?" } },
        { "EofInsideMarkerStops", ":STR\n\"a\"\n:xxEOFxx\n\"b\"\n", FLG_STR, 8, { "a", "?" } },
        { "EofInSectionMarkerStopsAtOnce", ":STR_EOF\n\"a\"\n", FLG_STR, 8, { "?", "?" } },
        { "EofAsEntryTextIsNotAMarker", ":STR\n\"EOF\"\n\"b\"\n", FLG_STR, 8, { "EOF", "b", "?" } },
        { "UnknownMarkerEntriesIgnored", ":FONT_WIN\n\"w\"\n:STR\n\"s\"\n:OTHER\n\"o\"\n", FLG_STR, 8, { "s", "?" } },
        { "RepeatedSectionContinuesNumbering", ":STR\n\"a\"\n:LANG\n\"l\"\n:STR\n\"b\"\n", FLG_STR, 8, { "a", "b", "?" } },
        { "MissingSectionLoadsNothing", ":LANG\n\"l\"\n", FLG_STR, 8, { "?", "?" } },
        { "FewerEntriesThanMaximumKeepRest", ":STR\n\"a\"\n", FLG_STR, 3, { "a", "?", "?" } },
        { "MoreEntriesThanMaximumIgnored", ":STR\n\"a\"\n\"b\"\n\"c\"\n", FLG_STR, 2, { "a", "b", "?" } },
        { "LinesBeforeAnyMarkerAreSectionNone", "\"n\"\n:STR\n\"s\"\n", FLG_NONE, 8, { "n", "?" } },
        { "MalformedUtf8BytesBecomeReplacementCharacters", ":STR\n\"a\xFF" "b\"\n\"\xE6\x97\"\n\"\xC0\xAF\"\n",
          FLG_STR, 8, { "a\xEF\xBF\xBD" "b", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD", "?" } },
        { "Utf8Kept", ":LANG\n\"日本語\"\n\"Русский\"\n", FLG_LANG, 8, { "日本語", "Русский", "?" } },
    };

    TEST_P (TxtLoaderParse, LoadsTheSelectedEntries)
    {
        const auto& c = GetParam();
        EXPECT_EQ (load (c.text, c.section, c.maximum, c.expected.size()), c.expected);
    }

    // Names the cases by their table name, so a failure reads
    // Cases/TxtLoaderParse.LoadsTheSelectedEntries/Escapes and not a bare index.
    INSTANTIATE_TEST_SUITE_P (Cases, TxtLoaderParse, ::testing::ValuesIn (parseCases),
                              [] (const auto& info) { return std::string (info.param.name); });

    TEST_F (TxtLoaderParse, StopsAtTheGivenLengthAndAtANul)
    {
        // The length ends the text inside the second entry, which is then read as unclosed.
        const std::string text = ":STR\n\"abc\"\n\"defgh\"\n\"ijk\"\n";
        // The cut is at byte 14: 5 for the marker line, 6 for the "abc" line and 3 for the quote,
        // d and e.
        EXPECT_EQ (load (text, FLG_STR, 8, 4, (int) text.find ("fgh")), (std::vector<std::string> { "abc", "de", "?", "?" }));

        // Bytes after an embedded NUL belong to the next line, never to the entry before it.
        const std::string withNul = std::string (":STR\n\"ab") + '\0' + "cd\"\n\"e\"\n";
        // The remainder cd" is a line of its own: its only quote opens an entry with nothing after
        // it, which stores an empty string as ID 1.
        EXPECT_EQ (load (withNul, FLG_STR, 8, 4), (std::vector<std::string> { "ab", "", "e", "?" }));
    }

    TEST_F (TxtLoaderParse, OverlongLineIsCutWithinTheBufferAtACharacterBoundary)
    {
        // The line is a quote, an "x" and 3000 two-byte characters: its first 2047 bytes end in the
        // first half of a character, which is dropped with it.
        std::string accents;
        for (int i = 0; i < 3000; ++i)
            accents += "\xC3\xA9";   // é

        const auto result = load (":STR\n\"x" + accents + "\"\n\"next\"\n", FLG_STR, 8, 3);
        // Of the 2047 bytes the quote and the x take 2, leaving 2045: 1022 whole characters of 2
        // bytes and one odd byte that is dropped. The opening quote is not stored, so 1 + 2044 =
        // 2045 bytes remain.
        EXPECT_EQ (result[0].size(), 1u + 2 * 1022);
        EXPECT_TRUE (result[0] == "x" + accents.substr (0, 2 * 1022));
        // One x and 1022 accents; a kept half character would decode as one more.
        EXPECT_EQ (juce::String::fromUTF8 (result[0].c_str()).length(), 1023);
        EXPECT_EQ (result[1], "next");   // the cut line keeps its own ID and no more
        EXPECT_EQ (result[2], untouched);
    }

    TEST_F (TxtLoaderParse, NullOrNegativeInputLoadsNothing)
    {
        std::vector<juce::String> destination (2, untouched);
        const char* nullText = nullptr;
        const char* text = ":STR\n\"a\"\n";
        // The exact length of text, so each call below differs from a valid one in a single
        // argument.
        const int length = 9;
        const int negative = -1;
        loader->Load (&nullText, &length, FLG_STR, destination.data(), 2);
        loader->Load (&text, &negative, FLG_STR, destination.data(), 2);
        loader->Load (nullptr, &length, FLG_STR, destination.data(), 2);
        EXPECT_EQ (destination[0], untouched);
    }

    //==============================================================================
    struct ReadCase
    {
        const char* line;
        const char* expected;
    };

    TEST (TxtLoaderRead, UnescapesOneEntry)
    {
        // In the third case the escaped backslash must not hide the quote after it, or the entry
        // would run on to "y".
        const ReadCase cases[] = {
            { "\"a\\nb\"", "a\nb" },
            { "\"\\\"quoted\\\"\" after", "\"quoted\"" },
            { "prefix \"x\\\\\" \"y\"", "x\\" },
            { "\"\\a\\b\"", "\\a\\b" },
            { "\"unclosed", "unclosed" },
            { "\"\\", "\\" },
            { "no quote", "" },
            { "\"\"", "" },
        };

        for (const auto& c : cases)
        {
            char output[64];
            // Without the fill a missing terminating NUL could go unnoticed, since the stack may
            // happen to hold zeros.
            std::memset (output, 'X', sizeof (output));
            TxtLoader::Read (c.line, output);
            EXPECT_STREQ (output, c.expected) << "line: " << c.line;
        }
    }

    //==============================================================================
    class TxtLoaderInstance : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Starts from a new loader even if one is left over, so the start-up language is
            // chosen again.
            TxtLoader::releaseInstance();
            TxtLoader::createInstance();
            loader = TxtLoader::getInstance();
        }
        void TearDown() override { TxtLoader::releaseInstance(); }

        TxtLoader* loader = nullptr;
    };

    TEST_F (TxtLoaderInstance, CreatesOneInstanceWithAStartUpLanguage)
    {
        EXPECT_EQ (TxtLoader::findInstance(), loader);
        TxtLoader::createInstance();
        EXPECT_EQ (TxtLoader::getInstance(), loader);
        EXPECT_LT (loader->getLocale(), 12u);
        EXPECT_EQ (*loader->getString (1), "KVX-520");

        for (unsigned int i = 0; i < 12; ++i)
            EXPECT_TRUE (loader->isLocale (i)) << i;
        EXPECT_FALSE (loader->isLocale (12));

        // From here on the fixture's pointer refers to the released loader, so the checks ask for
        // the instance anew. findInstance only looks, while getInstance creates one.
        TxtLoader::releaseInstance();
        EXPECT_EQ (TxtLoader::findInstance(), nullptr);
        EXPECT_NE (TxtLoader::getInstance(), nullptr);
        EXPECT_LT (TxtLoader::getInstance()->getLocale(), 12u);
    }

    TEST_F (TxtLoaderInstance, SetLocaleLoadsOnlyAnotherIndex)
    {
        loader->setLocale (3);
        ASSERT_EQ (loader->getLocale(), 3u);
        EXPECT_EQ (*loader->getString (4), "Aceptar");

        // The same index again must not reload: a changed string survives it.
        *loader->getString (4) = "changed";
        loader->setLocale (3);
        EXPECT_EQ (*loader->getString (4), "changed");

        loader->setLocale (11);
        EXPECT_EQ (*loader->getString (6), "キャンセル");
        EXPECT_EQ (*loader->getFont(), "Hiragino Maru Gothic Pro W4");

        loader->setLocale (12);   // out of range: nothing changes
        EXPECT_EQ (loader->getLocale(), 11u);
        EXPECT_EQ (*loader->getString (6), "キャンセル");

        // Index 11 was loaded in between, so going back to 3 loads again and the text set by hand
        // above is gone.
        loader->setLocale (3);
        EXPECT_EQ (*loader->getString (4), "Aceptar");
    }

    TEST_F (TxtLoaderInstance, OutOfRangeGettersGiveTheEmptyString)
    {
        loader->setLocale (0);
        // 24 and 12 are the first indexes past the end; 0xFFFFFFFF is what -1 becomes as an
        // unsigned argument.
        for (juce::String* s : { loader->getString (24), loader->getString (0xFFFFFFFFu), loader->getLang (12),
                                 loader->getFont (12), loader->getLang (0xFFFFFFFFu) })
        {
            ASSERT_NE (s, nullptr);
            EXPECT_TRUE (s->isEmpty());
        }
        // 23 is the last valid index, so the range check may not stop one short.
        EXPECT_EQ (*loader->getString (23), "Connect your %s and your computer using a USB cable.");
        EXPECT_EQ (*loader->getLang (0), "English");
    }
}
