/*
    The per-user state folder of the XDG base directories: $XDG_STATE_HOME, else ~/.local/state.
*/
#include "UserStateFolder.h"

#include <cstdlib>

juce::File UserStateFolder::get (juce::String& error)
{
    // A relative value is invalid by the XDG rules and is ignored, as they ask.
    const char* state = std::getenv ("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/')
        return juce::File (juce::String::fromUTF8 (state));

    const char* home = std::getenv ("HOME");
    if (home != nullptr && home[0] == '/')
        return juce::File (juce::String::fromUTF8 (home)).getChildFile (".local/state");

    error = "neither XDG_STATE_HOME nor HOME names an absolute folder";
    return {};
}
