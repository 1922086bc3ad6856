/*
    What one update run was and how it ended, as both front ends tell it: the --json result of
    kvx-update, the line the history keeps, the first and last lines of the trace.
*/
#pragma once

#include <juce_core/juce_core.h>

class UpdManager;
class UpdateManager;

struct UpdateRecord
{
    juce::Time time;                  // when the run ended
    juce::String frontEnd;            // "kvx-update" or "kvx-updater"
    juce::String programVersion;
    juce::String platform;            // e.g. "Linux 64-bit"
    juce::String usbId;               // vendor:product, four hex digits each

    juce::String filePath;
    juce::String fileSha256;          // of the bytes read; empty when the file was not read whole
    int fileVersion = -1;             // the file's system version, -1 when not accepted

    juce::String devicePath;          // the controller the run used; empty for none
    juce::String deviceLocation;
    int versionBefore = -1;           // its version when it was taken, -1 for none

    juce::String result;              // "complete", "failed", "not-connected", ...
    juce::String reasonCode;          // why it did not complete; empty for no reason
    juce::String reasonText;
    double elapsedMs = 0.0;
    int versionAfter = -1;            // read back after completion, -1 when not
    juce::StringArray messages;       // the window's standard-error lines (ErrorLines); none for kvx-update

    /** The identity, program and platform of this build, with frontEnd set. */
    static UpdateRecord forThisProgram (const juce::String& frontEnd);

    /** The update file's path, SHA-256 and version (when accepted) from the parser that read it. */
    void takeFile (const juce::File& file, const UpdManager& parser);
    /** The controller the worker's device link holds now, with its version. */
    void takeHeldDevice (const UpdateManager& worker);

    /** The trace's first lines (the facts known before the run) and, once the controller is
        taken, its line. */
    void traceHeader() const;
    void traceDevice() const;

    /** {"code", "text"}, or void when there is no reason. */
    juce::var reasonAsVar() const;
    /** {"path", "location"}, or void when no controller was used. */
    juce::var deviceAsVar() const;

    /** The history's line: one JSON object, no newline. */
    juce::String toJsonLine() const;

    /** The facts known before the run, as the trace's first lines. */
    juce::StringArray headerLines() const;
    /** The controller's line of the trace's header, once it has been taken. */
    juce::String deviceLine() const;
    /** The trace's last line: the result and its reason. */
    juce::String resultLine() const;
};
