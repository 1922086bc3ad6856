/*
    Reads files that come from outside (update files, images) without trusting what they are:
    only a regular file is read, the kind is checked without blocking (a FIFO would otherwise
    block the open for ever), and reads never go past the size the file had when it was opened
    (a device such as /dev/zero would otherwise never end).
*/
#pragma once

#include "FileIdentity.h"

#include <juce_core/juce_core.h>

#include <cstdint>

class RegularFileReader
{
public:
    RegularFileReader() = default;
    ~RegularFileReader();

    /** Opens file for reading. False, with "cannot open PATH: REASON" in error, when it cannot be
        opened or is not a regular file; REASON is the system's (e.g. "Permission denied") or
        names the kind of file ("is a FIFO", "is a directory", "is a character device"…). */
    bool open (const juce::File& file, juce::String& error);

    /** The file's size when it was opened; reads stop there. */
    int64_t getSize() const noexcept { return m_size; }

    /** The open file's identity (valid after a successful open). */
    FileIdentity getIdentity() const noexcept { return m_identity; }

    /** Reads up to count bytes; fewer only at the end (a file that shrank), 0 at the end.
        -1 with "cannot read PATH: REASON" on an error. */
    int64_t read (void* destination, int64_t count, juce::String& error);

    /** Reads from the current position to the size at open; false with a reason on a read error. */
    bool readRest (juce::MemoryBlock& into, juce::String& error);

    /** After reading up to the size at open: true when the file ends there. False with a reason
        when a read past it finds more or fails: the file grew, or its file system does not
        report sizes (/proc/self/mem says 0 bytes), so what was read is not the file. */
    bool endsAtItsSize (juce::String& error);

    void close();

    /** Opens file and reads it whole, at most maxSize bytes (a larger file is refused with
        "PATH: too large: N bytes (at most M)"). */
    static bool readWhole (const juce::File& file, juce::MemoryBlock& into, juce::String& error,
                           int64_t maxSize = INT64_MAX, FileIdentity* identity = nullptr);

private:
    // Each system's own.
    /** Opens m_path if it is a regular file, setting m_fd, m_size and m_identity; false with
        the reason (the system's words, or the kind of file) when it cannot. */
    bool openRegular (juce::String& reason);
    /** One read of at most count bytes at the descriptor's position: the bytes read, 0 at the
        end, negative (errno says why) on an error. */
    int64_t readSome (char* destination, int64_t count);

    juce::String m_path;
    int m_fd = -1;
    int64_t m_size = 0;
    int64_t m_position = 0;
    FileIdentity m_identity;

    JUCE_DECLARE_NON_COPYABLE (RegularFileReader)
};
