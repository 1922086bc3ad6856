/*
    The sleep and shutdown lock on Linux: logind's inhibitor lock, asked for over the system bus
    with sd-bus. logind hands back a descriptor; the lock holds until it is closed.
*/
#include "SleepInhibitor.h"

#include <systemd/sd-bus.h>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{
    // A bus that does not answer must not hold up the start of an update for long.
    constexpr uint64_t callTimeoutMicroseconds = 5 * 1000 * 1000;

    juce::String describe (int result, const sd_bus_error* error)
    {
        if (error != nullptr && sd_bus_error_is_set (error))
            return juce::String (error->name) + (error->message != nullptr ? juce::String (": ") + error->message : juce::String());
        return juce::String (std::strerror (-result));
    }
}

SleepInhibitor::SleepInhibitor (Trace trace)
    : m_trace (std::move (trace))
{
    auto say = [this] (const juce::String& text)
    {
        if (m_trace)
            m_trace (text);
    };

    sd_bus* bus = nullptr;
    int r = sd_bus_open_system (&bus);
    if (r < 0)
    {
        say ("no sleep and shutdown lock: no system bus (" + describe (r, nullptr) + "); the update goes on without it");
        return;
    }
    sd_bus_set_method_call_timeout (bus, callTimeoutMicroseconds);

    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    r = sd_bus_call_method (bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                            "Inhibit", &error, &reply, "ssss", what, who, why, mode);
    if (r < 0)
    {
        say ("no sleep and shutdown lock: logind did not give one (" + describe (r, &error) + "); the update goes on without it");
    }
    else
    {
        int fd = -1;
        r = sd_bus_message_read (reply, "h", &fd);
        // The descriptor belongs to the message; ours is a copy that outlives it.
        if (r >= 0)
            m_handle = ::fcntl (fd, F_DUPFD_CLOEXEC, 3);
        if (m_handle < 0)
            say ("no sleep and shutdown lock: logind's answer held no descriptor; the update goes on without it");
        else
            say (juce::String ("sleep and shutdown lock taken (") + what + ", " + mode + ")");
    }

    sd_bus_error_free (&error);
    sd_bus_message_unref (reply);
    sd_bus_flush_close_unref (bus);
}

SleepInhibitor::~SleepInhibitor()
{
    release();
}

void SleepInhibitor::release()
{
    if (m_handle < 0)
        return;
    ::close (m_handle);
    m_handle = -1;
    if (m_trace)
        m_trace ("sleep and shutdown lock released");
}

bool SleepInhibitor::isHeld() const noexcept
{
    return m_handle >= 0;
}
