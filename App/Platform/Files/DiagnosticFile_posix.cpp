/*
    Diagnostic files on POSIX systems. The file is opened without O_TRUNC; only after fstat has shown
    that it is a regular file and none of the files to avoid is it cut to zero, so a refused
    file keeps every byte.
*/
#include "DiagnosticFile.h"
#include "DiagnosticFileAvoid.h"
#include "FileKind_posix.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FILE* DiagnosticFile::openUnlessAvoided (const juce::File& file, const std::vector<Avoid>& avoid, juce::String& error,
                                         FileIdentity* identity)
{
    const auto path = file.getFullPathName();

    int fd;
    do
        fd = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
    {
        const int saved = errno;
        error = path + ": " + (saved == ELOOP ? juce::String ("is a symbolic link, which is not followed")
                                              : FileKind::describeOpenFailure (path.toRawUTF8(), saved));
        return nullptr;
    }

    const auto refuse = [&] (const juce::String& text)
    {
        ::close (fd);
        error = text;
        return (FILE*) nullptr;
    };

    struct stat st {};
    if (fstat (fd, &st) != 0)
        return refuse (path + ": " + juce::String (std::strerror (errno)));
    if (! S_ISREG (st.st_mode))
        return refuse (path + ": " + FileKind::describeNonRegular (st.st_mode));

    FileIdentity opened;
    opened.device = (uint64_t) st.st_dev;
    opened.inode = (uint64_t) st.st_ino;
    opened.known = true;
    if (const auto refusal = refusalByIdentity (file, opened, avoid); refusal.isNotEmpty())
        return refuse (refusal);

    // A second name for some other file (a hard link planted in a shared directory) would have
    // us overwrite that file.
    if (st.st_nlink > 1)
        return refuse (path + ": has other hard links");

    const int flags = fcntl (fd, F_GETFL);
    if (flags >= 0)
        fcntl (fd, F_SETFL, flags & ~O_NONBLOCK);
    if (ftruncate (fd, 0) != 0)
        return refuse (path + ": " + juce::String (std::strerror (errno)));

    FILE* f = fdopen (fd, "w");
    if (f == nullptr)
        return refuse (path + ": " + juce::String (std::strerror (errno)));
    if (identity != nullptr)
        *identity = opened;
    return f;
}

FileIdentity DiagnosticFile::identityOf (const juce::File& file)
{
    FileIdentity id;
    struct stat st {};
    if (::stat (file.getFullPathName().toRawUTF8(), &st) == 0)
    {
        id.device = (uint64_t) st.st_dev;
        id.inode = (uint64_t) st.st_ino;
        id.known = true;
    }
    return id;
}
