/*
    The command line of kvx-update, parsed apart from the program so that every refusal can be
    tested without running an update.
*/
#pragma once

#include <juce_core/juce_core.h>

struct KvxUpdateOptions
{
    juce::String file;             // empty: KVX-520_UP.upd next to the executable
    bool emulate = false;
    juce::String emulatorOptions;  // the OPTIONS of --emulate=OPTIONS
    double waitSeconds = 0.0;
    bool info = false;
    juce::String wireLog;
    juce::String trace;
    bool json = false;
    bool verbose = false;          // the worker's trace on stderr as it happens
    bool quiet = false;            // nothing but errors (and the JSON object)
    bool list = false;             // list the attached controllers, do not update
    juce::String device;           // --device: the controller's hidraw path or USB location
    bool allowReinstall = false;   // write a controller already at the file's version
    bool allowOlder = false;       // write a file older than the controller's version
    bool history = false;          // show the update history, do not update
    int historyRuns = 10;          // ... its last this many runs
    double timeoutScale = 1.0;
    double readBackSeconds = 20.0; // after completion, wait this long for the controller to restart; 0 = not
    bool help = false;
    bool version = false;

    /** Parses the arguments (without the program name). False with a message naming the
        offending argument on anything unknown, missing or malformed. */
    static bool parse (const juce::StringArray& args, KvxUpdateOptions& out, juce::String& error);

    /** The --help text, with the exit statuses. */
    static juce::String usage();
};

/** The exit statuses of kvx-update. */
enum KvxUpdateExit
{
    exitComplete = 0,        // update complete, or --info done
    exitFailed = 1,          // the update failed or was abandoned
    exitFileRejected = 2,    // the update file was not accepted
    exitNotConnected = 3,    // no controller within --wait, another updater holds it, or it may not be opened
    exitOlderFile = 4,       // the controller is newer than the file (without --allow-older)
    exitSeveral = 5,         // several controllers and no --device
    exitUsage = 64,          // bad command line
    exitInterrupted = 130    // Ctrl-C before the update started
};
