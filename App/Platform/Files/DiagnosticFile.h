/*
    Opens a file for a diagnostic stream (the trace, the wire log) so that it cannot destroy what
    it points at: a symbolic link is not followed, only a regular file is written, and a file that
    is one of the files it must not be (the update file, the other stream) is refused before
    anything in it is truncated.
*/
#pragma once

#include "FileIdentity.h"

#include <juce_core/juce_core.h>

#include <cstdio>
#include <vector>

namespace DiagnosticFile
{
    /** A file the stream must not be, and what to call it in a message ("the update file"). */
    struct Avoid
    {
        FileIdentity identity;
        juce::String path;
        juce::String name;
    };

    /** Creates or truncates file for writing and returns it, or nullptr with a reason in error
        ("PATH is the update file", "PATH: is a symbolic link", "PATH: Permission denied"…).
        identity, if given, receives the opened file's identity. */
    FILE* open (const juce::File& file, const std::vector<Avoid>& avoid, juce::String& error,
                FileIdentity* identity = nullptr);

    /** The identity of an existing path (following links), unknown when it cannot be looked at. */
    FileIdentity identityOf (const juce::File& file);
}
