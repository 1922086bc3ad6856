// Temporary folders for the tests, on POSIX systems: mkdtemp.
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

namespace testkit
{
    TemporaryFolder::TemporaryFolder (const juce::String& prefix)
    {
        const auto base = juce::File::getSpecialLocation (juce::File::tempDirectory);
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
        // Whatever a test left inside, sockets and FIFOs included (which the toolkit's own
        // recursive delete passes over); symbolic links are removed, not followed.
        if (! isValid())
            return;
        std::error_code error;
        std::filesystem::remove_all (m_folder.getFullPathName().toStdString(), error);
        if (error)
            std::cerr << "cannot remove the temporary folder " << m_folder.getFullPathName() << ": " << error.message() << "\n";
    }
}
