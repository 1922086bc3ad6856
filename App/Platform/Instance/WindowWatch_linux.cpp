/*
    The window watch on X11: a connection of our own selects the structure events of the
    toolkit's window, so a DestroyNotify reaches us whoever destroyed it. The message loop watches
    the connection's descriptor, so nothing runs until an event comes (a timer here used to wake
    the idle window five times a second); it carries no other traffic but for putting
    back a window that was iconified: the hints offer no minimising, but some window managers
    (openbox) keep their iconify button whatever a window asks.
*/
#include "WindowWatch.h"
#include "DisplayLoss.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

struct WindowWatch::Impl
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
        m_fd = ConnectionNumber (m_display);
        juce::LinuxEventLoop::registerFdCallback (m_fd, [this] (int) { readEvents(); });
        readEvents();   // any that came with the replies so far
    }

    ~Impl()
    {
        stopWatching();
        if (m_display != nullptr)
            XCloseDisplay (m_display);
    }

    void stopWatching()
    {
        if (m_fd >= 0)
            juce::LinuxEventLoop::unregisterFdCallback (m_fd);
        m_fd = -1;
    }

    void readEvents()
    {
        while (m_fd >= 0 && XPending (m_display) > 0)
        {
            XEvent event;
            XNextEvent (m_display, &event);
            if (event.type == DestroyNotify && event.xdestroywindow.window == m_window)
            {
                stopWatching();
                if (m_onDestroyed)
                    m_onDestroyed();
                return;
            }
            if (event.type == UnmapNotify && event.xunmap.window == m_window && isIconic())
            {
                // Mapping an iconic window makes it normal again (ICCCM 4.1.4).
                XMapWindow (m_display, m_window);
                XFlush (m_display);
            }
        }
        // A broken connection stays readable for ever: the display is gone, and so is the watch.
        if (DisplayLoss::isLost())
            stopWatching();
    }

    /** The window manager's WM_STATE says the window is an icon; false when it cannot tell. */
    bool isIconic()
    {
        const Atom wmState = XInternAtom (m_display, "WM_STATE", True);
        if (wmState == None)
            return false;
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        const bool read = XGetWindowProperty (m_display, m_window, wmState, 0, 2, False, wmState, &type, &format,
                                              &items, &after, &data) == Success;
        const bool iconic = read && data != nullptr && format == 32 && items >= 1
                            && *reinterpret_cast<const long*> (data) == IconicState;
        if (data != nullptr)
            XFree (data);
        return iconic;
    }

    std::function<void()> m_onDestroyed;
    Display* m_display = nullptr;
    ::Window m_window = 0;
    int m_fd = -1;   // registered with the message loop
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
