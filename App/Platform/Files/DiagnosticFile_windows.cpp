/*
    Diagnostic files on Windows. The file is opened without truncating it and without following
    a symbolic link; only after its handle has shown a regular disk file with one name that is
    none of the files to avoid is it cut to zero, so a refused file keeps every byte.
*/
#include "DiagnosticFile.h"
#include "DiagnosticFileAvoid.h"
#include "FileErrors_windows.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>

FILE* DiagnosticFile::openUnlessAvoided (const juce::File& file, const std::vector<Avoid>& avoid, juce::String& error,
                                         FileIdentity* identity)
{
    const auto path = file.getFullPathName();

    const HANDLE handle = CreateFileW (path.toWideCharPointer(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
    {
        error = path + ": " + FileErrors::describeLast();
        return nullptr;
    }

    const auto refuse = [&] (const juce::String& text)
    {
        CloseHandle (handle);
        error = text;
        return (FILE*) nullptr;
    };

    const auto kind = FileErrors::describeNonRegular (handle);
    if (kind == "is a symbolic link")
        return refuse (path + ": is a symbolic link, which is not followed");
    if (kind.isNotEmpty())
        return refuse (path + ": " + kind);

    FileIdentity opened;
    DWORD links = 1;
    opened.known = FileErrors::identityOf (handle, opened.device, opened.inode, &links);
    if (const auto refusal = refusalByIdentity (file, opened, avoid); refusal.isNotEmpty())
        return refuse (refusal);

    // A second name for some other file (a hard link planted in a shared folder) would have us
    // overwrite that file.
    if (links > 1)
        return refuse (path + ": has other hard links");

    if (! SetEndOfFile (handle))
        return refuse (path + ": " + FileErrors::describeLast());

    const int fd = _open_osfhandle (reinterpret_cast<intptr_t> (handle), _O_WRONLY | _O_BINARY);
    if (fd < 0)
        return refuse (path + ": " + juce::String (std::strerror (errno)));
    FILE* f = _fdopen (fd, "wb");
    if (f == nullptr)
    {
        error = path + ": " + juce::String (std::strerror (errno));
        _close (fd);
        return nullptr;
    }
    if (identity != nullptr)
        *identity = opened;
    return f;
}

FileIdentity DiagnosticFile::identityOf (const juce::File& file)
{
    FileIdentity id;
    const HANDLE handle = CreateFileW (file.getFullPathName().toWideCharPointer(), 0,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE)
    {
        id.known = FileErrors::identityOf (handle, id.device, id.inode);
        CloseHandle (handle);
    }
    return id;
}
