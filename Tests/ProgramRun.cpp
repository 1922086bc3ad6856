/*
 * Forks a child whose output goes to two files in a temporary folder, then waits and reads them
 * back. Files, unlike pipes, need no draining while the child runs. The folder is deleted after
 * reading, or when fork fails.
 */
#include "ProgramRun.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

juce::String ProgramRun::lastOutLine() const
{
    // With no output the index is -1, for which StringArray gives an empty string.
    auto lines = juce::StringArray::fromLines (out.trimEnd());
    return lines[lines.size() - 1];
}

ProgramRun runProgram (const juce::String& program, const juce::StringArray& args,
                       std::function<void (pid_t)> duringRun)
{
    ProgramRun run;
    const auto dir = juce::File::createTempFile ("kvx-program-run");
    if (! dir.createDirectory())
    {
        ADD_FAILURE() << "cannot create " << dir.getFullPathName();
        return run;
    }
    const auto outFile = dir.getChildFile ("out"), errFile = dir.getChildFile ("err");

    std::vector<std::string> storage { program.toStdString() };
    for (const auto& a : args)
        storage.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& s : storage)
        argv.push_back (s.data());
    // execv needs this null end. The pointers borrow from storage, which must not change after
    // they are taken.
    argv.push_back (nullptr);

    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    const pid_t pid = fork();
    if (pid == 0)
    {
        const int o = open (outFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open (errFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int n = open ("/dev/null", O_RDONLY);
        dup2 (o, 1);
        dup2 (e, 2);
        dup2 (n, 0);
        execv (argv[0], argv.data());
        // Reached only if execv fails; _exit skips the exit handlers and stdio buffers copied from
        // the parent.
        _exit (127);
    }
    if (pid < 0)
    {
        ADD_FAILURE() << "cannot start " << program;
        dir.deleteRecursively();
        return run;
    }

    // Runs before waitpid, so the process id cannot have been reused yet.
    if (duringRun)
        duringRun (pid);
    int status = 0;
    waitpid (pid, &status, 0);
    run.elapsedMs = juce::Time::getMillisecondCounterHiRes() - t0;
    run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 1000 + WTERMSIG (status);
    run.out = outFile.loadFileAsString();
    run.err = errFile.loadFileAsString();
    dir.deleteRecursively();
    return run;
}
