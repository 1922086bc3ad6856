// The built-in resources as the loader reads them: the twelve languages, the language resource
// with fonts and names, the byte layout every resource keeps, and the warning icon's data.
#include <gtest/gtest.h>

#include "Binary.h"
#include "TxtLoader.h"

#include <cstdint>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace
{
    // Marks a slot that Load did not write. An empty string would not do, because it is itself a
    // valid entry: English text 0 is empty.
    const char* const untouched = "?";

    class BuiltInResources : public ::testing::Test
    {
    protected:
        // The loader is shared, so each test takes it here and gives it back in TearDown; use the
        // pointer only between the two.
        void SetUp() override { loader = TxtLoader::getInstance(); }
        void TearDown() override { TxtLoader::releaseInstance(); }

        /** The ":STR" entries of a locale index, in 30 slots so that any surplus shows. */
        std::vector<juce::String> strings (unsigned int locale)
        {
            std::vector<juce::String> slots (30, untouched);
            loader->Load (locale, FLG_STR, slots.data(), (int) slots.size());
            return slots;
        }

        std::vector<juce::String> languageSection (FlgTable section)
        {
            // Twenty slots for twelve expected entries, so that entries running on from another
            // section would show in the last eight.
            std::vector<juce::String> slots (20, untouched);
            loader->Load (&language_txt_pointer, &language_txt_length, section, slots.data(), (int) slots.size());
            return slots;
        }

        TxtLoader* loader = nullptr;
    };

    /** The printf conversions of a text, in order: "%s", "%d", "%02d". */
    std::vector<std::string> placeholders (const juce::String& text)
    {
        const std::string s = text.toStdString();
        // Takes a percent sign, optional digits and exactly one lower-case letter. The single
        // letter matters where a text runs on without a space: "%swordt" gives "%s". Conversions
        // with a precision, flags or an upper-case letter would need a wider pattern.
        static const std::regex conversion ("%[0-9]*[a-z]");
        std::vector<std::string> found;
        // The iterators point into s, which is why the text is copied to a named string that lives
        // through the loop.
        for (auto it = std::sregex_iterator (s.begin(), s.end(), conversion); it != std::sregex_iterator(); ++it)
            found.push_back (it->str());
        return found;
    }

    TEST_F (BuiltInResources, EnglishHoldsTheModelNamesAndTexts)
    {
        const auto en = strings (0);
        EXPECT_EQ (en[0], "");
        EXPECT_EQ (en[1], "KVX-520");
        EXPECT_EQ (en[2], "KVX-2400");
        EXPECT_EQ (en[3], "Updater Program");
        EXPECT_EQ (en[13], "Current Version: Ver. %d.%02d");
        EXPECT_EQ (en[23], "Connect your %s and your computer using a USB cable.");
    }

    TEST_F (BuiltInResources, EveryLanguageHasTwentyFourEntriesWithEnglishPlaceholders)
    {
        const auto en = strings (0);

        for (unsigned int locale = 0; locale < 12; ++locale)
        {
            const auto s = strings (locale);
            SCOPED_TRACE ("locale " + std::to_string (locale));

            // Checks presence only. An entry that was loaded but is empty passes here, as text 0
            // does.
            for (int id = 0; id < 24; ++id)
                EXPECT_NE (s[(size_t) id], untouched) << "text " << id << " missing";
            for (size_t id = 24; id < s.size(); ++id)
                EXPECT_EQ (s[id], untouched) << "surplus text " << id;

            // The first three entries, the empty one and the two model names, are the same in all
            // languages.
            for (int id = 0; id < 3; ++id)
                EXPECT_EQ (s[(size_t) id], en[(size_t) id]) << "text " << id;

            // Conversions are compared in order as well as by kind, because printf-style arguments
            // are matched by position: a translation that swapped or dropped one would be filled
            // with the wrong value.
            for (int id = 3; id < 24; ++id)
            {
                // Portuguese and Korean say "the version was updated" without the model name.
                const bool noModelName = id == 17 && (locale == 7 || locale == 10);
                const auto expected = noModelName ? std::vector<std::string>() : placeholders (en[(size_t) id]);
                EXPECT_EQ (placeholders (s[(size_t) id]), expected) << "text " << id << ": " << s[(size_t) id];
            }
        }
    }

    TEST_F (BuiltInResources, OnlyFrenchGermanItalianAndRussianBreakTheirConnectLines)
    {
        // Locale indices in the order of the language table: French, German, Italian and Russian.
        const std::set<unsigned int> twoLineLanguages = { 1, 2, 4, 6 };

        for (unsigned int locale = 0; locale < 12; ++locale)
        {
            const auto s = strings (locale);
            // Collecting the ids and comparing whole sets catches a break in an unexpected text as
            // well as a missing one.
            std::set<int> withBreak;
            for (int id = 0; id < 24; ++id)
                if (s[(size_t) id].containsChar ('\n'))
                    withBreak.insert (id);

            const auto expected = twoLineLanguages.count (locale) ? std::set<int> { 21, 23 } : std::set<int>();
            EXPECT_EQ (withBreak, expected) << "locale " << locale;
            // The two positions agree only if the first line break is followed by a space. For
            // "ab\n c" both are 2; for "ab\nc" the first search gives -1 and the second 2.
            for (int id : withBreak)
                EXPECT_EQ (s[(size_t) id].indexOf ("\n "), s[(size_t) id].indexOfChar ('\n'))
                    << "locale " << locale << " text " << id << ": the second line begins with a space";
        }

        // The literal is split after \xA2 because a hex escape takes in as many hex digits as
        // follow, and the b of the next word would be read as one.
        EXPECT_EQ (strings (1)[21], juce::String::fromUTF8 ("1. Connectez votre %s et votre ordinateur \xC3\xA0 l'aide\n d'un c\xC3\xA2" "ble USB."));
    }

    TEST_F (BuiltInResources, TranslationsKeepTheirOwnSpellingAndSpacing)
    {
        struct Quirk { unsigned int locale; int id; const char* text; };
        // Each row must match to the last character, including the closing space of the Russian
        // text and the wide space in the Japanese one. The rows are UTF-8 literals, so this source
        // has to be saved in that encoding.
        const Quirk quirks[] = {
            { 6, 16, "Пожалуйста, немного подождите завершения процесса обновления. " },   // trailing space
            { 5, 15, "De firmware van uw %swordt bijgewerkt." },
            { 5, 18, "Er is en fout opgetreden." },
            { 5, 11, "Uw %s is niet aangesloten" },
            { 7, 15, "Atualizando o firmware do seu%s." },
            { 7, 17, "A versão foi actualizada." },
            { 10, 14, "업데이트 버전 : Ver. %d.%02d" },
            { 10, 17, "버전 업데이트 되었습니다." },
            { 11, 13, "現在のバージョン：\u3000Ver. %d.%02d" },   // ideographic space
            { 9, 13, "目前版本： %d.%02d版" },
            { 8, 4, "确定" },
            { 3, 21, "1. Conecte su %s y su ordenador con un cable USB." },
            { 2, 7, "Schließen" },
            { 4, 13, "Versione attualmente installata: %d.%02d" },
        };

        for (const auto& q : quirks)
            EXPECT_EQ (strings (q.locale)[(size_t) q.id], juce::String::fromUTF8 (q.text))
                << "locale " << q.locale << " text " << q.id;
    }

    TEST_F (BuiltInResources, LanguageResourceGivesMacFontsAndNames)
    {
        struct Language { const char* name; const char* macFont; };
        // The order is that of the locale indices, with the name and font of one language in each
        // row.
        const Language languages[12] = {
            { "English", "Arial" }, { "Français", "Arial" }, { "Deutsch", "Arial" },
            { "Español", "Arial" }, { "Italiano", "Arial" }, { "Nederlands", "Arial" },
            { "Русский", "Helvetica Neue" }, { "Português", "Arial" },
            { "简体中文", "Heiti SC" }, { "繁體中文", "Heiti TC" },
            { "한국어", "AppleGothic Regular" }, { "日本語", "Hiragino Maru Gothic Pro W4" },
        };

        const auto fonts = languageSection (FLG_FONT_MAC);
        const auto names = languageSection (FLG_LANG);

        for (unsigned int i = 0; i < 12; ++i)
        {
            EXPECT_EQ (fonts[i], juce::String::fromUTF8 (languages[i].macFont)) << i;
            EXPECT_EQ (names[i], juce::String::fromUTF8 (languages[i].name)) << i;
            // The loader's own getters must agree with the sections read directly, which ties
            // getFont to the Mac list and not to the Windows one.
            EXPECT_EQ (*loader->getFont (i), fonts[i]) << i;
            EXPECT_EQ (*loader->getLang (i), names[i]) << i;
        }
        for (size_t i = 12; i < fonts.size(); ++i)
        {
            EXPECT_EQ (fonts[i], untouched) << i;
            EXPECT_EQ (names[i], untouched) << i;
        }

        // Twelve entries precede ":FONT_MAC" in ":FONT_WIN", which no selector reads.
        EXPECT_EQ (languageSection (FLG_STR)[0], untouched);
        // Without a section selector the first line takes slot 0, so the font of locale n sits in
        // slot n + 1: slot 9 belongs to locale 8, simplified Chinese. Twelve fonts end at slot 12,
        // and slot 13 shows that reading stopped at the next marker.
        std::vector<juce::String> none (30, untouched);
        loader->Load (&language_txt_pointer, &language_txt_length, FLG_NONE, none.data(), 30);
        EXPECT_EQ (none[0], "");           // the byte-order mark line
        EXPECT_EQ (none[1], "Arial");      // the first Windows font
        EXPECT_EQ (none[9], "Microsoft YaHei");
        EXPECT_EQ (none[13], untouched);
    }

    //==============================================================================
    struct RawResource
    {
        const char* name;
        const char* const* pointer;
        const int* length;
        // The section markers expected in this resource, in file order and with the closing
        // ":EOF".
        std::vector<std::string> markers;
    };

    std::vector<RawResource> rawResources()
    {
        std::vector<RawResource> all = { { "language", &language_txt_pointer, &language_txt_length,
                                           { ":FONT_WIN", ":FONT_MAC", ":LANG", ":EOF" } } };
        for (unsigned int i = 0; i < 12; ++i)
            all.push_back ({ "language resource", textList[i].pointer, textList[i].length, { ":STR", ":EOF" } });
        return all;
    }

    TEST (BuiltInResourceBytes, EveryResourceKeepsItsLayout)
    {
        EXPECT_EQ (language_txt_length, 517);

        // Starts at -1 because the language resource comes first in the list; the number in a
        // failure message is then the locale index for the other twelve.
        int index = -1;
        for (const auto& r : rawResources())
        {
            SCOPED_TRACE (std::string (r.name) + " " + std::to_string (index++));
            ASSERT_GT (*r.length, 0);
            // Built with an explicit length, so a NUL inside the text is kept and can be found
            // below. The closing NUL lies at index length and is not counted.
            const std::string text (*r.pointer, (size_t) *r.length);
            EXPECT_EQ ((*r.pointer)[*r.length], '\0') << "no NUL after the text";
            EXPECT_EQ (text.find ('\0'), std::string::npos);

            // Lines: the byte-order mark first, CR LF everywhere, ":EOF" and CR LF last.
            std::vector<std::string> lines;
            size_t start = 0;
            // Each pass cuts one line at its LF and moves start behind it. The test for lf > start
            // comes first so that lf - 1 stays within the line; an empty line is CR LF alone and
            // gives a text of length 0.
            for (size_t lf; (lf = text.find ('\n', start)) != std::string::npos; start = lf + 1)
            {
                ASSERT_TRUE (lf > start && text[lf - 1] == '\r') << "line " << lines.size() << " does not end in CR LF";
                lines.push_back (text.substr (start, lf - 1 - start));
                EXPECT_EQ (lines.back().find ('\r'), std::string::npos) << "lone CR in line " << lines.size();
            }
            // Holds only if the last LF is also the last byte of the resource.
            EXPECT_EQ (start, text.size()) << "text after the last line end";
            // The least a resource can have is the mark, one section marker, a blank line and
            // ":EOF". Being an ASSERT, it also keeps front and back off an empty list.
            ASSERT_GE (lines.size(), 4u);
            EXPECT_EQ (lines.front(), "\xEF\xBB\xBF");
            EXPECT_EQ (lines.back(), ":EOF");

            // Every marker in order, a blank line after it and one before the next.
            std::vector<std::string> markers;
            for (size_t i = 0; i < lines.size(); ++i)
            {
                // Whatever begins with a colon counts as a marker, so a text starting with one
                // would fail the comparison at the end.
                if (lines[i].empty() || lines[i][0] != ':')
                    continue;
                markers.push_back (lines[i]);
                if (lines[i] != ":EOF")
                {
                    EXPECT_TRUE (i + 1 < lines.size() && lines[i + 1].empty()) << "no blank line after " << lines[i];
                }
                // From the second marker on there is an earlier line, so i - 1 cannot go below
                // zero. The first marker follows the byte-order mark line directly and is exempt.
                if (markers.size() > 1)
                {
                    EXPECT_TRUE (lines[i - 1].empty()) << "no blank line before " << lines[i];
                }
            }
            EXPECT_EQ (markers, r.markers);
        }
    }

    TEST (BuiltInResourceBytes, TextsAreTheReleasedOnesByteForByte)
    {
        // The texts as they were checked against the translations: a changed byte anywhere (an
        // editor's trimmed space, a lost byte-order mark, a "corrected" spelling) shows here. A
        // deliberate change of a text updates its line.
        struct Fingerprint { const char* name; int length; uint64_t fnv1a; };
        // Rows follow the order of textList, with the language resource last; the loop pairs them
        // by index alone, and the names serve only the messages.
        const Fingerprint released[13] = {
            { "english", 746, 0x2298b40f4822574bull },
            { "french", 892, 0x6f1fa7af7e05f5fcull },
            { "german", 849, 0x0296c3eb6bed509eull },
            { "spanish", 804, 0x7c8657a96dc59edeull },
            { "italian", 860, 0x68285c2589448718ull },
            { "dutch", 714, 0x86d6295524ced3bbull },
            { "russian", 1428, 0x974aee7af025efceull },
            { "portuguese", 715, 0x51d25c251f736f08ull },
            { "simplified_chinese", 589, 0x78b4e110c70774cdull },
            { "traditional_chinese", 588, 0x8098ca894bb55b8cull },
            { "korean", 812, 0x576799dbc065d23eull },
            { "japanese", 1038, 0x1720a905a9b62aceull },
            { "language", 517, 0xd9aeda0cb524c418ull },
        };

        for (int i = 0; i < 13; ++i)
        {
            // The conditional yields a temporary, and binding it to a const reference keeps it
            // alive for the whole pass.
            const auto& resource = i < 12 ? textList[i] : BinaryList { &language_txt_pointer, &language_txt_length };
            uint64_t hash = 0xcbf29ce484222325ull;
            // FNV-1a: XOR the byte in, then multiply, letting the 64-bit product wrap. The cast to
            // unsigned char matters where char is signed: a UTF-8 byte such as 0xC3 would
            // otherwise be sign-extended and flip the upper 56 bits of the hash.
            for (int b = 0; b < *resource.length; ++b)
                hash = (hash ^ static_cast<unsigned char> ((*resource.pointer)[b])) * 0x100000001b3ull;

            EXPECT_EQ (*resource.length, released[i].length) << released[i].name;
            EXPECT_EQ (hash, released[i].fnv1a) << released[i].name;
        }
    }

    TEST (BuiltInResourceBytes, WarningIconIsThePngInTheImageList)
    {
        EXPECT_EQ (warning_png_length, 3141);
        // Compares addresses, not contents: the image list must refer to the same data as the
        // named resource, so a second copy of the icon would fail.
        EXPECT_EQ (*imageList[0].pointer, warning_png_pointer);
        EXPECT_EQ (*imageList[0].length, warning_png_length);
        // The eight-byte PNG signature. It holds CR LF and a lone LF, so data that had its line
        // ends converted would no longer match.
        EXPECT_EQ (std::string (warning_png_pointer, 8), std::string ("\x89PNG\r\n\x1a\n", 8));
    }
}
