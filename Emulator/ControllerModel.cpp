/*
    The emulated controller: its answers to each request, its faults and its clock thread.
*/
#include "ControllerModel.h"
#include "AtomicFileWriter.h"

#include "ClockThread.h"
#include "UpdManager.h"
#include "UsbIds.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <system_error>

namespace
{
    // Commands and answers of the update protocol, as the controller sees them. This copy is
    // deliberately the model's own and not UpdateProtocol.h: the emulator is an independent
    // check of the worker, so a code the worker gets wrong is not silently shared by both.
    enum : unsigned char
    {
        comStart = 0xF0,
        comBlockSend = 0xF1,
        comProgressCheck = 0xF2,
        comDataSend = 0xF3,
        comModeChange = 0xF4,

        ansModeChange = 0xF6,
        ansProgressCheck = 0xF7,
        ansReady = 0xF8,
        ansReceiveOk = 0xF9,
        ansReceiveNg = 0xFA,
        ansRequestNext = 0xFB,
        ansComplete = 0xFC,
        ansFail = 0xFD,
        ansDownloadOk = 0xFE,
        ansDownloadNg = 0xFF
    };

    constexpr int dataBytesPerChunk = 62;

    uint32_t readUint24 (const unsigned char* p)
    {
        return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16);
    }
}

ControllerModel::ControllerModel (const EmulatorOptions& options)
    : m_options (options),
      m_attached (! options.absent && options.arriveMs < 0.0),
      m_updateMode (options.updateMode),
      m_releaseNumber (options.version)
{
}

int ControllerModel::getReleaseNumber() const
{
    const std::lock_guard<std::mutex> sl (m_lock);
    return m_releaseNumber;
}

ControllerModel::~ControllerModel()
{
    stop();
}

int ControllerModel::getVendorId() const  { return kvx::usbVendorId; }
int ControllerModel::getProductId() const { return kvx::usbProductId; }

void ControllerModel::setSink (Sink* sink)
{
    const std::lock_guard<std::mutex> sl (m_sinkLock);
    m_sink = sink;
}

void ControllerModel::start()
{
    const std::lock_guard<std::mutex> sl (m_lock);
    if (m_started)
        return;
    m_started = true;

    const auto now = Clock::now();
    if (m_attached && ! m_updateMode)
    {
        Event tick;
        tick.kind = Event::Kind::statusTick;
        tick.epoch = m_epoch;
        m_queue.emplace (now + std::chrono::milliseconds (statusIntervalMs), tick);
    }
    if (m_options.arriveMs >= 0.0)
    {
        Event arrive;
        arrive.kind = Event::Kind::attach;
        arrive.intoUpdateMode = m_updateMode;
        m_queue.emplace (now + std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double, std::milli> (m_options.arriveMs)), arrive);
    }

    try
    {
        m_thread = std::thread ([this] { run(); });
    }
    catch (const std::system_error& e)
    {
        // A limit on threads or memory: said, not an abort.
        m_startError = juce::String ("the system gave no thread for its clock (") + e.what() + ")";
    }
}

juce::String ControllerModel::getStartError() const
{
    const std::lock_guard<std::mutex> sl (m_lock);
    return m_startError;
}

void ControllerModel::stop()
{
    {
        const std::lock_guard<std::mutex> sl (m_lock);
        m_stopping = true;
        m_queue.clear();
        m_alarm.setFor (Clock::time_point::min());
    }
    if (m_thread.joinable())
        m_thread.join();
}

//==============================================================================
bool ControllerModel::isAttached() const
{
    const std::lock_guard<std::mutex> sl (m_lock);
    return m_attached;
}

bool ControllerModel::isUpdateMode() const
{
    const std::lock_guard<std::mutex> sl (m_lock);
    return m_updateMode;
}

ControllerModel::RequestCounts ControllerModel::getRequestCounts() const
{
    const std::lock_guard<std::mutex> sl (m_lock);
    return m_counts;
}

std::map<int, juce::MemoryBlock> ControllerModel::getReceivedImages() const
{
    const std::lock_guard<std::mutex> sl (m_lock);
    std::map<int, juce::MemoryBlock> images;
    for (const auto& entry : m_images)
        images.emplace (entry.first, juce::MemoryBlock (entry.second.data(), entry.second.size()));
    return images;
}

void ControllerModel::recordTimings (bool record)
{
    const std::lock_guard<std::mutex> sl (m_lock);
    m_recordTimings = record;
}

