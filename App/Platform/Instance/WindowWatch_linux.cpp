/*
    The window watch on X11: a connection of our own selects the structure events of the
    toolkit's window, so a DestroyNotify reaches us whoever destroyed it. The connection is
    looked at from a timer on the message thread; it carries no other traffic.
*/
#include "WindowWatch.h"
#include "DisplayLoss.h"

#include <X11/Xlib.h>

struct WindowWatch::Impl : private juce::Timer
{
    Impl (juce::Component& window, std::function<void()> onDestroyed)
        : m_onDestroyed (std::move (onDestroyed))
    {
        auto* peer = window.getPeer();
        if (peer == nullptr)
            return;
        m_window = (::Window) (uintptr_t) peer->getNativeHandle();
        m_display = XOpenDisplay (nullptr);
        if (m_display == nullptr || m_window == 0)
            return;
        DisplayLoss::cover (m_display);   // losing it is losing the display
        XSelectInput (m_display, m_window, StructureNotifyMask);
        XFlush (m_display);
        startTimer (200);
    }

    ~Impl() override
    {
        stopTimer();
        if (m_display != nullptr)
            XCloseDisplay (m_display);
    }

    void timerCallback() override
    {
        while (XPending (m_display) > 0)
        {
            XEvent event;
            XNextEvent (m_display, &event);
            if (event.type == DestroyNotify && event.xdestroywindow.window == m_window)
            {
                stopTimer();
                if (m_onDestroyed)
                    m_onDestroyed();
                return;
            }
        }
    }

    std::function<void()> m_onDestroyed;
    Display* m_display = nullptr;
    ::Window m_window = 0;
};

WindowWatch::WindowWatch (juce::Component& window, std::function<void()> onDestroyed)
    : m_impl (std::make_unique<Impl> (window, std::move (onDestroyed)))
{
}

WindowWatch::~WindowWatch() = default;

bool WindowWatch::isWatching() const noexcept
{
    return m_impl->m_display != nullptr && m_impl->m_window != 0;
}
