/*
    The user's preferred languages on Windows: the display languages of the user's settings, most
    preferred first, as the system's own programs choose their language.
*/
#include "PreferredLanguages.h"

#include <windows.h>

#include <vector>

namespace PreferredLanguages
{
    juce::StringArray get()
    {
        ULONG count = 0, length = 0;
        if (! GetUserPreferredUILanguages (MUI_LANGUAGE_NAME, &count, nullptr, &length) || length == 0)
            return {};

        std::vector<wchar_t> buffer (length + 1, 0);
        if (! GetUserPreferredUILanguages (MUI_LANGUAGE_NAME, &count, buffer.data(), &length))
            return {};

        // A list of NUL-terminated tags that ends with an empty one.
        juce::StringArray tags;
        const wchar_t* const end = buffer.data() + buffer.size();
        for (const wchar_t* tag = buffer.data(); tag < end && *tag != 0; tag += wcslen (tag) + 1)
            tags.add (juce::String (tag));
        return fromLanguageTags (tags);
    }
}