std::vector<ControllerModel::Timing> ControllerModel::takeTimings()
{
    const std::lock_guard<std::mutex> sl (m_lock);
    auto taken = std::move (m_timings);
    m_timings.clear();
    return taken;
}

std::vector<int> ControllerModel::getCrcFailures() const
{
    const std::lock_guard<std::mutex> sl (m_lock);
    return m_crcFailures;
}

void ControllerModel::attach()
{
    {
        const std::lock_guard<std::mutex> sl (m_lock);
        Event event;
        event.kind = Event::Kind::attach;
        event.intoUpdateMode = m_updateMode;
        schedule (Clock::now(), event);
    }
}

void ControllerModel::detach()
{
    {
        const std::lock_guard<std::mutex> sl (m_lock);
        Event event;
        event.kind = Event::Kind::detach;
        schedule (Clock::now(), event);
    }
}

//==============================================================================
void ControllerModel::schedule (Clock::time_point when, Event event)
{
    // Equal times keep their order: a multimap inserts behind the equal keys.
    m_queue.emplace (when, event);

    // Only an event due before every other moves the clock's alarm; the clock is not woken now
    // but when the alarm rings (see ClockAlarm).
    const auto wakeAt = when - m_lead;
    if (wakeAt < m_alarm.getTime())
        m_alarm.setFor (wakeAt);
}

ControllerModel::Report ControllerModel::answer (int code, int value)
{
    Report report {};
    report[0] = (unsigned char) code;
    report[1] = (unsigned char) value;
    return report;
}

void ControllerModel::scheduleAnswers (std::vector<Report> answers)
{
    // Each answer of a request comes one latency after the one before it, so that interim
    // answers are spread out as a busy controller's would be.
    const auto latency = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double, std::milli> (m_options.latencyMs));
    auto when = Clock::now();
    for (auto& report : answers)
    {
        when += latency;
        if (m_strayBeforeAnswer)
        {
            // A status report of its own, due with the answer and queued just before it.
            Event stray;
            stray.kind = Event::Kind::report;
            stray.report[0] = statusReportId;
            stray.epoch = m_epoch;
            schedule (when, stray);
            m_strayBeforeAnswer = false;
        }
        Event event;
        event.kind = Event::Kind::report;
        event.report = report;
        event.epoch = m_epoch;
        schedule (when, event);
    }
}

void ControllerModel::run()
{
    // An answer due in a millisecond should not leave 50 µs later for the kernel's convenience.
    ClockThread::useFinestTimerSlack();
    ClockThread::setName ("emulator clock");

    std::unique_lock<std::mutex> lock (m_lock);

    while (! m_stopping)
    {
        if (m_queue.empty())
        {
            m_alarm.wait (lock);
            continue;
        }

        const auto due = m_queue.begin()->first;
        const auto wakeAt = due - m_lead;
        if (wakeAt > Clock::now())
        {
            if (m_alarm.getTime() != wakeAt)
                m_alarm.setFor (wakeAt);
            const auto rangFor = m_alarm.wait (lock);
            if (m_options.lead && rangFor)
                learnWakeUpDelay (*rangFor);
            continue;
        }
        // With a lead, an event due within it goes now: a little early rather than spin.

        const auto event = m_queue.begin()->second;
        m_queue.erase (m_queue.begin());

        enum class Output { none, report, attached, detached } output = Output::none;

        switch (event.kind)
        {
            case Event::Kind::report:
                if (m_attached && event.epoch == m_epoch)
                    output = Output::report;
                break;

            case Event::Kind::statusTick:
                if (m_attached && ! m_updateMode && event.epoch == m_epoch)
                {
                    output = Output::report;
                    Event next = event;
                    m_queue.emplace (due + std::chrono::milliseconds (statusIntervalMs), next);
                }
                break;

            case Event::Kind::attach:
                if (! m_attached)
                {
                    // A controller that was away comes back from power-up: whatever transfer was
                    // under way is lost and has to be started again.
                    m_attached = true;
                    ++m_epoch;
                    m_session = Session();
                    if (event.intoUpdateMode)
                        m_updateMode = true;
                    if (event.releaseNumber >= 0)
                    {
                        // Restarted after an update: its new normal firmware runs.
                        m_releaseNumber = event.releaseNumber;
                        m_updateMode = false;
                    }
                    if (! m_updateMode)
                    {
                        Event tick;
                        tick.kind = Event::Kind::statusTick;
                        tick.epoch = m_epoch;
                        m_queue.emplace (Clock::now() + std::chrono::milliseconds (statusIntervalMs), tick);
                    }
                    output = Output::attached;
                }
                break;

            case Event::Kind::detach:
                if (m_attached)
                {
                    m_attached = false;
                    ++m_epoch;
                    m_session = Session();
                    output = Output::detached;
                }
                break;
        }

        if (output == Output::none)
            continue;

        Report report {};
        if (event.kind == Event::Kind::statusTick)
            report[0] = statusReportId;
        else
            report = event.report;

        if (m_recordTimings && event.kind == Event::Kind::report && m_timings.size() < maxTimings)
            m_timings.push_back ({ false, due, Clock::now(), report[0] });

        // The sink is called without the model's lock, so that a write from the host can proceed
        // meanwhile; this thread is the only caller, so the order stays that of the queue.
        lock.unlock();
        {
            const std::lock_guard<std::mutex> sl (m_sinkLock);
            if (m_sink != nullptr)
            {
                switch (output)
                {
                    case Output::report:   m_sink->controllerInputReport (report.data(), report.size()); break;
                    case Output::attached: m_sink->controllerAttached(); break;
                    case Output::detached: m_sink->controllerDetached(); break;
                    case Output::none:     break;
                }
            }
        }
        lock.lock();
    }
}

