/*
    Holds off the end of the desktop session (a logout) while an update runs, where the desktop
    lets an application do so: the session would end the updater with it and leave the
    controller half written. Beside the sleep lock, which covers sleep and shutdown. Where the
    desktop offers no such hold, the update goes on without one.
*/
#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

class SessionInhibitor
{
public:
    using Trace = std::function<void (const juce::String& text)>;

    /** Asks the desktop at once, through the first of its services that answers. When none
        holds the session, one line through trace says why. window is the program's own window
        (the system's handle of it: an X window id, an HWND) when it has one: the desktop names
        it, and on Windows it carries the reason the system shows while it refuses the end of
        the session. Without one on Windows, the console's Close is taken away instead, since a
        closed console ends its program. Created and destroyed on the message thread. */
    explicit SessionInhibitor (Trace trace, void* window = nullptr);
    /** Lets the session end again, if it was held. */
    ~SessionInhibitor();

    void release();

    bool isHeld() const noexcept;
    /** Which service holds it ("desktop portal", "GNOME session manager", "KDE power
        management"); empty when none. */
    juce::String getHolder() const;

    /** What the desktop is told. */
    static constexpr const char* applicationId = "kvx-updater";
    static constexpr const char* who = "KVX-520 updater";
    static constexpr const char* why = "Updating the controller's firmware";

    /** What a system keeps of a hold it took; each system's file derives its own. */
    struct Hold
    {
        virtual ~Hold() = default;
        juce::String holder;
    };

private:
    /** Gives the hold back to the system; returns the trace line that says so. The system's. */
    static juce::String letGo (Hold& hold);

    Trace m_trace;
    std::unique_ptr<Hold> m_hold;

    SessionInhibitor (const SessionInhibitor&) = delete;
    SessionInhibitor& operator= (const SessionInhibitor&) = delete;
};
