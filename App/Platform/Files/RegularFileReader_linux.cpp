/*
    The regular-file reader on Linux: open non-blocking, then fstat decides; the descriptor is
    made blocking again only once it is known to be a regular file.
*/
#include "RegularFileReader.h"
#include "FileKind_linux.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Manages the descriptor beneath the reader's shared open and read. openRegular leaves size and
// identity for them to use, both taken from the opened descriptor rather than the path. readSome
// advances the descriptor's own position, while read keeps m_position in step.
void RegularFileReader::close()
{
    if (m_fd >= 0)
        ::close (m_fd);
    m_fd = -1;
}

bool RegularFileReader::open (const juce::File& file, juce::String& error)
{
    close();
    m_path = file.getFullPathName();
    m_size = 0;
    m_position = 0;
    m_identity = {};

    const auto fail = [&] (const juce::String& reason)
    {
        close();
        error = "cannot open " + m_path + ": " + reason;
        return false;
    };

    int fd;
    do
        fd = ::open (m_path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return fail (FileKind::describeOpenFailure (m_path.toRawUTF8(), errno));
    m_fd = fd;

    struct stat st {};
    if (fstat (m_fd, &st) != 0)
        return fail (std::strerror (errno));
    if (! S_ISREG (st.st_mode))
        return fail (FileKind::describeNonRegular (st.st_mode));

    const int flags = fcntl (m_fd, F_GETFL);
    if (flags >= 0)
        fcntl (m_fd, F_SETFL, flags & ~O_NONBLOCK);

    m_size = (int64_t) st.st_size;
    m_identity.device = (uint64_t) st.st_dev;
    m_identity.inode = (uint64_t) st.st_ino;
    m_identity.known = true;
    return true;
}

int64_t RegularFileReader::read (void* destination, int64_t count, juce::String& error)
{
    if (m_fd < 0)
    {
        error = "cannot read " + m_path + ": not open";
        return -1;
    }
    auto* out = static_cast<char*> (destination);
    const int64_t wanted = juce::jmax ((int64_t) 0, juce::jmin (count, m_size - m_position));
    int64_t got = 0;
    while (got < wanted)
    {
        // One read() returns at most a little under 2 GiB, so larger requests take several.
        const size_t chunk = (size_t) juce::jmin (wanted - got, (int64_t) (1 << 30));
        const ssize_t n = ::read (m_fd, out + got, chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            error = "cannot read " + m_path + ": " + juce::String (std::strerror (errno));
            return -1;
        }
        if (n == 0)
            break;   // the file shrank since it was opened
        got += n;
    }
    m_position += got;
    return got;
}
