/*
    The one way we write a file that someone may rely on (an update file, an emulator dump):
    the bytes go to a temporary file in the target's directory, every write is checked, the
    data is synced, and only then is the temporary file renamed over the target. On any error
    the temporary file is removed and an existing target stays exactly as it was.
*/
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

class AtomicFileWriter
{
public:
    /** Replaces (or creates) target with the given bytes. False with "cannot write PATH: REASON"
        in error; REASON is the system's (e.g. "No space left on device") or says why the target
        was refused (an existing target that is not a regular file is never replaced). */
    static bool write (const juce::File& target, const void* data, size_t size, juce::String& error);
};
