/*
    Runs one of our programs as a user would: its own process, no shell in between, standard
    input from /dev/null, standard output and error captured apart.
*/
#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <sys/types.h>

struct ProgramRun
{
    int exitCode = -1;          // the exit status, or 1000 + the signal that ended it
    juce::String out, err;
    double elapsedMs = 0.0;

    juce::String lastOutLine() const;
};

/** Runs program with args and waits for it; duringRun, if given, gets its process id while it
    runs (to send it signals). A program that cannot be started fails the current test. */
ProgramRun runProgram (const juce::String& program, const juce::StringArray& args,
                       std::function<void (pid_t)> duringRun = {});
