/*
    A folder of the test's own under the system's temporary folder, removed with everything in it
    (files of any kind) when the object goes. Created with mkdtemp: tests run as parallel
    processes, and a name that was merely free a moment ago may be taken by another one.
*/
#pragma once

#include <juce_core/juce_core.h>

namespace testkit
{
    class TemporaryFolder
    {
    public:
        /** prefix names the folder for whoever finds it left behind by a killed test. A folder
            that cannot be made fails the current test; getFile() is then empty (check isValid()). */
        explicit TemporaryFolder (const juce::String& prefix = "kvx-test");
        ~TemporaryFolder();

        TemporaryFolder (const TemporaryFolder&) = delete;
        TemporaryFolder& operator= (const TemporaryFolder&) = delete;

        bool isValid() const { return m_folder != juce::File(); }
        const juce::File& getFile() const { return m_folder; }
        juce::File getChildFile (const juce::String& name) const { return m_folder.getChildFile (name); }

    private:
        juce::File m_folder;
    };
}
