/*
    The regular-file reader's parts that do not depend on the system: what an open and a read
    say when they fail, reading in pieces up to the size at open, reading what is left and
    reading a file whole, around each system's open and single read.
*/
#include "RegularFileReader.h"

#include <cerrno>
#include <cstring>
#include <new>

RegularFileReader::~RegularFileReader()
{
    close();
}

bool RegularFileReader::open (const juce::File& file, juce::String& error)
{
    close();
    m_path = file.getFullPathName();
    m_size = 0;
    m_position = 0;
    m_identity = {};

    juce::String reason;
    if (openRegular (reason))
        return true;
    close();
    error = "cannot open " + m_path + ": " + reason;
    return false;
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
        // One read returns at most a little under 2 GiB, so larger requests take several.
        const int64_t n = readSome (out + got, juce::jmin (wanted - got, (int64_t) (1 << 30)));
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

bool RegularFileReader::readRest (juce::MemoryBlock& into, juce::String& error)
{
    const int64_t remaining = m_size - m_position;
    into.setSize (0);
    if (remaining <= 0)
        return true;
    try
    {
        into.setSize ((size_t) remaining);
    }
    catch (const std::bad_alloc&)
    {
        error = "cannot read " + m_path + ": not enough memory for " + juce::String (remaining) + " bytes";
        return false;
    }
    const auto got = read (into.getData(), remaining, error);
    if (got < 0)
        return false;
    into.setSize ((size_t) got);
    return true;
}

bool RegularFileReader::endsAtItsSize (juce::String& error)
{
    if (m_fd < 0)
    {
        error = "cannot read " + m_path + ": not open";
        return false;
    }
    char probe;
    const int64_t n = readSome (&probe, 1);
    if (n == 0)
        return true;
    const auto what = n > 0 ? juce::String ("it holds more") : "reading past it fails (" + juce::String (std::strerror (errno)) + ")";
    error = m_path + ": its size says " + juce::String (m_size) + " bytes, but " + what
            + ": it grew while it was read, or its file system does not report sizes";
    return false;
}

bool RegularFileReader::readWhole (const juce::File& file, juce::MemoryBlock& into, juce::String& error,
                                   int64_t maxSize, FileIdentity* identity)
{
    RegularFileReader reader;
    if (! reader.open (file, error))
        return false;
    if (reader.getSize() > maxSize)
    {
        error = file.getFullPathName() + ": too large: " + juce::String (reader.getSize())
                + " bytes (at most " + juce::String (maxSize) + ")";
        return false;
    }
    if (identity != nullptr)
        *identity = reader.getIdentity();
    return reader.readRest (into, error);
}