void ControllerModel::learnWakeUpDelay (Clock::time_point wakeAt)
{
    // Only an alarm that rang says how late the timer wakes (wakeAt is the time it rang for,
    // never later than now); a sleep ended otherwise is not passed here.
    const auto late = Clock::now() - wakeAt;

    m_wakeUpDelays[m_wakeUpCount++ % m_wakeUpDelays.size()] = late;
    const size_t n = std::min (m_wakeUpCount, m_wakeUpDelays.size());
    std::array<Clock::duration, 63> sorted {};
    std::copy (m_wakeUpDelays.begin(), m_wakeUpDelays.begin() + (std::ptrdiff_t) n, sorted.begin());
    std::nth_element (sorted.begin(), sorted.begin() + (std::ptrdiff_t) (n / 2), sorted.begin() + (std::ptrdiff_t) n);
    m_lead = std::min (sorted[n / 2], std::chrono::duration_cast<Clock::duration> (maxLead));
}

//==============================================================================
bool ControllerModel::receiveOutputReport (const unsigned char* data, size_t length)
{
    if (data == nullptr || length == 0 || length > (size_t) reportSize)
        return false;

    Report request {};
    std::memcpy (request.data(), data, length);

    {
        const std::lock_guard<std::mutex> sl (m_lock);
        if (! m_attached || m_stopping)
            return false;

        if (m_recordTimings && m_timings.size() < maxTimings)
        {
            const auto now = Clock::now();
            m_timings.push_back ({ true, now, now, request[0] });
        }
        handleRequest (request);
    }
    return true;
}

bool ControllerModel::applyFault (EmulatorOptions::Step step, int count)
{
    const auto* fault = m_options.findFault (step, count);
    if (fault == nullptr)
        return false;

    using Action = EmulatorOptions::Fault::Action;
    const auto latency = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double, std::milli> (m_options.latencyMs));
    const auto when = Clock::now() + latency;

    switch (fault->action)
    {
        case Action::stray:
            // Not a lost request: it is answered as usual, with a status report in front.
            m_strayBeforeAnswer = true;
            return false;

        case Action::silent:
            break;

        case Action::code:
            scheduleAnswers ({ answer (fault->code, 0) });
            break;

        case Action::unplug:
        {
            Event event;
            event.kind = Event::Kind::detach;
            schedule (when, event);
            break;
        }

        case Action::replug:
        {
            Event away;
            away.kind = Event::Kind::detach;
            schedule (when, away);
            // Pulled out in the middle of a transfer, a real controller comes back in its update
            // mode: its normal firmware is no longer trusted.
            Event back;
            back.kind = Event::Kind::attach;
            back.intoUpdateMode = true;
            schedule (when + std::chrono::milliseconds (replugDelayMs), back);
            break;
        }
    }
    return true;
}

