/*
    An exclusive lock on a small file of its own, shared by every process and thread that takes
    it: held around a read-modify-write-rename of the file beside it (the update history), so
    that two runs that end at once never lose or mix a line. The locked file itself is never
    renamed or written.
*/
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

class FileLock
{
public:
    /** Takes the lock on lockFile (created when missing), waiting up to timeoutMs for another
        holder to let go. Check isHeld(). */
    FileLock (const juce::File& lockFile, int timeoutMs);
    /** Lets go of the lock. */
    ~FileLock();

    bool isHeld() const noexcept { return m_held; }
    /** Why the lock was not taken, e.g. "cannot lock PATH: Permission denied". */
    const juce::String& getError() const noexcept { return m_error; }

private:
    enum class Attempt { taken, busy, failed };
    // Each system's own: the lock file's open, one try at the lock, and letting go of both.
    bool openFile (const juce::String& path, juce::String& reason);
    Attempt tryLock (juce::String& reason);
    void closeFile();

    intptr_t m_native = -1;             // the system's descriptor or handle of the lock file
    bool m_systemLocked = false;
    bool m_held = false;
    bool m_holdsProcessLock = false;
    juce::String m_error;

    JUCE_DECLARE_NON_COPYABLE (FileLock)
};
