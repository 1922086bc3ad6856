/*
    The regular-file reader on POSIX systems: open non-blocking, then fstat decides; the descriptor is
    made blocking again only once it is known to be a regular file.
*/
#include "RegularFileReader.h"
#include "FileKind_posix.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Supplies the POSIX side of the shared reader: openRegular turns m_path into a checked descriptor
// with its size and identity, readSome makes one read from it, and close gives it up. The shared
// open, read and destructor call these in turn, and an m_fd of -1 means nothing is open.
void RegularFileReader::close()
{
    if (m_fd >= 0)
        ::close (m_fd);
    m_fd = -1;
}

bool RegularFileReader::openRegular (juce::String& reason)
{
    int fd;
    do
        fd = ::open (m_path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
    {
        reason = FileKind::describeOpenFailure (m_path.toRawUTF8(), errno);
        return false;
    }
    // Stored before the checks below, so that when one fails the shared open finds the descriptor
    // and closes it.
    m_fd = fd;

    struct stat st {};
    if (fstat (m_fd, &st) != 0)
    {
        reason = std::strerror (errno);
        return false;
    }
    if (! S_ISREG (st.st_mode))
    {
        reason = FileKind::describeNonRegular (st.st_mode);
        return false;
    }

    const int flags = fcntl (m_fd, F_GETFL);
    if (flags >= 0)
        fcntl (m_fd, F_SETFL, flags & ~O_NONBLOCK);

    m_size = (int64_t) st.st_size;
    m_identity.device = (uint64_t) st.st_dev;
    m_identity.inode = (uint64_t) st.st_ino;
    m_identity.known = true;
    return true;
}

int64_t RegularFileReader::readSome (char* destination, int64_t count)
{
    for (;;)
    {
        const ssize_t n = ::read (m_fd, destination, (size_t) count);
        // A signal that interrupts the read before any byte arrived is no error, so the read is
        // repeated.
        if (n < 0 && errno == EINTR)
            continue;
        return (int64_t) n;
    }
}
