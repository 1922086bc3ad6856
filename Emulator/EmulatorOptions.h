/*
    The controller emulator's options, given as one string "OPT[,OPT...]" by --emulate=... of the
    command-line updater and the window. One parser; it names the option it refuses.
*/
#pragma once

#include <juce_core/juce_core.h>

#include <vector>

struct EmulatorOptions
{
    /** The request kinds that faults count, each from 1. */
    enum class Step { mode, start, block, data, poll };

    struct Fault
    {
        enum class Action { silent, code, unplug, replug };

        Step step = Step::mode;
        int count = 1;                // the count-th request of that kind
        Action action = Action::silent;
        int code = 0;                 // byte 0 of the answer for Action::code
    };

    bool updateMode = false;          // mode=update: already in update mode, silent until asked
    int refuse = 0;                   // mode changes answered 0xF6 0x00 before the first 0xF6 0x01
    double latencyMs = 0.0;           // delay before each answer
    int interim = 0;                  // 0xF7 answers before the final answer to each data command
    int busy = 2;                     // completion polls answered 0xF7 before 0xFC
    int version = 0x0100;             // USB release number
    bool absent = false;              // no controller attached at start
    double arriveMs = -1.0;           // attach this long after start; < 0 for never
    std::vector<Fault> faults;
    juce::String dumpDirectory;       // empty for no dump

    /** Parses text into out (reset to the defaults first; an empty text gives the defaults).
        False with a message naming the offending option on unknown names and bad values. */
    static bool parse (const juce::String& text, EmulatorOptions& out, juce::String& error);

    /** The option string that parses back to these options. */
    juce::String toString() const;

    /** The fault for the count-th request of one kind, or null. */
    const Fault* findFault (Step step, int count) const;

    static const char* stepName (Step step);
};
