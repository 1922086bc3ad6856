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

bool RegularFileReader::openRegular (juce::String& reason)
{
    // FILE_FLAG_BACKUP_SEMANTICS lets a directory open, so that it is named as one.
    const HANDLE handle = CreateFileW (m_path.toWideCharPointer(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
    {
        reason = FileErrors::describeLast();
        return false;
    }

    const auto kind = FileErrors::describeNonRegular (handle);
    LARGE_INTEGER size {};
    if (kind.isNotEmpty() || ! GetFileSizeEx (handle, &size))
    {
        reason = kind.isNotEmpty() ? kind : FileErrors::describeLast();
        CloseHandle (handle);
        return false;
    }
    uint64_t device = 0, index = 0;
    const bool identified = FileErrors::identityOf (handle, device, index);

    const int fd = _open_osfhandle (reinterpret_cast<intptr_t> (handle), _O_RDONLY | _O_BINARY);
    if (fd < 0)
    {
        reason = std::strerror (errno);
        CloseHandle (handle);
        return false;
    }
    m_fd = fd;
    m_size = (int64_t) size.QuadPart;
    m_identity.device = device;
    m_identity.inode = index;
    m_identity.known = identified;
    return true;
}

int64_t RegularFileReader::readSome (char* destination, int64_t count)
{
    return ::_read (m_fd, destination, (unsigned int) count);
}
