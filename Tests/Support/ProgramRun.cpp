// Runs our programs for the program tests: what every system does alike, from the capture
// files to the wait for a line of output. Starting, watching and ending the process are each
// system's (ProgramRun_posix.cpp, ProgramRun_windows.cpp).
#include "ProgramRun.h"

#include "TemporaryFolder.h"

#include <gtest/gtest.h>

namespace testkit
{
    // Trailing line ends are trimmed first, so "a\nb\n\n" gives "b" and not an empty line. With no
    // output the index is -1, for which juce's StringArray returns an empty string.
    juce::String ProgramRun::lastOutLine() const
    {
        auto lines = juce::StringArray::fromLines (out.trimEnd());
        return lines[lines.size() - 1];
    }

    //==============================================================================
    RunningProgram::RunningProgram (pid_t pid, juce::File outFile, juce::File errFile)
        : m_pid (pid), m_outFile (std::move (outFile)), m_errFile (std::move (errFile))
    {
    }

    bool RunningProgram::waitForOutput (const juce::String& text, int timeoutMs)
    {
        return waitFor (m_outFile, "standard output", text, timeoutMs);
    }

    bool RunningProgram::waitForError (const juce::String& text, int timeoutMs)
    {
        return waitFor (m_errFile, "standard error", text, timeoutMs);
    }

    // Polls the capture file, read whole each time, until text turns up, the program ends or the
    // deadline passes. The file is looked at before the clock is, so a timeoutMs of 0 still gets
    // one look.
    bool RunningProgram::waitFor (const juce::File& file, const char* stream, const juce::String& text, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
        for (;;)
        {
            // Looked at once more after the program ended: its last words count too.
            const bool ended = hasEnded();
            // The end was asked for before this read: asked after it, output written in between
            // would be missed.
            if (file.loadFileAsString().contains (text))
                return true;
            if (ended || juce::Time::getMillisecondCounterHiRes() > end)
            {
                ADD_FAILURE() << (ended ? "the program ended" : "time ran out") << " before its " << stream
                              << " said \"" << text << "\"\nstandard output:\n" << m_outFile.loadFileAsString()
                              << "\nstandard error:\n" << m_errFile.loadFileAsString();
                return false;
            }
            juce::Thread::sleep (5);
        }
    }

    //==============================================================================
    ProgramRun runProgram (const juce::String& program, const juce::StringArray& args,
                           const std::function<void (RunningProgram&)>& duringRun)
    {
        // Until the program has run, exitCode stays -1 and both texts empty, which is what the
        // early returns below give back.
        ProgramRun run;
        TemporaryFolder dir ("kvx-program-run");
        if (! dir.isValid())
            return run;
        const auto outFile = dir.getChildFile ("out"), errFile = dir.getChildFile ("err");

        std::function<void()> afterRun;
        const pid_t pid = RunningProgram::start (program, args, outFile, errFile, afterRun);
        if (pid == 0)
            return run;

        {
            RunningProgram running (pid, outFile, errFile);
            if (duringRun)
                duringRun (running);
            // Has no time limit: a program that does not end by itself must be ended by duringRun.
            run.exitCode = running.waitForExit();
        }
        // Comes after the wait, since the id must stay the program's own for as long as running
        // may use it.
        if (afterRun)
            afterRun();
        // Read before dir goes out of scope, which removes the files with the folder.
        run.out = outFile.loadFileAsString();
        run.err = errFile.loadFileAsString();
        return run;
    }
}
