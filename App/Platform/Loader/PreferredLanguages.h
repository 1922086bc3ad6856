/*
    The user's preferred languages, most preferred first, as locale identifiers that begin with
    the language code and, for Chinese, the script ("fr_CA", "zh-Hans_CN", "zh-Hant_TW"): the form
    the text loader matches its locale codes against.
*/
#pragma once

#include <juce_core/juce_core.h>

namespace PreferredLanguages
{
    /** The values of the locale environment variables; null stands for an unset variable. */
    struct Environment
    {
        const char* language = nullptr;     // LANGUAGE, a colon-separated list
        const char* lcAll = nullptr;        // LC_ALL
        const char* lcMessages = nullptr;   // LC_MESSAGES
        const char* lang = nullptr;         // LANG
    };

    /** The preferred identifiers for the given variable values, by gettext's rules: the first
        of LC_ALL, LC_MESSAGES and LANG that is set (not empty) is the locale of messages; when it
        is C or POSIX the list is empty (untranslated) and LANGUAGE is not looked at; otherwise
        every entry of LANGUAGE in order, then that locale. With none of the three set, LANGUAGE's
        entries alone. Entries that are empty, C or POSIX are left out. */
    juce::StringArray fromEnvironment (const Environment& environment);

    /** One POSIX locale name ("zh_TW.UTF-8", "sr_RS@latin", "zh_Hant_HK") as an identifier
        ("zh-Hant_TW", "sr_RS", "zh-Hant_HK"); empty for C, POSIX or an empty name. */
    juce::String toIdentifier (const juce::String& localeName);

    /** Language tags as Windows lists the user's display languages ("en-US", "zh-Hans-CN",
        "zh-TW", "pt-BR") turned into identifiers by toIdentifier(), in order; tags that give
        no identifier are left out. */
    juce::StringArray fromLanguageTags (const juce::StringArray& tags);

    /** The preferred identifiers of this user: on Linux fromEnvironment() of this process's
        environment, on Windows fromLanguageTags() of the user's preferred display languages. */
    juce::StringArray get();
}
