/*
    The warnings of the diagnostic files. A trace or wire log that can no longer be written (a
    full disk, a file-size limit, an I/O error) stops there with one warning and never stops the
    update; the front ends say the warnings on stderr, and kvx-update also in its JSON object.
*/
#pragma once

#include <juce_core/juce_core.h>

#include <functional>

class DiagnosticWarnings
{
public:
    /** Keeps the warning and hands it to the listener, on the calling thread. Thread-safe. */
    static void add (const juce::String& text);

    /** Every warning so far, in the order they came. */
    static juce::StringArray all();

    /** Receives each warning as it is added (nullptr removes it). It may write the trace (the
        window's error lines go there), not the wire log, whose writer holds its lock meanwhile. */
    static void setListener (std::function<void (const juce::String&)> listener);

    /** Forgets the warnings; for tests. */
    static void clear();

    /** The one warning for a diagnostic file that stopped: "cannot write the trace file PATH
        any more (No space left on device): it ends here; the update goes on". */
    static juce::String stopped (const juce::String& what, const juce::String& path, int error);
};
