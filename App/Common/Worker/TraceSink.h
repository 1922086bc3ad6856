/*
    Where the update worker's trace texts go. By default nowhere: LogPrintf discards them. A front
    end can send them to a file (kvx-update --trace FILE, or KVX_UPDATER_TRACE=FILE for any front
    end), and the tests can watch them through a callback.
*/
#pragma once

#include "DiagnosticFile.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

class TraceSink
{
public:
    /** The environment variable that names a trace file for any front end. */
    static constexpr const char* environmentVariable = "KVX_UPDATER_TRACE";

    /** Sends every text to this file (created or truncated). Replaces an earlier file.
        Returns false with a reason when the file cannot be written or is one of the files in
        avoid (it is then left untouched). A symbolic link is not followed, and only a regular
        file is written. */
    static bool openFile (const juce::File& file, juce::String& error,
                          const std::vector<DiagnosticFile::Avoid>& avoid = {});

    /** Opens the file that KVX_UPDATER_TRACE names, unless a file is open already. Safe to call
        more than once; the update worker calls it when it is constructed. Returns false only when
        the variable is set and its file cannot be written (the reason in error). */
    static bool openFromEnvironment (juce::String& error, const std::vector<DiagnosticFile::Avoid>& avoid = {});

    /** Stops writing to the file, if one is open. */
    static void closeFile();

    /** Also hands every text to this function (nullptr removes it); for tests. Called on the
        thread that traces, with the text as formatted, without the time stamp. */
    static void setCallback (std::function<void (const juce::String&)> callback);

    /** True when a text would go anywhere; LogPrintf skips formatting otherwise. */
    static bool isActive() noexcept;

    /** Writes one formatted text: to the file as one line stamped with the diagnostic clock,
        and to the callback. Thread-safe. */
    static void write (const char* text);

    /** The file being written, or an empty File. */
    static juce::File getFile();

    /** The file being written as something another diagnostic file must not be. */
    static DiagnosticFile::Avoid asAvoid();
};
