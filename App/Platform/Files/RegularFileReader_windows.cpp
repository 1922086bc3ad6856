/*
    The regular-file reader on Windows: the file is opened, then its handle says what it is (a
    disk file, a console or a pipe, a directory); reads go through the C library's descriptor
    made from the handle, up to the size the file had when it was opened.
*/
#include "RegularFileReader.h"
#include "FileErrors_windows.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>

void RegularFileReader::close()
{
    if (m_fd >= 0)
        ::_close (m_fd);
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

    // FILE_FLAG_BACKUP_SEMANTICS lets a directory open, so that it is named as one.
    const HANDLE handle = CreateFileW (m_path.toWideCharPointer(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return fail (FileErrors::describeLast());

    const auto kind = FileErrors::describeNonRegular (handle);
    LARGE_INTEGER size {};
    if (kind.isNotEmpty() || ! GetFileSizeEx (handle, &size))
    {
        const auto reason = kind.isNotEmpty() ? kind : FileErrors::describeLast();
        CloseHandle (handle);
        return fail (reason);
    }
    uint64_t device = 0, index = 0;
    const bool identified = FileErrors::identityOf (handle, device, index);

    const int fd = _open_osfhandle (reinterpret_cast<intptr_t> (handle), _O_RDONLY | _O_BINARY);
    if (fd < 0)
    {
        CloseHandle (handle);
        return fail (std::strerror (errno));
    }
    m_fd = fd;
    m_size = (int64_t) size.QuadPart;
    m_identity.device = device;
    m_identity.inode = index;
    m_identity.known = identified;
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
        const unsigned int chunk = (unsigned int) juce::jmin (wanted - got, (int64_t) (1 << 30));
        const int n = ::_read (m_fd, out + got, chunk);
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
