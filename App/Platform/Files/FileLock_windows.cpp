/*
    The file lock on Windows: LockFileEx on the file's first byte.
*/
#include "FileLock.h"
#include "FileErrors_windows.h"

namespace
{
    HANDLE handleOf (intptr_t native) { return reinterpret_cast<HANDLE> (native); }
}

bool FileLock::openFile (const juce::String& path, juce::String& reason)
{
    // Sharing everything lets a second process open the file while the first holds the lock, so
    // contention shows up in tryLock as busy, which is retried, not here as a final failure.
    const HANDLE file = CreateFileW (path.toWideCharPointer(), GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE)
    {
        m_native = reinterpret_cast<intptr_t> (file);
        return true;
    }
    reason = FileErrors::describeLast();
    return false;
}

FileLock::Attempt FileLock::tryLock (juce::String& reason)
{
    OVERLAPPED first {};
    // Returns at once so that the constructor's loop keeps its deadline; the zeroed OVERLAPPED
    // means offset 0, and locking a byte past the end of an empty file is allowed.
    if (LockFileEx (handleOf (m_native), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &first))
    {
        m_systemLocked = true;
        return Attempt::taken;
    }
    if (GetLastError() == ERROR_LOCK_VIOLATION)
        return Attempt::busy;
    reason = FileErrors::describeLast();
    return Attempt::failed;
}

void FileLock::closeFile()
{
    // The destructor also comes here when the constructor gave up before opening anything.
    if (m_native == -1)
        return;
    if (m_systemLocked)
    {
        // Unlocking must name the same range as the lock: offset 0, length 1.
        OVERLAPPED first {};
        UnlockFileEx (handleOf (m_native), 0, 1, 0, &first);
    }
    CloseHandle (handleOf (m_native));
    m_native = -1;
}
