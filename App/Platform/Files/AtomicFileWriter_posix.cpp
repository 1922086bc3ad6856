/*
    The atomic writer on POSIX systems: mkostemp next to the target, write and fsync, rename, then fsync
    the directory so that the rename itself survives a power cut.
*/
#include "AtomicFileWriter.h"
#include "FileKind_posix.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace
{
    mode_t currentUmask()
    {
        // There is no way to read the umask without setting it; this process is not threaded
        // through umask anywhere else, so setting it back at once is safe enough.
        const mode_t mask = umask (022);
        umask (mask);
        return mask;
    }

    bool writeAll (int fd, const char* data, size_t size)
    {
        size_t done = 0;
        while (done < size)
        {
            const ssize_t n = ::write (fd, data + done, juce::jmin (size - done, (size_t) (1 << 30)));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            if (n == 0)
            {
                errno = EIO;
                return false;
            }
            done += (size_t) n;
        }
        return true;
    }
}

bool AtomicFileWriter::write (const juce::File& target, const void* data, size_t size, juce::String& error)
{
    const auto path = target.getFullPathName();
    const auto fail = [&] (const juce::String& reason)
    {
        error = "cannot write " + path + ": " + reason;
        return false;
    };

    mode_t mode = 0666 & ~currentUmask();
    struct stat existing {};
    if (lstat (path.toRawUTF8(), &existing) == 0)
    {
        // Renaming over a device node, a FIFO or a link would replace it with a regular file.
        if (! S_ISREG (existing.st_mode))
            return fail (FileKind::describeNonRegular (existing.st_mode));
        mode = existing.st_mode & 07777;
    }
    else if (errno != ENOENT)
    {
        return fail (std::strerror (errno));
    }

    const auto directory = target.getParentDirectory().getFullPathName();
    std::string temporary = (directory + "/." + target.getFileName() + ".XXXXXX").toStdString();
    const int fd = mkostemp (temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return fail (std::strerror (errno));

    const auto abandon = [&] (int savedErrno)
    {
        ::close (fd);
        ::unlink (temporary.c_str());
        return fail (std::strerror (savedErrno));
    };

    if (! writeAll (fd, static_cast<const char*> (data), size))
        return abandon (errno);
    if (fchmod (fd, mode) != 0 || fsync (fd) != 0)
        return abandon (errno);
    if (::close (fd) != 0)
    {
        const int saved = errno;
        ::unlink (temporary.c_str());
        return fail (std::strerror (saved));
    }
    if (::rename (temporary.c_str(), path.toRawUTF8()) != 0)
    {
        const int saved = errno;
        ::unlink (temporary.c_str());
        return fail (std::strerror (saved));
    }

    const int dirFd = ::open (directory.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0)
    {
        fsync (dirFd);   // best effort: some file systems refuse fsync on a directory
        ::close (dirFd);
    }
    return true;
}
