// The start-up language: locale names from the environment turned into identifiers, and the
// identifiers matched against the locale codes, most preferred first.
#include <gtest/gtest.h>

#include "PreferredLanguages.h"
#include "TxtLoader.h"

#include <string>
#include <vector>

namespace
{
    juce::StringArray list (std::initializer_list<const char*> items)
    {
        juce::StringArray result;
        for (auto* item : items)
            result.add (juce::String::fromUTF8 (item));
        return result;
    }

    TEST (PreferredLanguages, LocaleNamesBecomeIdentifiers)
    {
        struct Case { const char* localeName; const char* identifier; };
        const Case cases[] = {
            { "fr_CA.UTF-8", "fr_CA" },
            { "pt_BR", "pt_BR" },
            { "de", "de" },
            { "en_US.ISO-8859-1@euro", "en_US" },
            { "zh_CN.UTF-8", "zh-Hans_CN" },
            { "zh_SG", "zh-Hans_SG" },
            { "zh_TW.UTF-8", "zh-Hant_TW" },
            { "zh_HK.Big5-HKSCS", "zh-Hant_HK" },
            { "zh_MO", "zh-Hant_MO" },
            { "zh_Hant_CN", "zh-Hant_CN" },     // an explicit script wins over the territory
            { "zh-hans-tw", "zh-Hans_TW" },
            { "zh_Hant", "zh-Hant" },
            { "zh", "zh" },                     // no script to be had: matches nothing
            { "sr_RS@latin", "sr_RS" },
            { "  ja_JP.eucJP  ", "ja_JP" },
            { "C", "" },
            { "POSIX", "" },
            { "C.UTF-8", "" },
            { "", "" },
            { "_", "" },
            { "12_34", "" },
            { "fr_FR\xC3\xA9", "" },              // not a locale name
            { "de\xFF\xFF_DE", "" },
        };

        for (const auto& c : cases)
            EXPECT_EQ (PreferredLanguages::toIdentifier (c.localeName), juce::String (c.identifier)) << c.localeName;
    }

    TEST (PreferredLanguages, EnvironmentGivesLanguageListThenMessagesLocale)
    {
        struct Case
        {
            const char *language, *lcAll, *lcMessages, *lang;
            std::vector<std::string> expected;
        };
        const Case cases[] = {
            { nullptr, nullptr, nullptr, nullptr, {} },
            { nullptr, nullptr, nullptr, "de_DE.UTF-8", { "de_DE" } },
            { "nb:fr_CA", nullptr, nullptr, "en_GB.UTF-8", { "nb", "fr_CA", "en_GB" } },
            { "", "", "", "ko_KR.UTF-8", { "ko_KR" } },                                  // empty counts as unset
            { nullptr, "C", "POSIX", "it_IT.UTF-8", {} },                               // the first set one decides, even C
            { nullptr, "es_ES.UTF-8", "ru_RU.UTF-8", "ja_JP.UTF-8", { "es_ES" } },      // only the first that counts
            { nullptr, nullptr, "ru_RU.UTF-8", "ja_JP.UTF-8", { "ru_RU" } },
            { "zh_TW:zh::C:en", nullptr, nullptr, "zh_CN.UTF-8", { "zh-Hant_TW", "zh", "en", "zh-Hans_CN" } },
            { "C", "C.UTF-8", nullptr, nullptr, {} },
            { "fr\xC3\xA9:de", nullptr, nullptr, "\xFF", { "de" } },                 // not locale names
            { ":::", nullptr, nullptr, "ja_JP", { "ja_JP" } },
            // C or POSIX as the locale of messages: untranslated, LANGUAGE not consulted
            { nullptr, "C.UTF-8", nullptr, "de_DE.UTF-8", {} },
            { "fr", nullptr, nullptr, "C", {} },
            { "fr:de", nullptr, "POSIX", "de_DE.UTF-8", {} },
            { "fr", "", "", "C.UTF-8", {} },                                           // empty LC_ALL is unset
            { "fr", nullptr, "de_DE.UTF-8", "C", { "fr", "de_DE" } },                  // LANG=C is not the first set
            // None of the three set: LANGUAGE alone
            { "fr", nullptr, nullptr, nullptr, { "fr" } },
            { "pt_BR:de", "", nullptr, "", { "pt_BR", "de" } },
        };

        for (const auto& c : cases)
        {
            PreferredLanguages::Environment environment;
            environment.language = c.language;
            environment.lcAll = c.lcAll;
            environment.lcMessages = c.lcMessages;
            environment.lang = c.lang;

            std::vector<std::string> got;
            for (const auto& s : PreferredLanguages::fromEnvironment (environment))
                got.push_back (s.toStdString());
            EXPECT_EQ (got, c.expected) << "LANGUAGE=" << (c.language ? c.language : "(unset)")
                                        << " LANG=" << (c.lang ? c.lang : "(unset)");
        }
    }

