/*
    Makes a folder the working directory for the life of the object and goes back to the one
    before, also when the test ends early on a failed ASSERT.
*/
#pragma once

#include <juce_core/juce_core.h>

namespace testkit
{
    class ScopedWorkingDirectory
    {
    public:
        explicit ScopedWorkingDirectory (const juce::File& folder)
            : m_previous (juce::File::getCurrentWorkingDirectory())
        {
            m_changed = folder.setAsCurrentWorkingDirectory();
        }
        ~ScopedWorkingDirectory() { m_previous.setAsCurrentWorkingDirectory(); }

        ScopedWorkingDirectory (const ScopedWorkingDirectory&) = delete;
        ScopedWorkingDirectory& operator= (const ScopedWorkingDirectory&) = delete;

        bool isChanged() const { return m_changed; }

    private:
        juce::File m_previous;
        bool m_changed = false;
    };
}
