/*
    The user's preferred languages on POSIX systems, from the locale environment variables that gettext
    reads, in gettext's order: LANGUAGE's list first, then the locale of messages, and no
    translation at all in the C or POSIX locale.
*/
#include "PreferredLanguages.h"

#include <cstdlib>

namespace PreferredLanguages
{
    juce::StringArray get()
    {
        Environment environment;
        environment.language = std::getenv ("LANGUAGE");
        environment.lcAll = std::getenv ("LC_ALL");
        environment.lcMessages = std::getenv ("LC_MESSAGES");
        environment.lang = std::getenv ("LANG");
        return fromEnvironment (environment);
    }
}
