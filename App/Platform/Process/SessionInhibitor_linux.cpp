/*
    The session-end hold on Linux, over the session bus with sd-bus, from the first service that
    gives one: the desktop portal's Inhibit with the logout flag, else GNOME's session manager,
    else KDE's power management (its "interrupt session" inhibition). Each ties the hold to our
    bus connection, so the connection stays open until the hold is released; a process that
    dies lets the session go.
*/
#include "SessionInhibitor.h"

#include <systemd/sd-bus.h>

#include <cstdarg>
#include <cstring>
#include <functional>
#include <utility>

namespace
{
    // A bus that does not answer must not hold up the start of an update for long.
    constexpr uint64_t callTimeoutMicroseconds = 5 * 1000 * 1000;
    constexpr uint32_t logoutFlag = 1;           // the portal's and GNOME's "logout"
    constexpr uint32_t interruptSession = 1;     // KDE's PolicyAgent
    constexpr const char* kdeService = "org.kde.Solid.PowerManagement";
    constexpr const char* kdePath = "/org/kde/Solid/PowerManagement/PolicyAgent";
    constexpr const char* kdeInterface = "org.kde.Solid.PowerManagement.PolicyAgent";

    juce::String describe (int result, const sd_bus_error* error)
    {
        if (error != nullptr && sd_bus_error_is_set (error))
            return juce::String (error->name) + (error->message != nullptr ? juce::String (": ") + error->message : juce::String());
        return juce::String (std::strerror (-result));
    }

    /** One method call; false with the reason in why. */
    bool call (sd_bus* bus, const char* service, const char* path, const char* interface, const char* method,
               sd_bus_message** reply, juce::String& why, const char* types, ...)
    {
        sd_bus_message* message = nullptr;
        int r = sd_bus_message_new_method_call (bus, &message, service, path, interface, method);
        if (r >= 0)
        {
            va_list args;
            va_start (args, types);
            r = sd_bus_message_appendv (message, types, args);
            va_end (args);
        }
        sd_bus_error error = SD_BUS_ERROR_NULL;
        if (r >= 0)
            r = sd_bus_call (bus, message, callTimeoutMicroseconds, &error, reply);
        if (r < 0)
            why = describe (r, &error);
        sd_bus_error_free (&error);
        sd_bus_message_unref (message);
        return r >= 0;
    }
}

namespace
{
    struct BusHold : SessionInhibitor::Hold
    {
        ~BusHold() override { sd_bus_flush_close_unref (bus); }

        sd_bus* bus = nullptr;
        juce::String requestPath;   // the portal's
        uint32_t cookie = 0;        // GNOME's and KDE's
    };
}

SessionInhibitor::SessionInhibitor (Trace trace, void* window)
    : m_trace (std::move (trace))
{
    auto say = [this] (const juce::String& text)
    {
        if (m_trace)
            m_trace (text);
    };

    auto hold = std::make_unique<BusHold>();
    const int opened = sd_bus_open_user (&hold->bus);
    if (opened < 0)
    {
        hold->bus = nullptr;
        say ("no session-end hold: no session bus (" + describe (opened, nullptr) + "); the update goes on without it");
        return;
    }
    sd_bus_set_method_call_timeout (hold->bus, callTimeoutMicroseconds);

    // The services in the order they are asked; each takes the hold or says why not.
    using Attempt = std::function<bool (BusHold&, sd_bus_message**, juce::String&)>;
    // The portal's name for a window on X.
    const auto portalWindow = window != nullptr ? "x11:" + juce::String::toHexString ((juce::pointer_sized_int) window)
                                                : juce::String();
    const std::pair<const char*, Attempt> services[] = {
        { "portal", [&portalWindow] (BusHold& h, sd_bus_message** reply, juce::String& why)
          {
              const char* path = nullptr;
              if (! call (h.bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                          "org.freedesktop.portal.Inhibit", "Inhibit", reply, why, "sua{sv}", portalWindow.toRawUTF8(),
                          logoutFlag, 1, "reason", "s", SessionInhibitor::why))
                  return false;
              if (sd_bus_message_read (*reply, "o", &path) < 0 || path == nullptr)
                  { why = "its answer held no request"; return false; }
              h.holder = "desktop portal";
              h.requestPath = path;
              return true;
          } },
        { "GNOME", [] (BusHold& h, sd_bus_message** reply, juce::String& why)
          {
              if (! call (h.bus, "org.gnome.SessionManager", "/org/gnome/SessionManager", "org.gnome.SessionManager",
                          "Inhibit", reply, why, "susu", applicationId, 0u, SessionInhibitor::why, logoutFlag))
                  return false;
              if (sd_bus_message_read (*reply, "u", &h.cookie) < 0)
                  { why = "its answer held no cookie"; return false; }
              h.holder = "GNOME session manager";
              return true;
          } },
        { "KDE", [] (BusHold& h, sd_bus_message** reply, juce::String& why)
          {
              if (! call (h.bus, kdeService, kdePath, kdeInterface, "AddInhibition", reply, why, "uss",
                          interruptSession, who, SessionInhibitor::why))
                  return false;
              if (sd_bus_message_read (*reply, "u", &h.cookie) < 0)
                  { why = "its answer held no cookie"; return false; }
              h.holder = "KDE power management";
              return true;
          } },
    };

    juce::StringArray refusals;
    for (const auto& [name, attempt] : services)
    {
        sd_bus_message* reply = nullptr;
        juce::String why;
        const bool held = attempt (*hold, &reply, why);
        sd_bus_message_unref (reply);
        if (held)
            break;
        refusals.add (juce::String (name) + ": " + why);
    }

    if (hold->holder.isEmpty())
    {
        say ("no session-end hold: no desktop service gave one (" + refusals.joinIntoString ("; ")
             + "); the update goes on without it");
        return;
    }
    say ("session end held off (" + hold->holder + ", logout)");
    m_hold = std::move (hold);
}

juce::String SessionInhibitor::letGo (Hold& taken)
{
    auto& hold = static_cast<BusHold&> (taken);
    juce::String why;
    sd_bus_message* reply = nullptr;
    bool released = true;
    if (hold.requestPath.isNotEmpty())
        released = call (hold.bus, "org.freedesktop.portal.Desktop", hold.requestPath.toRawUTF8(),
                         "org.freedesktop.portal.Request", "Close", &reply, why, "");
    else if (hold.holder.startsWith ("GNOME"))
        released = call (hold.bus, "org.gnome.SessionManager", "/org/gnome/SessionManager", "org.gnome.SessionManager",
                         "Uninhibit", &reply, why, "u", hold.cookie);
    else
        released = call (hold.bus, kdeService, kdePath, kdeInterface, "ReleaseInhibition", &reply, why, "u", hold.cookie);
    sd_bus_message_unref (reply);
    // Closing our connection, when the hold goes, lets the session go in any case.
    return released ? juce::String ("session-end hold released")
                    : "session-end hold released by closing the connection (" + why + ")";
}
