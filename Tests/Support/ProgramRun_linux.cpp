// Runs our programs for the program tests.
#include "ProgramRun.h"

#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace testkit
{
    namespace
    {
        // An exit status is at most 255, so the 1000 keeps signals apart from it: exit (3) gives
        // 3, an end by SIGINT (2) gives 1002. Without WUNTRACED waitpid reports just ended
        // children, so one that did not exit was ended by a signal.
        int exitCodeOf (int status)
        {
            return WIFEXITED (status) ? WEXITSTATUS (status) : 1000 + WTERMSIG (status);
        }
    }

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

    bool RunningProgram::waitFor (const juce::File& file, const char* stream, const juce::String& text, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
        for (;;)
        {
            // Looked at once more after the program ended: its last words count too.
            const bool ended = hasEnded();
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

    // Asks without blocking: WNOHANG makes waitpid return 0 while the program runs. The call that
    // sees the end also reaps the process, so the status must be kept here; a second waitpid would
    // find no such child.
    bool RunningProgram::hasEnded()
    {
        if (m_ended)
            return true;
        int status = 0;
        if (::waitpid (m_pid, &status, WNOHANG) == m_pid)
        {
            m_ended = true;
            m_exitCode = exitCodeOf (status);
        }
        return m_ended;
    }

    // An ended child keeps its id until it is reaped, so an id that hasEnded has not reaped still
    // belongs to this program when kill gets it. After reaping, the system may give the number to
    // another process, hence the check first.
    bool RunningProgram::sendSignal (int signal)
    {
        return ! hasEnded() && ::kill (m_pid, signal) == 0;
    }

    int RunningProgram::waitForExit()
    {
        while (! m_ended)
        {
            int status = 0;
            const auto r = ::waitpid (m_pid, &status, 0);
            if (r == m_pid)
            {
                m_ended = true;
                m_exitCode = exitCodeOf (status);
            }
            else if (r < 0 && errno != EINTR)
            {
                // An interrupted wait (EINTR) is simply repeated. Another error could repeat for
                // ever, so it counts as the end, and the exit code stays -1.
                ADD_FAILURE() << "waitpid: " << std::strerror (errno);
                m_ended = true;
            }
        }
        return m_exitCode;
    }

    //==============================================================================
    ProgramRun runProgram (const juce::String& program, const juce::StringArray& args,
                           const std::function<void (RunningProgram&)>& duringRun)
    {
        ProgramRun run;
        TemporaryFolder dir ("kvx-program-run");
        if (! dir.isValid())
            return run;
        const auto outFile = dir.getChildFile ("out"), errFile = dir.getChildFile ("err");

        std::vector<std::string> storage { program.toStdString() };
        for (const auto& a : args)
            storage.push_back (a.toStdString());
        // argv points into the strings of storage, which must not grow from here on: a
        // reallocation would move them.
        std::vector<char*> argv;
        for (auto& s : storage)
            argv.push_back (s.data());
        argv.push_back (nullptr);
        // Made before the fork, since the child of a program with several threads should not
        // allocate: another thread may have held the heap's lock.
        const auto outPath = outFile.getFullPathName().toStdString(), errPath = errFile.getFullPathName().toStdString();

        const pid_t pid = fork();
        if (pid == 0)
        {
            const int o = open (outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = open (errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int n = open ("/dev/null", O_RDONLY);
            dup2 (o, 1);
            dup2 (e, 2);
            dup2 (n, 0);
            execv (argv[0], argv.data());
            // _exit leaves out the exit handlers and the stdio buffers copied from the test
            // program, whose text could otherwise be written twice. The test sees a failed execv
            // as exit code 127.
            _exit (127);
        }
        if (pid < 0)
        {
            ADD_FAILURE() << "cannot start " << program;
            return run;
        }

        RunningProgram running (pid, outFile, errFile);
        if (duringRun)
            duringRun (running);
        run.exitCode = running.waitForExit();
        // dir is still alive here; its destructor removes both files.
        run.out = outFile.loadFileAsString();
        run.err = errFile.loadFileAsString();
        return run;
    }
}
