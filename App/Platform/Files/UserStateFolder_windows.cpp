/*
    The per-user state folder on Windows: the local (not roaming) application data folder.
*/
#include "UserStateFolder.h"

#include <windows.h>

juce::File UserStateFolder::get (juce::String& error)
{
    wchar_t buffer[MAX_PATH + 1];
    const DWORD length = GetEnvironmentVariableW (L"LOCALAPPDATA", buffer, MAX_PATH + 1);
    if (length > 0 && length <= MAX_PATH)
    {
        const auto folder = juce::String (buffer);
        if (juce::File::isAbsolutePath (folder))
            return juce::File (folder);
    }
    error = "LOCALAPPDATA names no absolute folder";
    return {};
}
