// Runs our programs for the program tests, on POSIX systems: fork and execv with standard
// output and error in files and standard input from /dev/null; the process is watched with
// waitpid and signalled with kill.
#include "ProgramRun.h"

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
        int exitCodeOf (int status)
        {
            return WIFEXITED (status) ? WEXITSTATUS (status) : 1000 + WTERMSIG (status);
        }
    }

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
                ADD_FAILURE() << "waitpid: " << std::strerror (errno);
                m_ended = true;
            }
        }
        return m_exitCode;
    }

    pid_t RunningProgram::start (const juce::String& program, const juce::StringArray& args,
                                 const juce::File& outFile, const juce::File& errFile,
                                 std::function<void()>&)
    {
        // Everything the child needs is made before the fork: after it, the child only opens,
        // duplicates and executes.
        std::vector<std::string> storage { program.toStdString() };
        for (const auto& a : args)
            storage.push_back (a.toStdString());
        std::vector<char*> argv;
        for (auto& s : storage)
            argv.push_back (s.data());
        argv.push_back (nullptr);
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
            _exit (127);
        }
        if (pid < 0)
        {
            ADD_FAILURE() << "cannot start " << program;
            return 0;
        }
        return pid;
    }
}
