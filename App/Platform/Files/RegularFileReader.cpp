/*
    The regular-file reader's parts that do not depend on the system: reading what is left and
    reading a file whole, both through the platform's open() and read().
*/
#include "RegularFileReader.h"

#include <new>

RegularFileReader::~RegularFileReader()
{
    close();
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
