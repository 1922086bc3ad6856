/*
    Where a program keeps what it writes for the user between runs (its state, such as the
    update history): the system's per-user state folder.
*/
#pragma once

#include <juce_core/juce_core.h>

namespace UserStateFolder
{
    /** $XDG_STATE_HOME (when absolute) or ~/.local/state on POSIX systems, %LOCALAPPDATA% on
        Windows. An empty File, with the reason in error, when the environment names none. The
        folder may not exist yet. */
    juce::File get (juce::String& error);
}
