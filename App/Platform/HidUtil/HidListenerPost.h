/*
    How every backend hands an arrival or a removal to its listener: queued for the message
    thread and delivered there only while the backend still exists and the event is still
    current (the device still present, the listener still the one that was set). Each backend
    keeps its state in a shared object that the queued call holds weakly, so a backend deleted
    with calls still queued is simply not called. Input reports go through HidReportQueue, whose
    queued reports a backend delivers before such an event.
*/
#pragma once

#include "HidPlatform.h"

#include <juce_events/juce_events.h>

#include <memory>
#include <mutex>
#include <utility>

struct HidListenerPost
{
    /** Queues deliver (listener) for the message thread. There, under the state's `lock`,
        isCurrent (state) decides whether the event still stands; if it does, deliver is called
        with the state's `listener`, outside the lock (a listener may call the backend back).
        State needs a std::mutex `lock` and a HidPlatform::Listener* `listener`. */
    template <typename State, typename IsCurrent, typename Deliver>
    static void toMessageThread (std::weak_ptr<State> state, IsCurrent isCurrent, Deliver deliver)
    {
        juce::MessageManager::callAsync ([state = std::move (state), isCurrent = std::move (isCurrent),
                                          deliver = std::move (deliver)]
        {
            auto strong = state.lock();
            if (strong == nullptr)
                return;
            HidPlatform::Listener* target = nullptr;
            {
                const std::lock_guard<std::mutex> sl (strong->lock);
                if (isCurrent (*strong))
                    target = strong->listener;
            }
            if (target != nullptr)
                deliver (*target);
        });
    }
};
