// Temporary folders for the tests.
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace testkit
{
    TemporaryFolder::TemporaryFolder (const juce::String& prefix)
    {
        const auto base = juce::File::getSpecialLocation (juce::File::tempDirectory);
        // mkdtemp writes the chosen name over the six X in place, so pattern must be a writable
        // copy and holds the real path afterwards.
        auto pattern = base.getChildFile (prefix + "-XXXXXX").getFullPathName().toStdString();
        if (::mkdtemp (pattern.data()) == nullptr)
        {
            ADD_FAILURE() << "cannot create a temporary folder " << pattern << ": " << std::strerror (errno);
            return;
        }
        m_folder = juce::File (pattern);
    }

    TemporaryFolder::~TemporaryFolder()
    {
        // After a failed creation m_folder is the empty File, and there is nothing to delete.
        if (isValid())
            m_folder.deleteRecursively();
    }
}
