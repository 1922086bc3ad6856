/*
    A lost X connection. Xlib calls the process-wide I/O error handler and then the connection's
    exit handler, whose default ends the process; the toolkit's own handler only stops its loop
    first. Ours asks the owner; to go on, every connection we know has an exit handler that
    returns, after which Xlib turns every call on the broken connection into a quiet failure.
    The toolkit's descriptor is taken out of its loop, which would otherwise wake for ever on it.

    Quiet, but not harmless: on a broken connection Xlib no longer empties its output buffer, so
    the requests the toolkit goes on making (a repaint on every frame, the focus checks) fill it,
    and once it is full Xlib hands out no room for the next request, which the caller writes
    through a null pointer (a crash in XPutImage, "request 72 length 24 would exceed buffer
    size"). So the unsendable bytes are dropped, and the toolkit's windows are taken off the
    desktop: their peers, with the frame timer that paints them and what checks their focus, go,
    and nothing of the toolkit asks the display for anything on its own any more.
*/
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1   // the toolkit's display connection
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlibint.h>   // the connection's output buffer

#include "DisplayLoss.h"

#include <atomic>
#include <cstdlib>

namespace
{
    std::function<bool()> askOwner;       // message thread only
    XIOErrorHandler previousHandler = nullptr;
    bool decided = false;
    bool goOn = false;
    std::atomic<bool> lost { false };
    ::Display* toolkitDisplay = nullptr;
    ::Display* lostToolkitDisplay = nullptr;   // message thread only

    /** What can never be sent is dropped, so that the next request finds room. */
    void dropUnsent (::Display* display)
    {
        XLockDisplay (display);
        display->bufptr = display->buffer;
        XUnlockDisplay (display);
    }

    void takeWindowsOffDesktop()
    {
        if (lostToolkitDisplay == nullptr)
            return;
        dropUnsent (lostToolkitDisplay);   // a peer's end makes a few requests of its own
        auto& desktop = juce::Desktop::getInstance();
        for (int i = desktop.getNumComponents(); --i >= 0;)
            if (auto* component = desktop.getComponent (i))
                component->removeFromDesktop();
        dropUnsent (lostToolkitDisplay);
    }

    void onExit (::Display*, void*)
    {
        if (! goOn)
            std::exit (1);   // as Xlib's default does
    }

    int onIoError (::Display* display)
    {
        if (! decided)
        {
            decided = true;
            goOn = askOwner && askOwner();
            lost.store (goOn);
        }
        if (goOn && display == toolkitDisplay && toolkitDisplay != nullptr)
        {
            juce::LinuxEventLoop::unregisterFdCallback (ConnectionNumber (toolkitDisplay));
            display->bufptr = display->buffer;   // Xlib has released the display for this handler
            lostToolkitDisplay = toolkitDisplay;
            toolkitDisplay = nullptr;
            // Not from here: the handler may run inside the very peer that would go.
            juce::MessageManager::callAsync (takeWindowsOffDesktop);
        }
        return 0;
    }
}

DisplayLoss::DisplayLoss (std::function<bool()> onLost)
{
    askOwner = std::move (onLost);
    decided = goOn = false;
    lostToolkitDisplay = nullptr;
    if (auto* system = juce::XWindowSystem::getInstanceWithoutCreating())
        toolkitDisplay = system->getDisplay();
    // Installed after the toolkit's, which would stop the message loop whatever we decide.
    previousHandler = XSetIOErrorHandler (onIoError);
    cover (toolkitDisplay);
}

DisplayLoss::~DisplayLoss()
{
    if (lostToolkitDisplay != nullptr)
        dropUnsent (lostToolkitDisplay);   // room for the toolkit's own farewell to the display
    XSetIOErrorHandler (previousHandler);
    askOwner = nullptr;
}

void DisplayLoss::cover (void* connection)
{
    if (connection != nullptr)
        XSetIOErrorExitHandler (static_cast<::Display*> (connection), onExit, nullptr);
}

bool DisplayLoss::isLost() noexcept
{
    return lost.load();
}
