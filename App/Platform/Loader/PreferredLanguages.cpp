/*
    The preferred languages' portable half: locale names and language tags turned into the
    identifiers the text loader matches, and the locale environment variables read by gettext's
    rules. Where the list comes from is the platform's part (PreferredLanguages_*.cpp).
*/
#include "PreferredLanguages.h"

#include <cstdlib>
#include <string>

namespace PreferredLanguages
{
    namespace
    {
        bool isSet (const char* value)
        {
            return value != nullptr && *value != 0;
        }

        /** toIdentifier() of raw bytes from the environment; a value that is not ASCII is no
            locale name and never becomes a string of the toolkit's, which wants ASCII here. */
        juce::String identifierOf (const std::string& raw)
        {
            for (char b : raw)
                if (static_cast<unsigned char> (b) >= 0x80)
                    return {};

            return toIdentifier (juce::String (raw.c_str()));
        }

        /** C or POSIX, with or without a codeset or modifier ("C.UTF-8", "POSIX@x"). */
        bool isUntranslated (const char* localeName)
        {
            std::string name (localeName);
            name = name.substr (0, name.find_first_of (".@"));
            return name == "C" || name == "POSIX";
        }

        bool isAlpha (const juce::String& s)
        {
            return s.isNotEmpty() && s.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
        }
    }

    juce::String toIdentifier (const juce::String& localeName)
    {
        // Locale names are ASCII; anything else is not one (and is kept away from the string
        // operations below, which assume well-formed text).
        for (auto* b = localeName.toRawUTF8(); *b != 0; ++b)
            if (static_cast<unsigned char> (*b) >= 0x80)
                return {};

        // language[_territory][.codeset][@modifier]; only language and territory say anything
        // about the language, with an explicit script ("zh_Hant_TW") where a list gives one.
        auto name = localeName.trim().upToFirstOccurrenceOf (".", false, false)
                                     .upToFirstOccurrenceOf ("@", false, false);

        juce::StringArray parts;
        parts.addTokens (name, "_-", "");
        parts.removeEmptyStrings();

        if (parts.isEmpty() || ! isAlpha (parts[0]))
            return {};

        const auto language = parts[0].toLowerCase();
        if (language == "c" || language == "posix")
            return {};

        juce::String script, region;
        int next = 1;

        if (next < parts.size() && parts[next].length() == 4 && isAlpha (parts[next]))
        {
            script = parts[next].substring (0, 1).toUpperCase() + parts[next].substring (1).toLowerCase();
            ++next;
        }

        if (next < parts.size())
            region = parts[next].toUpperCase();

        // Chinese is told apart by its script, which a POSIX locale only implies by its territory.
        if (language == "zh" && script.isEmpty())
        {
            if (region == "CN" || region == "SG")
                script = "Hans";
            else if (region == "TW" || region == "HK" || region == "MO")
                script = "Hant";
        }

        auto identifier = language;
        if (script.isNotEmpty())
            identifier << "-" << script;
        if (region.isNotEmpty())
            identifier << "_" << region;

        return identifier;
    }

    juce::StringArray fromEnvironment (const Environment& environment)
    {
        // As gettext decides: the first of LC_ALL, LC_MESSAGES and LANG that is set is the
        // locale of messages. In the C or POSIX locale messages are not translated, whatever
        // LANGUAGE says; otherwise LANGUAGE's list comes before that locale. With none of the
        // three set, LANGUAGE's list alone decides.
        const char* messagesLocale = nullptr;
        for (const char* value : { environment.lcAll, environment.lcMessages, environment.lang })
        {
            if (isSet (value))
            {
                messagesLocale = value;
                break;
            }
        }

        if (messagesLocale != nullptr && isUntranslated (messagesLocale))
            return {};

        juce::StringArray identifiers;

        if (isSet (environment.language))
        {
            std::string entry;
            for (const char* c = environment.language;; ++c)
            {
                if (*c != ':' && *c != 0)
                {
                    entry += *c;
                    continue;
                }

                auto identifier = identifierOf (entry);
                if (identifier.isNotEmpty())
                    identifiers.add (identifier);
                entry.clear();

                if (*c == 0)
                    break;
            }
        }

        if (messagesLocale != nullptr)
        {
            auto identifier = identifierOf (messagesLocale);
            if (identifier.isNotEmpty())
                identifiers.add (identifier);
        }

        return identifiers;
    }

    juce::StringArray fromLanguageTags (const juce::StringArray& tags)
    {
        juce::StringArray identifiers;
        for (const auto& tag : tags)
        {
            auto identifier = toIdentifier (tag);
            if (identifier.isNotEmpty())
                identifiers.add (identifier);
        }
        return identifiers;
    }
}
