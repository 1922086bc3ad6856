/*
    Names the kind of a file that is not a regular one, for messages that say why it was refused.
*/
#pragma once

#include <juce_core/juce_core.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace FileKind
{
    inline const char* describeNonRegular (mode_t mode)
    {
        if (S_ISDIR (mode))  return "is a directory";
        if (S_ISFIFO (mode)) return "is a FIFO";
        if (S_ISCHR (mode))  return "is a character device";
        if (S_ISBLK (mode))  return "is a block device";
        if (S_ISSOCK (mode)) return "is a socket";
        if (S_ISLNK (mode))  return "is a symbolic link";
        return "is not a regular file";
    }

    /** Why opening path failed with openErrno: a socket, or a FIFO opened for writing without
        a reader, fails with "No such device or address", which says nothing to a user; the
        kind of file does. */
    inline juce::String describeOpenFailure (const char* path, int openErrno)
    {
        struct stat st {};
        if (openErrno != ENOENT && lstat (path, &st) == 0 && ! S_ISREG (st.st_mode)
            && ! (S_ISLNK (st.st_mode) && openErrno != ELOOP))
            return describeNonRegular (st.st_mode);
        return std::strerror (openErrno);
    }
}
