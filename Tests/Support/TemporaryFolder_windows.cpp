// Temporary folders for the tests on Windows: CreateDirectoryW fails for a name that exists,
// so a random name that another test process took a moment earlier is simply drawn again.
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace testkit
{
    TemporaryFolder::TemporaryFolder (const juce::String& prefix)
    {
        const auto base = juce::File::getSpecialLocation (juce::File::tempDirectory);
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            const auto candidate = base.getChildFile (prefix + "-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
            if (CreateDirectoryW (candidate.getFullPathName().toWideCharPointer(), nullptr))
            {
                m_folder = candidate;
                return;
            }
            if (GetLastError() != ERROR_ALREADY_EXISTS)
                break;
        }
        ADD_FAILURE() << "cannot create a temporary folder in " << base.getFullPathName() << " (error " << (int) GetLastError() << ")";
    }

    TemporaryFolder::~TemporaryFolder()
    {
        if (isValid())
            m_folder.deleteRecursively();
    }
}
