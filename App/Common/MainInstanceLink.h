/*
    Keeps the updater to one instance per user on this machine: the running instance listens on
    a local channel, and a second start hands its command line over and ends. The toolkit's own
    hand-over does nothing on this platform, so its single-instance lock alone would let a second
    start end silently without bringing the first window to the front.
*/
#pragma once

#include <juce_core/juce_core.h>

#include <functional>

class MainInstanceLink : private juce::Thread
{
public:
    /** The channel is named after the application and the user. */
    explicit MainInstanceLink (const juce::String& applicationName);
    /** Stops listening. */
    ~MainInstanceLink() override;

    /** Hands commandLine to a running instance; true when one took it. */
    static bool sendToRunningInstance (const juce::String& applicationName, const juce::String& commandLine);

    /** Starts taking hand-overs; each one calls onMessage on the message thread. False when the
        channel cannot be opened (another instance holds it). */
    bool startListening (std::function<void (const juce::String&)> onMessage);

private:
    void run() override;

    juce::String m_name;
    int m_socket;
    std::function<void (const juce::String&)> m_onMessage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainInstanceLink)
};
