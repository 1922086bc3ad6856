// Runs our programs for the program tests, on Windows: CreateProcessW with standard output and
// error in files and standard input from NUL; the process is looked at through a handle opened
// by its id. Ctrl-C becomes the console's break event for the program's own process group (a
// Ctrl-C event cannot be aimed at one group); kvx-update counts both alike.
#include "ProgramRun.h"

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
            // An empty argument needs the quotes, or it would vanish from the command line.
            // Backslashes alone need none: C:\a stays as it is.
            if (argument.isNotEmpty() && ! argument.containsAnyOf (" \t\n\v\""))
                return argument;

            juce::String result ("\"");
            // Backslashes are held back until the next character is known, since they are special
            // only in front of a quote.
            int backslashes = 0;
            for (auto p = argument.getCharPointer(); ! p.isEmpty(); ++p)
            {
                const auto c = *p;
                if (c == '\\')
                {
                    ++backslashes;
                    continue;
                }
                // One backslash before a quote becomes 1 * 2 + 1 = 3: two that read back as one,
                // and one that escapes the quote. Before any other character the count is
                // unchanged.
                result << juce::String::repeatedString ("\\", c == '"' ? backslashes * 2 + 1 : backslashes);
                backslashes = 0;
                result << juce::String::charToString (c);
            }
            // The closing quote follows, so a trailing run is doubled: "C:\my dir\" ends in two
            // backslashes and the quote still closes the argument.
            result << juce::String::repeatedString ("\\", backslashes * 2) << "\"";
            return result;
        }

        // Opens a file with a handle that a child process can inherit. The caller closes it;
        // failure is INVALID_HANDLE_VALUE, not null.
        HANDLE inheritable (const juce::File& file, DWORD access, DWORD creation)
        {
            SECURITY_ATTRIBUTES attributes { sizeof (attributes), nullptr, TRUE };
            // Sharing lets the test read the capture file while the program still has it open for
            // writing.
            return CreateFileW (file.getFullPathName().toWideCharPointer(), access,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                &attributes, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
        }

        // The rights cover waiting, reading the exit code and terminating. Null when the process
        // cannot be opened; otherwise the caller closes the handle.
        HANDLE processOf (pid_t pid)
        {
            return OpenProcess (SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, (DWORD) pid);
        }
    }

    bool RunningProgram::hasEnded()
    {
        if (m_ended)
            return true;
        if (auto process = processOf (m_pid))
        {
            DWORD code = STILL_ACTIVE;
            // A wait of 0 only asks. The wait decides, not the code, because a program may itself
            // exit with the value of STILL_ACTIVE (259).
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
        // The id also names the group, because start creates the program with
        // CREATE_NEW_PROCESS_GROUP. True means the event was sent, not that the program has ended.
        if (signal == SIGINT)
            return GenerateConsoleCtrlEvent (CTRL_BREAK_EVENT, (DWORD) m_pid) != FALSE;

        auto process = processOf (m_pid);
        // The exit code is chosen to match ProgramRun::exitCode: SIGTERM, 15, gives 1015.
        const bool killed = process != nullptr && TerminateProcess (process, (UINT) (1000 + signal));
        if (process != nullptr)
            CloseHandle (process);
        return killed;
    }

    int RunningProgram::waitForExit()
    {
        // Once hasEnded has seen the end, the code it stored is returned without another wait.
        if (! m_ended)
        {
            if (auto process = processOf (m_pid))
            {
                WaitForSingleObject (process, INFINITE);
                DWORD code = 0;
                GetExitCodeProcess (process, &code);
                // Codes above the int range turn negative: 0xC0000005, an access violation, reads
                // as -1073741819.
                m_exitCode = (int) code;
                CloseHandle (process);
            }
            else
            {
                ADD_FAILURE() << "the program's process is gone (error " << (int) GetLastError() << ")";
            }
            // Set after a failure too, so a second call returns the same code (-1 if none was
            // read) and reports nothing more.
            m_ended = true;
        }
        return m_exitCode;
    }

    pid_t RunningProgram::start (const juce::String& program, const juce::StringArray& args,
                                 const juce::File& outFile, const juce::File& errFile,
                                 std::function<void()>& afterRun)
    {
        const auto executable = juce::File (program).getFullPathName();
        // The program's own path comes first, as the argv[0] it will see.
        auto commandLine = quoted (executable);
        for (const auto& a : args)
            commandLine << " " << quoted (a);

        HANDLE out = inheritable (outFile, GENERIC_WRITE, CREATE_ALWAYS);
        HANDLE err = inheritable (errFile, GENERIC_WRITE, CREATE_ALWAYS);
        HANDLE in = inheritable (juce::File ("NUL"), GENERIC_READ, OPEN_EXISTING);

        STARTUPINFOW startup {};
        startup.cb = sizeof (startup);
        // Without this flag the three handles below would be ignored.
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in;
        startup.hStdOutput = out;
        startup.hStdError = err;

        PROCESS_INFORMATION process {};
        // CreateProcessW may write into its command line, so it gets a buffer of its own.
        std::wstring mutableLine (commandLine.toWideCharPointer());
        // The TRUE lets the child inherit the handles; the new group is what sendSignal aims its
        // break event at.
        const bool started = out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE
                          && CreateProcessW (executable.toWideCharPointer(), mutableLine.data(), nullptr, nullptr, TRUE,
                                             CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &process);
        // The child has its own copies by now, so these are closed whether or not it started.
        for (auto h : { out, err, in })
            if (h != INVALID_HANDLE_VALUE)
                CloseHandle (h);

        if (! started)
        {
            ADD_FAILURE() << "cannot start " << program << " (error " << (int) GetLastError() << ")";
            return 0;
        }
        CloseHandle (process.hThread);
        // Held until the run is over, so that the process id stays its own.
        afterRun = [handle = process.hProcess] { CloseHandle (handle); };
        // hasEnded, sendSignal and waitForExit open the process anew by this id, which works after
        // its end only while the handle in afterRun is open.
        return (pid_t) process.dwProcessId;
    }
}
