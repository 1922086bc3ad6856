/*
    The bridge between the controller model and the gadget's character device. Reads and writes
    go through poll() with a short limit so that an unplug or a stop never waits on a host that
    stopped collecting reports.
*/
#include "GadgetFront_linux.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <unistd.h>

namespace
{
    constexpr int pollMs = 20;
    constexpr int deviceAppearMs = 3000;

    void say (const juce::String& text)
    {
        std::cerr << "kvx-gadget: " << text << std::endl;
    }
}

GadgetFront::GadgetFront (ControllerModel& model, GadgetUsb& usb)
    : m_model (model), m_usb (usb), m_releaseNumber (model.getReleaseNumber())
{
}

GadgetFront::~GadgetFront()
{
    stop();
}

bool GadgetFront::start (juce::String& error)
{
    if (m_started)
        return true;
    if (m_model.isAttached() && ! plugIn (error))
        return false;

    m_started = true;
    m_reader = std::thread ([this] { readerLoop(); });
    m_writer = std::thread ([this] { writerLoop(); });
    m_model.setSink (this);
    m_model.start();
    return true;
}

void GadgetFront::stop()
{
    if (! m_started)
        return;
    m_model.setSink (nullptr);
    m_model.stop();
    {
        const std::lock_guard<std::mutex> sl (m_lock);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_reader.joinable())
        m_reader.join();
    if (m_writer.joinable())
        m_writer.join();
    pullOut();
    m_started = false;
}

GadgetFront::Counters GadgetFront::getCounters() const
{
    const std::lock_guard<std::mutex> sl (m_lock);
    return m_counters;
}

