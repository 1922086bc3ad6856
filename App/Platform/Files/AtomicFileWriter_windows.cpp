/*
    The atomic writer on Windows: a new temporary file next to the target (CREATE_NEW, so never
    someone else's), every byte written and flushed to the disk, then moved over the target in
    one step with write-through. On any error the temporary file is deleted.
*/
#include "AtomicFileWriter.h"
#include "FileErrors_windows.h"

// Refuses unsuitable targets first, then fills a temporary file and swaps it in for the target.
// Failures before that file exists go through fail, which only sets error; later ones go through
// abandon, which also closes and deletes. Both return false, so a check can return their result
// directly. The handle is shared with abandon by reference and must be closed before the move.
bool AtomicFileWriter::write (const juce::File& target, const void* data, size_t size, juce::String& error)
{
    const auto path = target.getFullPathName();
    const auto fail = [&] (const juce::String& reason)
    {
        error = "cannot write " + path + ": " + reason;
        return false;
    };

    // Moving over a directory, a device or a link would replace it with a regular file.
    const DWORD attributes = GetFileAttributesW (path.toWideCharPointer());
    if (attributes != INVALID_FILE_ATTRIBUTES)
    {
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return fail ("is a directory");
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            return fail ("is a symbolic link");
        // No access rights are requested, because the handle serves only to ask what kind of file
        // this is.
        const HANDLE existing = CreateFileW (path.toWideCharPointer(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (existing != INVALID_HANDLE_VALUE)
        {
            const auto kind = FileErrors::describeNonRegular (existing);
            CloseHandle (existing);
            if (kind.isNotEmpty())
                return fail (kind);
        }
    }
    else if (GetLastError() != ERROR_FILE_NOT_FOUND)
    {
        // Only a missing target may pass. A missing directory gives ERROR_PATH_NOT_FOUND instead
        // and ends here, before anything is created.
        return fail (FileErrors::describeLast());
    }

    const auto directory = target.getParentDirectory();
    HANDLE handle = INVALID_HANDLE_VALUE;
    juce::String temporary;
    for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt)
    {
        temporary = directory.getChildFile ("." + target.getFileName() + "."
                                            + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()))
                             .getFullPathName();
        handle = CreateFileW (temporary.toWideCharPointer(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        // A name that is already taken leads to another random one, for at most 100 tries; a
        // different error is reported at once.
        if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            return fail (FileErrors::describeLast());
    }
    if (handle == INVALID_HANDLE_VALUE)
        return fail ("no temporary file could be made");

    const auto abandon = [&] (DWORD why)
    {
        // The file was opened with no sharing, so it cannot be deleted until this handle is
        // closed.
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle (handle);
        DeleteFileW (temporary.toWideCharPointer());
        return fail (FileErrors::describe (why));
    };

    const auto* bytes = static_cast<const char*> (data);
    size_t done = 0;
    while (done < size)
    {
        DWORD written = 0;
        // WriteFile takes a 32-bit count, so one call gets at most 1 GiB: 2.5 GiB goes out as 1, 1
        // and 0.5 GiB.
        const auto chunk = (DWORD) juce::jmin (size - done, (size_t) (1 << 30));
        if (! WriteFile (handle, bytes + done, chunk, &written, nullptr))
            return abandon (GetLastError());
        // A call that succeeds but writes nothing would otherwise keep this loop running for ever.
        if (written == 0)
            return abandon (ERROR_WRITE_FAULT);
        done += written;
    }
    if (! FlushFileBuffers (handle))
        return abandon (GetLastError());
    const bool closed = CloseHandle (handle) != FALSE;
    // Cleared even when the close failed, so that abandon does not close the same handle twice.
    handle = INVALID_HANDLE_VALUE;
    if (! closed)
        return abandon (GetLastError());

    if (! MoveFileExW (temporary.toWideCharPointer(), path.toWideCharPointer(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return abandon (GetLastError());
    return true;
}