void ControllerModel::handleRequest (const Report& request)
{
    using Step = EmulatorOptions::Step;

    auto kindOf = [] (unsigned char code, Step& step)
    {
        switch (code)
        {
            case comModeChange:    step = Step::mode;  return true;
            case comStart:         step = Step::start; return true;
            case comBlockSend:     step = Step::block; return true;
            case comDataSend:      step = Step::data;  return true;
            case comProgressCheck: step = Step::poll;  return true;
            default:               return false;
        }
    };

    Step step;
    if (! kindOf (request[0], step))
    {
        ++m_counts.other;
        scheduleAnswers ({ answer (ansReceiveNg, 0) });
        return;
    }

    int count = 0;
    switch (step)
    {
        case Step::mode:  count = ++m_counts.mode;  break;
        case Step::start: count = ++m_counts.start; break;
        case Step::block: count = ++m_counts.block; break;
        case Step::data:  count = ++m_counts.data;  break;
        case Step::poll:  count = ++m_counts.poll;  break;
    }

    // A faulted request is not acted upon: the controller lost it, or answered nonsense, or left.
    // (A stray status report is no such fault: the request is answered after it.)
    if (applyFault (step, count))
        return;

    if (step == Step::mode)
    {
        if (count <= m_options.refuse)
        {
            scheduleAnswers ({ answer (ansModeChange, 0) });
        }
        else
        {
            m_updateMode = true;
            scheduleAnswers ({ answer (ansModeChange, 1) });
        }
        return;
    }

    // The normal firmware does not speak the update protocol beyond the mode change.
    if (! m_updateMode)
    {
        scheduleAnswers ({ answer (ansFail, 0) });
        return;
    }

    switch (step)
    {
        case Step::start: scheduleAnswers (handleStart (request)); break;
        case Step::block: scheduleAnswers (handleBlock (request)); break;
        case Step::data:  scheduleAnswers (handleData (request)); break;
        case Step::poll:
            // Like a controller checking its flash: busy for a while, then complete only when
            // what it was told to expect is what it holds.
            if (count <= m_options.busy)
                scheduleAnswers ({ answer (ansProgressCheck, percent()) });
            else if (transferVerified())
            {
                scheduleAnswers ({ answer (ansComplete, 100) });
                scheduleRestart (Clock::now() + std::chrono::duration_cast<Clock::duration> (
                                                     std::chrono::duration<double, std::milli> (m_options.latencyMs)));
            }
            else
                scheduleAnswers ({ answer (ansFail, 0) });
            break;
        case Step::mode:
            break;
    }
}

void ControllerModel::scheduleRestart (Clock::time_point answerAt)
{
    if (m_options.restartMs < 0.0 || m_session.restartScheduled)
        return;
    m_session.restartScheduled = true;

    // The release number is the system version's decimal digits as BCD: 215 is presented as 0215.
    auto bcd = [] (int v) { return ((v / 1000) % 10) << 12 | ((v / 100) % 10) << 8 | ((v / 10) % 10) << 4 | (v % 10); };
    const auto leaves = answerAt + std::chrono::milliseconds (restartLeavesAfterMs);
    Event away;
    away.kind = Event::Kind::detach;
    schedule (leaves, away);
    Event back;
    back.kind = Event::Kind::attach;
    back.releaseNumber = m_options.restartVersion >= 0 ? m_options.restartVersion : bcd (m_session.systemVersion);
    schedule (leaves + std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double, std::milli> (m_options.restartMs)), back);
}

std::vector<ControllerModel::Report> ControllerModel::handleStart (const Report& request)
{
    Session session;
    session.started = true;
    session.flaggedTotal = readUint24 (&request[7]);
    // Packed as bits 11 to 4 in byte 2 and bits 3 to 0 in the top of byte 3.
    session.systemVersion = (request[2] << 4) | (request[3] >> 4);

    for (int k = 0; k < 7; ++k)
    {
        const int cpu = request[(size_t) (10 + 3 * k)] & 0x7F;
        if (cpu < 1 || cpu > 7)
            return { answer (ansReceiveNg, 0) };
        session.flagged[cpu] = (request[(size_t) (10 + 3 * k)] & 0x80) != 0;
        session.crc[cpu] = (uint16_t) (request[(size_t) (11 + 3 * k)] | (request[(size_t) (12 + 3 * k)] << 8));
    }

    m_session = session;
    return { answer (ansReady, 0) };
}

