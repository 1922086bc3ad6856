// Runs our programs for the program tests, on Windows: CreateProcessW with standard output and
// error in files and standard input from NUL. Ctrl-C becomes the console's break event for the
// program's own process group (a Ctrl-C event cannot be aimed at one group); kvx-update counts
// both alike.
#include "ProgramRun.h"

#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <csignal>

namespace testkit
{
    namespace
    {
        /** One argument quoted as CommandLineToArgvW reads it back. */
        juce::String quoted (const juce::String& argument)
        {
            if (argument.isNotEmpty() && ! argument.containsAnyOf (" \t\n\v\""))
                return argument;

            juce::String result ("\"");
            int backslashes = 0;
            for (auto p = argument.getCharPointer(); ! p.isEmpty(); ++p)
            {
                const auto c = *p;
                if (c == '\\')
                {
                    ++backslashes;
                    continue;
                }
                result << juce::String::repeatedString ("\\", c == '"' ? backslashes * 2 + 1 : backslashes);
                backslashes = 0;
                result << juce::String::charToString (c);
            }
            result << juce::String::repeatedString ("\\", backslashes * 2) << "\"";
            return result;
        }

        HANDLE inheritable (const juce::File& file, DWORD access, DWORD creation)
        {
            SECURITY_ATTRIBUTES attributes { sizeof (attributes), nullptr, TRUE };
            return CreateFileW (file.getFullPathName().toWideCharPointer(), access,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                &attributes, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
        }

        HANDLE processOf (pid_t pid)
        {
            return OpenProcess (SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, (DWORD) pid);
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

    bool RunningProgram::hasEnded()
    {
        if (m_ended)
            return true;
        if (auto process = processOf (m_pid))
        {
            DWORD code = STILL_ACTIVE;
            if (WaitForSingleObject (process, 0) == WAIT_OBJECT_0 && GetExitCodeProcess (process, &code))
            {
                m_ended = true;
                m_exitCode = (int) code;
            }
            CloseHandle (process);
        }
        return m_ended;
    }

    bool RunningProgram::sendSignal (int signal)
    {
        if (hasEnded())
            return false;
        if (signal == SIGINT)
            return GenerateConsoleCtrlEvent (CTRL_BREAK_EVENT, (DWORD) m_pid) != FALSE;

        auto process = processOf (m_pid);
        const bool killed = process != nullptr && TerminateProcess (process, (UINT) (1000 + signal));
        if (process != nullptr)
            CloseHandle (process);
        return killed;
    }

    int RunningProgram::waitForExit()
    {
        if (! m_ended)
        {
            if (auto process = processOf (m_pid))
            {
                WaitForSingleObject (process, INFINITE);
                DWORD code = 0;
                GetExitCodeProcess (process, &code);
                m_exitCode = (int) code;
                CloseHandle (process);
            }
            else
            {
                ADD_FAILURE() << "the program's process is gone (error " << (int) GetLastError() << ")";
            }
            m_ended = true;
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
        const auto executable = juce::File (program).getFullPathName();

        auto commandLine = quoted (executable);
        for (const auto& a : args)
            commandLine << " " << quoted (a);

        HANDLE out = inheritable (outFile, GENERIC_WRITE, CREATE_ALWAYS);
        HANDLE err = inheritable (errFile, GENERIC_WRITE, CREATE_ALWAYS);
        HANDLE in = inheritable (juce::File ("NUL"), GENERIC_READ, OPEN_EXISTING);

        STARTUPINFOW startup {};
        startup.cb = sizeof (startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in;
        startup.hStdOutput = out;
        startup.hStdError = err;

        PROCESS_INFORMATION process {};
        std::wstring mutableLine (commandLine.toWideCharPointer());
        const bool started = out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE
                          && CreateProcessW (executable.toWideCharPointer(), mutableLine.data(), nullptr, nullptr, TRUE,
                                             CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &process);
        for (auto h : { out, err, in })
            if (h != INVALID_HANDLE_VALUE)
                CloseHandle (h);

        if (! started)
        {
            ADD_FAILURE() << "cannot start " << program << " (error " << (int) GetLastError() << ")";
            return run;
        }
        CloseHandle (process.hThread);

        {
            RunningProgram running ((pid_t) process.dwProcessId, outFile, errFile);
            if (duringRun)
                duringRun (running);
            run.exitCode = running.waitForExit();
        }
        CloseHandle (process.hProcess);   // held until here, so the process id stays its own
        run.out = outFile.loadFileAsString();
        run.err = errFile.loadFileAsString();
        return run;
    }
}
