// Shared helpers of the device-link tests: the recording handler, the counting wire tap and the
// miniature worker that talks to an emulated controller.
#include "HidTestSupport.h"

#include <thread>

namespace hidtest
{
    // The vendor ID is the same for all listed devices, so two of them differ only by path,
    // location and product, which are the values the list comparisons depend on.
    HidPlatform::DeviceInfo listedDevice (const char* path, const char* location, long productId)
    {
        HidPlatform::DeviceInfo d;
        d.path = path;
        d.vendorId = 0x1209;
        d.productId = productId;
        d.location = location;
        return d;
    }

    //==============================================================================
    void RecordingHandler::record (const std::string& name)
    {
        // State, version and data are copied during the callback, because the controller object
        // may hold other values by the time the test looks. Without a ctrl only the name is kept.
        Event event;
        event.name = name;
        if (ctrl != nullptr)
        {
            event.state = ctrl->getState();
            event.version = ctrl->getVersion();
            event.data.assign (ctrl->getData(), ctrl->getData() + ctrl->getLength());
        }
        events.push_back (event);
    }

    std::vector<std::string> RecordingHandler::names() const
    {
        std::vector<std::string> result;
        for (const auto& e : events)
            result.push_back (e.name);
        return result;
    }

    int RecordingHandler::count (const std::string& name) const
    {
        int n = 0;
        for (const auto& e : events)
            n += e.name == name ? 1 : 0;
        return n;
    }

    //==============================================================================
    void CountingTap::reportSent (const unsigned char* data, size_t length, bool ok)
    {
        ++sent;
        if (ok)
            ++sentOk;
        // An empty or null report gives -1, which no real first byte (0 to 255) can equal.
        lastSentCode = (length > 0 && data != nullptr) ? data[0] : -1;
    }

    void CountingTap::reportReceived (const unsigned char*, size_t length)
    {
        ++received;
        lastReceivedLength = (int) length;
    }

    Report makeReport (std::initializer_list<int> leadingBytes)
    {
        // Starts all zero, so bytes not given are 0; leading bytes beyond the report's size are
        // dropped.
        Report report {};
        size_t i = 0;
        for (auto b : leadingBytes)
            if (i < report.size())
                report[i++] = (unsigned char) b;
        return report;
    }

    //==============================================================================
    Host::Host() = default;

    Host::~Host()
    {
        // Done in the destructor's body, while the lock, the queue and the event that the
        // callbacks use still exist.
        link.finalize();
    }

    bool Host::initialize (int deviceType)
    {
        return link.initialize (this, deviceType);
    }

    bool Host::send (const Report& report)
    {
        return link.setData (report.data(), (unsigned int) report.size());
    }

    // Returns the oldest queued answer, or a default Answer on timeout. It loops because removals
    // and matches signal the same event, so waking up does not prove that an answer is there.
    Host::Answer Host::next (int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
        for (;;)
        {
            {
                // Released before the wait below, otherwise inputCallBack could not queue the
                // answer being waited for.
                const std::lock_guard<std::mutex> sl (m_lock);
                if (! m_answers.empty())
                {
                    auto answer = m_answers.front();
                    m_answers.erase (m_answers.begin());
                    return answer;
                }
            }
            const auto left = end - juce::Time::getMillisecondCounterHiRes();
            if (left <= 0)
                return {};
            // A remainder such as 0.4 ms would be cut to 0 and make the loop spin, so at least 1
            // ms is waited.
            m_event.wait ((int) juce::jmax (1.0, left));
        }
    }

    Host::Answer Host::request (const Report& report, int timeoutMs)
    {
        // The send's result is not looked at: after a refused send the caller gets the default
        // Answer once the timeout has passed.
        send (report);
        return next (timeoutMs);
    }

    // The script blocks while it waits for answers, so it runs on a worker while this thread pumps
    // the messages that bring them. A script that ends only in the extra time still gives false.
    bool Host::run (const std::function<void (Host&)>& script, int timeoutMs)
    {
        std::atomic<bool> done { false };
        std::thread worker ([&] { script (*this); done = true; });
        const bool finished = pumpUntil ([&] { return done.load(); }, timeoutMs);
        if (! finished)
        {
            // Let the script run out its own waits rather than leave a thread behind.
            pumpUntil ([&] { return done.load(); }, 60000);
        }
        worker.join();
        return finished;
    }

    void Host::removalCallBack()
    {
        // Taken inside the callback, so a test can check that the link already counts as down, and
        // refuses a send, when the removal is announced.
        m_stateAtRemoval = link.getState();
        m_sendRefusedAtRemoval = ! send (makeReport ({ 0x00 }));
        ++m_removals;
        m_event.signal();
    }

    void Host::matchingCallBack()
    {
        ++m_matches;
        m_event.signal();
    }

    void Host::inputCallBack()
    {
        const auto* data = link.getData();
        // Two bytes are read below, so anything shorter is skipped before the data is touched.
        if (link.getLength() < 2)
            return;
        if (data[0] == 0x01)   // the normal firmware's status report, not an answer
        {
            ++m_statusReports;
            return;
        }
        {
            const std::lock_guard<std::mutex> sl (m_lock);
            m_answers.push_back ({ data[0], data[1] });
        }
        m_event.signal();
    }
}
