/*
    On Linux the toolkit's message loop polls descriptors of our choosing beside its own.
*/
#include "MessageLoopFdWatch.h"

#include <juce_events/juce_events.h>

namespace MessageLoopFdWatch
{
    void add (int fd, std::function<void()> onReadable)
    {
        juce::LinuxEventLoop::registerFdCallback (fd, [callback = std::move (onReadable)] (int) { callback(); });
    }

    void remove (int fd)
    {
        juce::LinuxEventLoop::unregisterFdCallback (fd);
    }
}