std::vector<ControllerModel::Report> ControllerModel::handleBlock (const Report& request)
{
    const int cpu = request[1];
    if (! m_session.started || cpu < 1 || cpu > 7 || ! m_session.flagged[cpu])
        return { answer (ansReceiveNg, 0) };

    // An image sent again must arrive whole again.
    m_session.verified[cpu] = false;

    m_session.currentCpu = cpu;
    m_session.currentSize = readUint24 (&request[2]);
    m_session.currentReceived = 0;
    m_session.currentCrc = 0;
    m_session.current.clear();
    if (holdsImageBytes())
        m_session.current.reserve ((size_t) m_session.currentSize);   // one allocation, no doubling

    if (m_session.currentSize == 0)
    {
        // Nothing follows an empty image's announcement; it is complete at once.
        if (! finishImage())
            return { answer (ansDownloadNg, percent()) };
    }
    return { answer (ansReceiveOk, percent()) };
}

std::vector<ControllerModel::Report> ControllerModel::handleData (const Report& request)
{
    const int cpu = request[1];
    if (m_session.currentCpu == 0 || cpu != m_session.currentCpu)
        return { answer (ansReceiveNg, 0) };

    const auto remaining = m_session.currentSize - m_session.currentReceived;
    const auto n = (size_t) juce::jmin ((int64_t) dataBytesPerChunk, remaining);
    m_session.currentCrc = UpdManager::calcCRC16 (&request[2], (long) n, m_session.currentCrc);
    if (holdsImageBytes())
        m_session.current.insert (m_session.current.end(), request.begin() + 2, request.begin() + 2 + (std::ptrdiff_t) n);
    m_session.currentReceived += (int64_t) n;
    m_session.flaggedReceived += (int64_t) n;

    std::vector<Report> answers ((size_t) m_options.interim, answer (ansProgressCheck, percent()));

    if (m_session.currentReceived < m_session.currentSize)
    {
        answers.push_back (answer (ansReceiveOk, percent()));
        return answers;
    }

    const bool crcOk = finishImage();
    const int code = ! crcOk ? ansDownloadNg : (furtherFlaggedImage (cpu) ? ansRequestNext : ansDownloadOk);
    answers.push_back (answer (code, percent()));
    return answers;
}

bool ControllerModel::finishImage()
{
    const int cpu = m_session.currentCpu;
    const bool ok = m_session.currentCrc == m_session.crc[cpu];

    if (ok)
    {
        m_session.verified[cpu] = true;
        m_session.verifiedSize[cpu] = m_session.currentReceived;
    }
    else
    {
        m_crcFailures.push_back (cpu);
    }
    dumpImage (cpu, m_session.current);
    if (m_options.keepReceivedImages)
        m_images[cpu] = std::move (m_session.current);

    m_session.currentCpu = 0;
    m_session.currentSize = 0;
    m_session.currentReceived = 0;
    std::vector<unsigned char>().swap (m_session.current);
    return ok;
}

bool ControllerModel::furtherFlaggedImage (int cpu) const
{
    for (int next = cpu + 1; next <= 7; ++next)
        if (m_session.flagged[next])
            return true;
    return false;
}

bool ControllerModel::transferVerified() const
{
    if (! m_session.started)
        return false;
    int64_t received = 0;
    for (int cpu = 1; cpu <= 7; ++cpu)
    {
        if (m_session.flagged[cpu] && ! m_session.verified[cpu])
            return false;
        received += m_session.flagged[cpu] ? m_session.verifiedSize[cpu] : 0;
    }
    // The start command carries the flagged total in 24 bits.
    return (received & 0xFFFFFF) == m_session.flaggedTotal;
}

int ControllerModel::percent() const
{
    if (m_session.flaggedTotal <= 0)
        return 100;
    return (int) juce::jmin ((int64_t) 100, m_session.flaggedReceived * 100 / m_session.flaggedTotal);
}

void ControllerModel::dumpImage (int cpu, const std::vector<unsigned char>& data) const
{
    if (m_options.dumpDirectory.isEmpty())
        return;

    const juce::File directory (juce::File::getCurrentWorkingDirectory().getChildFile (m_options.dumpDirectory));
    const auto file = directory.getChildFile ("cpu" + juce::String (cpu) + ".bin");
    juce::String error;
    const auto created = directory.createDirectory();
    if (created.failed())
        error = "cannot create " + directory.getFullPathName() + ": " + created.getErrorMessage();
    else
        AtomicFileWriter::write (file, data.data(), data.size(), error);
    if (error.isNotEmpty())
        std::cerr << "emulator: " << error << std::endl;
}
