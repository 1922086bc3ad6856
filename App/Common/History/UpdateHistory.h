/*
    The update history: one JSON object a line in history.jsonl in the user's state folder, one
    line for every update run of either front end, the last keptRuns kept. Support reads it
    with kvx-update --history; a run that cannot write it goes on and says so once.
*/
#pragma once

#include "UpdateRecord.h"

#include <juce_core/juce_core.h>

class UpdateHistory
{
public:
    /** "off" turns the history off for the process and its children. */
    static constexpr const char* environmentVariable = "KVX_UPDATER_HISTORY";
    static constexpr int keptRuns = 100;
    /** How long a run waits for another one that is writing the history at the same moment. */
    static constexpr int lockWaitMs = 5000;
    /** A history larger than this is not ours to rewrite. */
    static constexpr int64_t largestFile = 4 * 1024 * 1024;

    /** False when KVX_UPDATER_HISTORY is "off". */
    static bool isEnabled();

    /** <state folder>/kvx-updater/history.jsonl; an empty File with the reason when the system
        names no state folder. */
    static juce::File defaultFile (juce::String& error);

    /** Appends one line, keeping the last keptRuns: the file is read, cut and written whole
        (atomically, checked) under a lock on a file beside it, so that runs ending at once
        each add their line. The folder is created when missing. False with the reason. */
    static bool append (const juce::File& file, const juce::String& line, juce::String& error);

    /** The last count lines that hold a JSON object, oldest first; skipped counts the other
        lines among them. A missing file is an empty history. False with the reason when it
        cannot be read. */
    static bool readLast (const juce::File& file, int count, juce::Array<juce::var>& entries,
                          int& skipped, juce::String& error);

    /** One entry for a person, over a few lines, each with indent in front but the first. */
    static juce::String describe (const juce::var& entry, const juce::String& indent);

    /** How a front end ends a run: the result line into the trace, and the line into the
        history unless it is off. When the history cannot be written, one warning, prefixed
        with programName, goes to standard error and the run goes on. */
    static void recordRunEnd (const UpdateRecord& record, const char* programName);
};
