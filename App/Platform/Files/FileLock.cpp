/*
    The file lock's wait, alike on every system: the process's own threads are kept apart by a
    mutex (a system's file lock may belong to the whole process), then the system's lock is
    tried again until the time is up.
*/
#include "FileLock.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace
{
    // A plain mutex tried again, not a timed one: its timed wait is one the thread checker
    // cannot follow.
    std::mutex& processLock()
    {
        static std::mutex lock;
        return lock;
    }
}

FileLock::FileLock (const juce::File& lockFile, int timeoutMs)
{
    const auto path = lockFile.getFullPathName();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    const auto heldTooLong = [&] (const char* by)
    {
        m_error = "cannot lock " + path + ": held by another " + by + " for " + juce::String (timeoutMs) + " ms";
    };

    while (! processLock().try_lock())
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            heldTooLong ("thread");
            return;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    m_holdsProcessLock = true;

    juce::String reason;
    if (! openFile (path, reason))
    {
        m_error = "cannot lock " + path + ": " + reason;
        return;
    }
    for (;;)
    {
        switch (tryLock (reason))
        {
            case Attempt::taken:
                m_held = true;
                return;
            case Attempt::failed:
                m_error = "cannot lock " + path + ": " + reason;
                return;
            case Attempt::busy:
                break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
        {
            heldTooLong ("process");
            return;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
}

FileLock::~FileLock()
{
    closeFile();
    if (m_holdsProcessLock)
        processLock().unlock();
}
