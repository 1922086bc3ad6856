/*
    The part of opening a diagnostic file that is the same on every system: is the file one of
    the files it must not be, first by its path (DiagnosticFile.cpp, before the system's part
    opens it), then, once open, by its identity.
*/
#pragma once

#include "DiagnosticFile.h"

namespace DiagnosticFile
{
    /** The refusal ("PATH is the update file") when file names one of avoid by its path, else empty. */
    inline juce::String refusalByPath (const juce::File& file, const std::vector<Avoid>& avoid)
    {
        for (const auto& other : avoid)
            if (other.path.isNotEmpty() && juce::File (other.path) == file)
                return file.getFullPathName() + " is " + other.name;
        return {};
    }

    /** Each system's part of open, once file has passed refusalByPath: opens it without
        truncating, checks its kind and refusalByIdentity, and only then truncates it. */
    FILE* openUnlessAvoided (const juce::File& file, const std::vector<Avoid>& avoid, juce::String& error,
                             FileIdentity* identity);

    /** The refusal when the opened file is one of avoid under another name, else empty. */
    inline juce::String refusalByIdentity (const juce::File& file, const FileIdentity& opened,
                                           const std::vector<Avoid>& avoid)
    {
        for (const auto& other : avoid)
            if (opened.isSameFileAs (other.identity))
                return file.getFullPathName() + " is " + other.name;
        return {};
    }
}
