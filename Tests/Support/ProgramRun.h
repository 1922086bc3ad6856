/*
    Runs one of our programs as a user would: its own process, no shell in between, standard
    input from /dev/null, standard output and error captured apart. A test that must act while
    the program runs (send it Ctrl-C) waits for the line of output that says the program got
    there, never for a fixed time.
*/
#pragma once

#include "MessagePump.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <sys/types.h>

namespace testkit
{
    struct ProgramRun
    {
        int exitCode = -1;          // the exit status, or 1000 + the signal that ended it
        juce::String out, err;

        juce::String lastOutLine() const;
    };

    /** The program while it runs, as runProgram hands it to the test. */
    class RunningProgram
    {
    public:
        RunningProgram (pid_t pid, juce::File outFile, juce::File errFile);

        pid_t getPid() const { return m_pid; }

        /** Waits until the standard output (or error) holds text. False, with a failure of the
            current test that shows what was written, if the program ended first or timeoutMs
            passed. */
        bool waitForOutput (const juce::String& text, int timeoutMs = defaultWaitMs);
        bool waitForError (const juce::String& text, int timeoutMs = defaultWaitMs);

        /** Sends the signal (SIGINT is what Ctrl-C sends); false if the program is gone. */
        bool sendSignal (int signal);

        /** Waits for the program to end; its status as ProgramRun::exitCode has it. */
        int waitForExit();

        /** Starts program with args, its standard output and error into these files and its
            standard input from nothing. Its id, or 0 with a failure of the current test when it
            cannot start; afterRun, when set, is called once the run is over (what keeps the id
            the program's own until then lets go). */
        static pid_t start (const juce::String& program, const juce::StringArray& args,
                            const juce::File& outFile, const juce::File& errFile,
                            std::function<void()>& afterRun);

    private:
        bool waitFor (const juce::File& file, const char* stream, const juce::String& text, int timeoutMs);
        bool hasEnded();

        pid_t m_pid;
        juce::File m_outFile, m_errFile;
        bool m_ended = false;
        int m_exitCode = -1;
    };

    /** Runs program with args and waits for it to end; duringRun, if given, gets the program
        while it runs. A program that cannot be started fails the current test. */
    ProgramRun runProgram (const juce::String& program, const juce::StringArray& args,
                           const std::function<void (RunningProgram&)>& duringRun = {});
}
