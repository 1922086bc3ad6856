/*
    The file lock on POSIX systems: a record lock (fcntl) on the whole file. Record locks belong
    to the process and go with any close of the file, which is why FileLock.cpp keeps the
    process's threads apart before this is tried.
*/
#include "FileLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

bool FileLock::openFile (const juce::String& path, juce::String& reason)
{
    m_native = ::open (path.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_native >= 0)
        return true;
    reason = std::strerror (errno);
    return false;
}

FileLock::Attempt FileLock::tryLock (juce::String& reason)
{
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl ((int) m_native, F_SETLK, &whole) == 0)
        return Attempt::taken;
    const int error = errno;
    if (error == EACCES || error == EAGAIN || error == EINTR)
        return Attempt::busy;
    reason = std::strerror (error);
    return Attempt::failed;
}

void FileLock::closeFile()
{
    // Closing the descriptor lets go of the record lock.
    if (m_native >= 0)
        ::close ((int) m_native);
    m_native = -1;
}
