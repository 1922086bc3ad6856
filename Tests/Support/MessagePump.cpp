// Message-loop pumping for the tests.
#include "MessagePump.h"

#include <juce_events/juce_events.h>

namespace testkit
{
    namespace
    {
        // Short turns, so that a condition met by the first message is seen at once.
        constexpr int turnMs = 2;
    }

    bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
        while (! condition())
        {
            if (juce::Time::getMillisecondCounterHiRes() > end)
                return condition();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (turnMs);
        }
        return true;
    }

    void pumpFor (int milliseconds)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
        while (juce::Time::getMillisecondCounterHiRes() < end)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (turnMs);
    }
}
