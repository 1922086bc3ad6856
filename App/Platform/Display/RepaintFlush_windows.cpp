/*
    On Windows the flush is needed only under Wine, which says it is there through ntdll's
    wine_get_version; on Windows itself the vertical-blank signal drives the repaints and this
    adds nothing.
*/
#include "RepaintFlush.h"

#include <windows.h>

namespace
{
    constexpr int flushesPerSecond = 60;
}

struct RepaintFlush::Pump : private juce::Timer
{
    explicit Pump (juce::Component& window) : m_window (window) { startTimerHz (flushesPerSecond); }
    ~Pump() override { stopTimer(); }

    void timerCallback() override
    {
        if (auto* peer = m_window.getPeer())
            peer->performAnyPendingRepaintsNow();
    }

    juce::Component& m_window;
};

RepaintFlush::RepaintFlush (juce::Component& window)
{
    if (isNeeded())
        m_pump = std::make_unique<Pump> (window);
}

RepaintFlush::~RepaintFlush() = default;

bool RepaintFlush::isNeeded()
{
    static const bool underWine = []
    {
        const auto ntdll = GetModuleHandleW (L"ntdll.dll");
        return ntdll != nullptr && GetProcAddress (ntdll, "wine_get_version") != nullptr;
    }();
    return underWine;
}