    TEST (PreferredLanguages, IdentifiersMatchTheFirstLocaleCodeTheyBeginWith)
    {
        struct Case { juce::StringArray preferred; unsigned int locale; };
        const Case cases[] = {
            { list ({}), 0 },
            { list ({ "nb", "fr_CA" }), 1 },              // unknown first, then French
            { list ({ "zh-Hant_TW" }), 9 },
            { list ({ "zh_CN" }), 0 },                    // neither "zh-Hans" nor "zh-Hant"
            { list ({ "zh_CN", "ko_KR" }), 10 },
            { list ({ "zh-Hans_CN" }), 8 },
            { list ({ "ZH-HANT" }), 9 },                  // case is ignored
            { list ({ "pt_BR" }), 7 },
            { list ({ "ja_JP", "de_DE" }), 11 },          // the most preferred wins
            { list ({ "", "nl_BE" }), 5 },
            { list ({ "e" }), 0 },                        // shorter than every code: no match
            { list ({ "english-but-very-long-name" }), 0 },
            { list ({ "xxxxxxxxxxxxxxxru" }), 0 },        // only the first 15 characters take part
        };

        for (const auto& c : cases)
            EXPECT_EQ (TxtLoader::matchLocale (c.preferred), c.locale) << c.preferred.joinIntoString (",");
    }

    TEST (PreferredLanguages, EnvironmentToStartUpLanguage)
    {
        struct Case { const char *language, *lang; unsigned int locale; const char* lcAll = nullptr; };
        const Case cases[] = {
            { nullptr, "zh_TW.UTF-8", 9 },
            { nullptr, "zh_CN.UTF-8", 8 },
            { nullptr, "zh_HK.UTF-8", 9 },
            { "nb:fr_CA", "en_US.UTF-8", 1 },
            { nullptr, "pt_BR.UTF-8", 7 },
            { "zh", "ja_JP.UTF-8", 11 },
            { nullptr, "C.UTF-8", 0 },
            { "sv_SE", "fi_FI.UTF-8", 0 },
            { nullptr, "de_DE.UTF-8", 0, "C.UTF-8" },   // as every gettext program: English
            { "fr", "C", 0 },
            { "fr", nullptr, 1 },
            { "de", "fr_FR.UTF-8", 2 },
        };

        for (const auto& c : cases)
        {
            PreferredLanguages::Environment environment;
            environment.language = c.language;
            environment.lang = c.lang;
            environment.lcAll = c.lcAll;
            EXPECT_EQ (TxtLoader::matchLocale (PreferredLanguages::fromEnvironment (environment)), c.locale)
                << "LANGUAGE=" << (c.language ? c.language : "(unset)") << " LANG=" << (c.lang ? c.lang : "(unset)")
                << " LC_ALL=" << (c.lcAll ? c.lcAll : "(unset)");
        }
    }

    // Windows lists display languages as language tags; the same rules pick the language.
    TEST (PreferredLanguages, WindowsLanguageTagsToStartUpLanguage)
    {
        struct Case { std::vector<const char*> tags; unsigned int locale; };
        const Case cases[] = {
            { { "zh-TW" }, 9 },
            { { "zh-CN" }, 8 },
            { { "zh-HK" }, 9 },
            { { "zh-Hans-HK" }, 8 },        // the script wins over the region
            { { "zh-Hant-CN" }, 9 },
            { { "zh-Hans" }, 8 },
            { { "zh" }, 0 },                // Chinese without a script or region: no choice
            { { "pt-BR", "en-US" }, 7 },
            { { "nb-NO", "fr-CA", "en-US" }, 1 },
            { { "sr-Latn-RS", "de-DE" }, 2 },
            { { "ko-KR" }, 10 },
            { { "ja" }, 11 },
            { { "", "ru-RU" }, 6 },         // an empty entry is skipped, not taken as English
            { {}, 0 },
        };

        for (const auto& c : cases)
        {
            juce::StringArray tags;
            for (auto* tag : c.tags)
                tags.add (tag);
            EXPECT_EQ (TxtLoader::matchLocale (PreferredLanguages::fromLanguageTags (tags)), c.locale)
                << tags.joinIntoString (",");
        }
    }

    TEST (PreferredLanguages, WindowsLanguageTagsBecomeIdentifiersInOrder)
    {
        juce::StringArray tags { "zh-Hant-TW", "C", "pt-BR", "", "en" };
        EXPECT_EQ (PreferredLanguages::fromLanguageTags (tags).joinIntoString (","),
                   juce::String ("zh-Hant_TW,pt_BR,en"));
    }
}