//==============================================================================
bool GadgetFront::plugIn (juce::String& error)
{
    const std::lock_guard<std::mutex> pl (m_plugLock);
    {
        const std::lock_guard<std::mutex> sl (m_lock);
        if (m_fd >= 0)
            return true;
    }
    if (! m_usb.bind (error))
        return false;

    // The kernel makes the character device when the function binds; devtmpfs shows it a moment
    // later.
    const auto path = m_usb.getDevicePath();
    int fd = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (deviceAppearMs);
    while (fd < 0)
    {
        fd = ::open (path.toRawUTF8(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            break;
        if (std::chrono::steady_clock::now() > deadline)
        {
            error = "cannot open " + path + ": " + juce::String (std::strerror (errno));
            juce::String ignored;
            m_usb.unbind (ignored);
            return false;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    {
        const std::lock_guard<std::mutex> sl (m_lock);
        m_fd = fd;
    }
    m_changed.notify_all();
    say ("plugged in on " + m_usb.getUdc() + " (" + path + ")");
    return true;
}

void GadgetFront::pullOut()
{
    const std::lock_guard<std::mutex> pl (m_plugLock);
    int fd = -1;
    {
        std::unique_lock<std::mutex> sl (m_lock);
        fd = m_fd;
        m_fd = -1;
        ++m_generation;
        m_counters.reportsDropped += (long) m_queue.size();
        m_queue.clear();
        m_changed.wait (sl, [this] { return m_users == 0; });
    }
    if (fd >= 0)
        ::close (fd);
    if (! m_usb.isBound())
        return;
    juce::String error;
    if (m_usb.unbind (error))
        say ("pulled out of " + m_usb.getUdc());
    else
        say (error);
}

int GadgetFront::acquireDevice()
{
    std::unique_lock<std::mutex> sl (m_lock);
    m_changed.wait_for (sl, std::chrono::milliseconds (pollMs), [this] { return m_stopping || m_fd >= 0; });
    if (m_stopping || m_fd < 0)
        return -1;
    ++m_users;
    return m_fd;
}

void GadgetFront::releaseDevice()
{
    {
        const std::lock_guard<std::mutex> sl (m_lock);
        --m_users;
    }
    m_changed.notify_all();
}

//==============================================================================
void GadgetFront::controllerAttached()
{
    juce::String error;
    // Back from a restart after an update, with the new firmware's release number.
    const int releaseNumber = m_model.getReleaseNumber();
    if (releaseNumber != m_releaseNumber)
    {
        if (m_usb.setReleaseNumber (releaseNumber, error))
            m_releaseNumber = releaseNumber;
        else
            say ("cannot present release " + juce::String::toHexString (releaseNumber) + ": " + error);
    }
    if (! plugIn (error))
        say ("cannot plug in: " + error);
}

void GadgetFront::controllerDetached()
{
    pullOut();
}

void GadgetFront::controllerInputReport (const unsigned char* data, size_t length)
{
    Report report {};
    std::memcpy (report.data(), data, juce::jmin (length, report.size()));
    {
        const std::lock_guard<std::mutex> sl (m_lock);
        // While the host does not collect, a newer status report replaces the one still waiting,
        // as the status buffer of a real controller would: the host sees one stale status on
        // opening the device, not the backlog of every 100 ms since it last looked. The front of
        // the queue may be in the writer's hands, so only a report behind it is replaced.
        if (report[0] == ControllerModel::statusReportId && m_queue.size() >= 2 && m_queue.back()[0] == ControllerModel::statusReportId)
        {
            m_queue.back() = report;
            ++m_counters.reportsDropped;
            return;
        }
        if (m_queue.size() >= maxQueuedReports)
        {
            m_queue.pop_front();
            ++m_counters.reportsDropped;
        }
        m_queue.push_back (report);
    }
    m_changed.notify_all();
}

//==============================================================================
void GadgetFront::readerLoop()
{
    for (;;)
    {
        {
            const std::lock_guard<std::mutex> sl (m_lock);
            if (m_stopping)
                return;
        }
        const int fd = acquireDevice();
        if (fd < 0)
            continue;

        unsigned char buffer[GadgetUsb::reportLength] {};
        ssize_t n = -1;
        pollfd p { fd, POLLIN, 0 };
        if (::poll (&p, 1, pollMs) > 0 && (p.revents & POLLIN) != 0)
            n = ::read (fd, buffer, sizeof (buffer));
        releaseDevice();

        if (n > 0)
        {
            {
                const std::lock_guard<std::mutex> sl (m_lock);
                ++m_counters.reportsIn;
                if (n < (ssize_t) sizeof (buffer))
                    ++m_counters.reportsShort;
            }
            // Outside the lock: the model may answer at once through the sink.
            m_model.receiveOutputReport (buffer, (size_t) n);
        }
    }
}

void GadgetFront::writerLoop()
{
    for (;;)
    {
        Report report {};
        int fd = -1;
        uint64_t generation = 0;
        {
            std::unique_lock<std::mutex> sl (m_lock);
            m_changed.wait (sl, [this] { return m_stopping || (! m_queue.empty() && m_fd >= 0); });
            if (m_stopping)
                return;
            report = m_queue.front();
            fd = m_fd;
            generation = m_generation;
            ++m_users;
        }

        // The gadget takes one report at a time; POLLOUT says the previous one was collected.
        bool done = false, failed = false;
        pollfd p { fd, POLLOUT, 0 };
        if (::poll (&p, 1, pollMs) > 0)
        {
            if ((p.revents & POLLOUT) != 0)
            {
                const ssize_t n = ::write (fd, report.data(), report.size());
                done = n == (ssize_t) report.size();
                failed = ! done && errno != EAGAIN;
            }
            else if ((p.revents & (POLLERR | POLLHUP)) != 0)
            {
                failed = true;
            }
        }

        {
            const std::lock_guard<std::mutex> sl (m_lock);
            --m_users;
            // pullOut may have emptied the queue meanwhile; the report then belongs to the past.
            if ((done || failed) && m_generation == generation && ! m_queue.empty())
                m_queue.pop_front();
            if (done)
                ++m_counters.reportsOut;
            if (failed)
                ++m_counters.writeErrors;
        }
        m_changed.notify_all();
        if (failed)
            std::this_thread::sleep_for (std::chrono::milliseconds (pollMs));
    }
}
