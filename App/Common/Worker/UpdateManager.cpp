/*
    The update worker. The order of requests, the trace texts, the time limits and the retries
    are those the controller's firmware was built against; UpdateTimeLimits holds the limits.
*/
#include "UpdateManager.h"
#include "ConsoleText.h"
#include "HidCtrl.h"
#include "HidTrace.h"
#include "ResourceHeadroom.h"
#include "TraceSink.h"
#include "UpdFileVerdict.h"
#include "UpdateTimeLimits.h"
#include "WireLog.h"
#include "debug.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace
{
    juce::String seconds (int milliseconds)
    {
        if (milliseconds % 1000 == 0)
            return juce::String (milliseconds / 1000) + " s";
        return juce::String (milliseconds / 1000.0, 3) + " s";
    }

    juce::String answerName (int code)
    {
        char text[32];
        std::snprintf (text, sizeof (text), "0x%02X", code & 0xFF);
        juce::String result (text);
        for (const auto& entry : _responseCode)
            if (entry.code == code)
                return result + " (" + entry.name + ")";
        return result;
    }
}

//==============================================================================
juce::String UpdateFailure::describe() const
{
    if (kind == noResources)
        return "the update could not start: " + detail + "; nothing was sent to the controller";

    juce::String what;
    switch (step)
    {
        case noStep:     return "no failure";
        case updateFile: return "the update file was not accepted";
        case modeChange: what = "the request to change into update mode"; break;
        case start:      what = "the start command"; break;
        case block:      what = juce::String ("the announcement of image ") + getCpuTypeString (cpuId); break;
        case data:       what = juce::String ("the data of image ") + getCpuTypeString (cpuId)
                              + " (chunk " + juce::String (chunk + 1) + " of " + juce::String (chunks) + ")"; break;
        case poll:       what = "the completion check"; break;
    }

    switch (kind)
    {
        case noFailure:          return "no failure";
        case noAnswer:           return "no answer from the controller to " + what + " within " + seconds (limitMs);
        case unexpectedAnswer:   return "unexpected answer " + answerName (code)
                                        + (step == modeChange ? " with value " + juce::String (value) : juce::String())
                                        + " from the controller to " + what;
        case modeChangeRefused:  return "the controller did not change into update mode in "
                                        + juce::String (UpdateTimeLimits::modeChangeAttempts) + " attempts ("
                                        + juce::String (refusals) + " refusals, " + juce::String (otherAnswers)
                                        + " other answers)";
        case controllerRemoved:  return "the controller was removed during " + what;
        case quit:               return "the update was abandoned during " + what;
        case fileNotAccepted:    return "the update file was not accepted";
        case noResources:        break;
    }
    return what;
}

const char* UpdateFailure::reasonCode() const
{
    switch (kind)
    {
        case noFailure:          return "";
        case noAnswer:           return "no-answer";
        case unexpectedAnswer:   return "unexpected-answer";
        case modeChangeRefused:  return "mode-change-refused";
        case controllerRemoved:  return "controller-removed";
        case quit:               return "abandoned";
        case fileNotAccepted:    return "file-rejected";
        case noResources:        return "resources";
    }
    return "";
}

//==============================================================================
UpdateManager::UpdateManager (UpdaterOwner* owner)
    : UpdateManager (owner, getUpdateFileDirectory().getChildFile (updateFileName))
{
}

UpdateManager::UpdateManager (UpdaterOwner* owner, const juce::File& updateFile)
    : juce::Thread ("UpdateManager"),
      m_updateReady (false),
      m_lastPercent (0.0),
      m_hidCtrl (nullptr),
      m_deviceId (0),
      m_currentVersion (-1),
      m_owner (owner)
{
    std::memset (m_response, 0, sizeof (m_response));
    std::memset (m_answer, 0, sizeof (m_answer));
    initialiseAfterParse (parseUpdFileAt (updateFile, (const unsigned char*) modelString), updateFile);
}

void UpdateManager::initialiseAfterParse (int parseResult, const juce::File& updateFile)
{
    // Any front end gets KVX_UPDATER_TRACE, opened only now that the update file has been read
    // and never onto it; a broken trace path must not stop an update.
    juce::String traceError;
    if (! TraceSink::openFromEnvironment (traceError, { { getFileIdentity(), updateFile.getFullPathName(), "the update file" } }))
        ConsoleText::print (stderr, "warning: %s (%s); the update goes on without it\n", traceError.toRawUTF8(),
                      TraceSink::environmentVariable);
    // The device link's own diagnostics (reads that failed and were tried again) join the trace.
    HidTrace::setWriter (&TraceSink::write);

    // The parse's failure already says what its result says.
    juce::ignoreUnused (parseResult);
    if (UpdFileVerdict::of (*this).isAccepted())
    {
        m_deviceId = 1;
        m_updateReady = true;
    }
    else
    {
        m_deviceId = 0;
        m_updateReady = false;
    }

    // Device type 0 matches no device: without an accepted file no event ever arrives.
    m_hidCtrl = new HidCtrl();
    m_hidCtrl->initialize (this, m_deviceId);
    m_hidCtrl->setInputReceiver (&m_earlyInput);
}

UpdateManager::~UpdateManager()
{
    if (isThreadRunning())
        quitUpdate();

    if (m_hidCtrl != nullptr)
    {
        m_hidCtrl->setInputReceiver (nullptr);
        m_hidCtrl->finalize();
        delete m_hidCtrl;
        m_hidCtrl = nullptr;
    }
}

//==============================================================================
void UpdateManager::startUpdate()
{
    {
        // Armed later, on the message thread, once the owner shows the update.
        const std::lock_guard<std::mutex> g (m_earlyLock);
        m_runWaiting = true;
        m_earlyArmed = false;
    }
    m_responseEvent.reset();
    m_removedDuringRun = false;
    m_quitRequested = false;
    {
        const juce::ScopedLock sl (m_failureLock);
        m_failure = UpdateFailure();
    }
    m_owner->runStarting();

    // Short of memory, the run would fail halfway at some allocation; at its thread limit
    // (ulimit -u, -v) it would have no worker. Either way it ends as it began, with nothing sent,
    // and no one waits for a thread that never ran.
    juce::String lacking;
    if (! ResourceHeadroom::hasSpareMemory (memoryNeededForRun))
        lacking = "less than " + juce::String ((int) (memoryNeededForRun >> 20)) + " MiB of memory is left to the program "
                  "(a limit such as ulimit -v)";
    else if (startThread())
        return;
    else
        lacking = "the system gave no thread for the update (a limit on threads or memory)";
    {
        const juce::ScopedLock sl (m_failureLock);
        m_failure.kind = UpdateFailure::noResources;
        m_failure.detail = lacking;
    }
    LogPrintf ("ERROR: %s\n", m_failure.describe().toRawUTF8());
    disarmEarlyDelivery (true);
    m_owner->setUpdateStatus (UpdaterOwner::UPDATER_STATUS_UPDATING);
    m_owner->setUpdateStatus (false);
}

void UpdateManager::quitUpdate()
{
    // Closed before the wake-up, under the lock the receiving threads take: from here on
    // nothing but this wake-up reaches the worker, and its waits run out.
    disarmEarlyDelivery (true);
    m_quitRequested = true;
    clearResponseAndWake();
    stopThread (-1);
}

int UpdateManager::getCurrentVersionFromDevice()
{
    if (m_hidCtrl != nullptr && m_hidCtrl->getState() != 0)
        m_currentVersion = m_hidCtrl->getVersion();
    else
        m_currentVersion = -1;

    return m_currentVersion != -1 ? 0 : -1;
}

bool UpdateManager::isControllerInUseElsewhere() const
{
    return m_hidCtrl != nullptr && m_hidCtrl->isControllerInUseElsewhere();
}

HidPlatform::DeviceInfo UpdateManager::getHeldDevice() const
{
    return m_hidCtrl != nullptr ? m_hidCtrl->getHeldDevice() : HidPlatform::DeviceInfo();
}

UpdateFailure UpdateManager::getFailure() const
{
    const juce::ScopedLock sl (m_failureLock);
    return m_failure;
}

void UpdateManager::run()
{
    updateDevice();
}

//==============================================================================
void UpdateManager::updateDevice()
{
    m_owner->setUpdateStatus (UpdaterOwner::UPDATER_STATUS_UPDATING);
    m_earlyGate.triggerAsyncUpdate();   // decided on the message thread, after that status
    m_owner->setProgress (0.0);
    m_lastPercent = 0.0;

    const bool ok = runSteps();
    disarmEarlyDelivery (true);
    m_owner->setUpdateStatus (ok);
}

bool UpdateManager::runSteps()
{
    if (! m_updateReady)
    {
        fail ({ UpdateFailure::updateFile }, UpdateFailure::fileNotAccepted);
        return false;
    }

    if (sendUpdateMode() != 0)
        return false;

    // Start: a failure here ends the run without the completion poll, and without a trace.
    unsigned char request[UpdateProtocol::requestSize];
    UpdateProtocol::buildStart (request, getSystemVersion(), m_firmware, numberOfFirmware);
    sendRequest (request);
    LogPrintf ("send HID_UPDATE_COM_START. @%d\n", __LINE__);

    const Place start { UpdateFailure::start };
    if (! awaitAnswer (UpdateTimeLimits::startAnswerMs, start, noTrace))
        return false;
    if (m_answer[0] != HID_UPDATE_ANS_READY)
        return rejectAnswer (start, noTrace);

    // Completion poll: also after a failed image, so the controller is left in a known state;
    // a final 0xFC never turns that failure into success.
    const bool imagesSent = sendImages();
    const bool completed = pollCompletion();
    return imagesSent && completed;
}

bool UpdateManager::sendImages()
{
    for (int i = 0; i < numberOfFirmware; ++i)
    {
        const FirmwareInfo& image = m_firmware[i];
        if (! image.isUpdate)
        {
            LogPrintf ("Skip to update %s.\n", getCpuTypeString (image.cpuId));
            continue;
        }
        if (! sendImage (image))
            return false;
    }
    return true;
}

bool UpdateManager::sendImage (const FirmwareInfo& image)
{
    unsigned char request[UpdateProtocol::requestSize];
    const int cpuId = image.cpuId;

    UpdateProtocol::buildBlockSend (request, image);
    sendRequest (request);
    LogPrintf ("send HID_UPDATE_COM_BLOCK_SEND(%s). @%d\n", getCpuTypeString (cpuId), __LINE__);

    const Place block { UpdateFailure::block, cpuId };
    if (! awaitAnswer (UpdateTimeLimits::blockAnswerMs, block, __LINE__))
        return false;
    if (m_answer[0] != HID_UPDATE_ANS_RCV_OK)
        return rejectAnswer (block, __LINE__);

    const int64_t chunks = UpdateProtocol::numberOfChunks (image.size);
    for (int64_t n = 0; n < chunks; ++n)
    {
        UpdateProtocol::buildDataSend (request, image, n);
        sendRequest (request);
        LogPrintf ("send HID_UPDATE_COM_DATA_SEND. @%d\n", __LINE__);

        const Place data { UpdateFailure::data, cpuId, n, chunks };
        if (! awaitAnswer (UpdateTimeLimits::dataAnswerMs, data, __LINE__))
            return false;
        if (recieveProgress() != 0)
            return recordNoAnswer (UpdateTimeLimits::interimAnswerMs, data);

        const int code = m_answer[0];
        const int value = m_answer[1];
        if (n == chunks - 1 && code == HID_UPDATE_ANS_DL_OK)
        {
            LogPrintf ("HID_UPDATE_ANS_DL_OK(0x%x, %d). @%d\n", code, value, __LINE__);
            m_lastPercent = value;
        }
        else if (n == chunks - 1 && code == HID_UPDATE_ANS_REQ_NEXT)
        {
            m_lastPercent = value;
            LogPrintf ("HID_UPDATE_ANS_REQ_NEXT(0x%x, %d). @%d\n", code, value, __LINE__);
        }
        else if (n < chunks - 1 && code == HID_UPDATE_ANS_RCV_OK)
        {
            LogPrintf ("HID_UPDATE_ANS_RCV_OK(0x%x, %d). @%d\n", code, value, __LINE__);
            m_lastPercent = value;
        }
        else
        {
            return rejectAnswer (data, __LINE__);
        }

        m_owner->setProgress (m_lastPercent / 100.0);
    }
    return true;
}

bool UpdateManager::pollCompletion()
{
    unsigned char request[UpdateProtocol::requestSize];
    const Place poll { UpdateFailure::poll };
    for (;;)
    {
        UpdateProtocol::buildProgressCheck (request);
        sendRequest (request);
        LogPrintf ("send HID_UPDATE_COM_PROGRESS_CHK. @%d\n", __LINE__);

        if (! awaitAnswer (UpdateTimeLimits::pollAnswerMs, poll, __LINE__))
            return false;

        const int code = m_answer[0];
        const int value = m_answer[1];
        const bool complete = code == HID_UPDATE_ANS_COMPLETE;
        if (complete)
        {
            m_owner->setProgress (value / 100.0);
            LogPrintf ("HID_UPDATE_ANS_COMPLETE(0x%x, %d). @%d\n", code, value, __LINE__);
        }
        else if (code == HID_UPDATE_ANS_PROGRESS_CHK)
        {
            m_owner->setProgress (value / 100.0);
            LogPrintf ("HID_UPDATE_ANS_PRGRESS_CHK(0x%x, %d). @%d\n", code, value, __LINE__);
        }
        else
        {
            return rejectAnswer (poll, __LINE__);
        }

        // The thread's own wait: it ends early when the thread is asked to stop.
        wait (UpdateTimeLimits::pollPauseMs);
        if (complete)
            return true;
    }
}

bool UpdateManager::awaitAnswer (int unscaledLimitMs, const Place& where, int traceLine)
{
    if (recieveResponse (UpdateTimeLimits::scaled (unscaledLimitMs)) == 0)
        return true;

    if (traceLine != noTrace)
        LogPrintf ("ERROR: no response from %s. @%d\n", modelName(), traceLine);
    return recordNoAnswer (unscaledLimitMs, where);
}

bool UpdateManager::recordNoAnswer (int unscaledLimitMs, const Place& where)
{
    fail (where, UpdateFailure::noAnswer, UpdateTimeLimits::scaled (unscaledLimitMs));
    return false;
}

bool UpdateManager::rejectAnswer (const Place& where, int traceLine)
{
    if (traceLine != noTrace)
        LogPrintf ("ERROR: unexpected response(%s). @%d\n", getResponseString (m_answer[0]), traceLine);
    fail (where, UpdateFailure::unexpectedAnswer);
    return false;
}

int UpdateManager::sendUpdateMode()
{
    if (! isAutoUpdateModeSupported())
    {
        LogPrintf ("%s has been already Update mode.\n", modelName());
        return 0;
    }

    unsigned char request[UpdateProtocol::requestSize];
    const int limit = UpdateTimeLimits::scaled (UpdateTimeLimits::modeChangeAnswerMs);
    int refusals = 0, otherAnswers = 0;

    for (int attempt = 0; attempt < UpdateTimeLimits::modeChangeAttempts; ++attempt)
    {
        UpdateProtocol::buildModeChange (request);
        sendRequest (request);
        LogPrintf ("send HID_UPDATE_COM_MODE_CHANGE to request for update. @%d\n", __LINE__);

        if (recieveResponse (limit) != 0)
        {
            LogPrintf ("ERROR: timeout error\n");
            fail ({ UpdateFailure::modeChange }, UpdateFailure::noAnswer, limit);
            return -1;
        }

        if (m_answer[0] == HID_UPDATE_ANS_MODE_CHANGE)
        {
            if (m_answer[1] == 1)
            {
                LogPrintf ("succeeded to change to Update mode.\n");
                return 0;
            }
            if (m_answer[1] == 0)
            {
                LogPrintf ("failed to change to Update mode.\n");
                ++refusals;
                continue;
            }

            LogPrintf ("failed to change to Update mode by unexpected response(%s).\n", getResponseString (m_answer[1]));
            fail ({ UpdateFailure::modeChange }, UpdateFailure::unexpectedAnswer);
            return -1;
        }

        // Reports the controller sends on its own land here too and use up attempts.
        LogPrintf ("unexpected response(%s).\n", getResponseString (m_answer[0]));
        ++otherAnswers;
    }

    LogPrintf ("ERROR: retry error\n");
    fail ({ UpdateFailure::modeChange }, UpdateFailure::modeChangeRefused);
    {
        const juce::ScopedLock sl (m_failureLock);
        m_failure.refusals = refusals;
        m_failure.otherAnswers = otherAnswers;
    }
    return -1;
}

bool UpdateManager::isAutoUpdateModeSupported()
{
    // Nothing has been sent yet: a signal now is a report the controller sent on its own, which
    // only its normal firmware does.
    const int limit = UpdateTimeLimits::scaled (UpdateTimeLimits::probeWaitMs);
    // To a front end the whole probe is one wait for the controller.
    m_waitSinceMs = juce::Time::getMillisecondCounterHiRes();
    m_waitLimitMs = limit * UpdateTimeLimits::probeWaits;
    const struct WaitEnds { std::atomic<int>& limit; ~WaitEnds() { limit = 0; } } waitEnds { m_waitLimitMs };

    ResponseEvent::Item item;
    for (int i = 0; i < UpdateTimeLimits::probeWaits; ++i)
    {
        if (m_responseEvent.wait (limit, item))
        {
            m_responseEvent.reset();
            return true;
        }
    }
    return false;
}

int UpdateManager::recieveResponse (int milliseconds)
{
    // The limit runs from the request: a report that answers nothing (a status report of the
    // normal firmware) is traced and waited past, and does not restart it.
    const auto deadline = ResponseEvent::Clock::now() + std::chrono::milliseconds (milliseconds);
    m_waitSinceMs = juce::Time::getMillisecondCounterHiRes();
    m_waitLimitMs = milliseconds;
    const struct WaitEnds { std::atomic<int>& limit; ~WaitEnds() { limit = 0; } } waitEnds { m_waitLimitMs };

    ResponseEvent::Item item;
    while (m_responseEvent.waitUntil (deadline, item))
    {
        if (item.deviceEvent)
        {
            m_answer[0] = 0;
            m_answer[1] = 0;
            return 0;
        }
        if (ResponseEvent::isAnswerCode (item.code))
        {
            m_answer[0] = item.code;
            m_answer[1] = item.value;
            return 0;
        }
        LogPrintf ("ignored a report that answers no request(0x%x). @%d\n", item.code, __LINE__);
    }
    return -1;
}

void UpdateManager::discardUnreadReports()
{
    // Nothing is outstanding between two requests: an answer here came too late for the request
    // whose wait ran out, and must not be taken for the answer to the next one.
    for (const auto& item : m_responseEvent.takeReports())
    {
        if (ResponseEvent::isAnswerCode (item.code))
            LogPrintf ("discarded a late answer(%s). @%d\n", getResponseString (item.code), __LINE__);
        else
            LogPrintf ("ignored a report that answers no request(0x%x). @%d\n", item.code, __LINE__);
    }
}

UpdateManager::AnswerWait UpdateManager::getAnswerWait() const
{
    AnswerWait wait;
    wait.limitMs = m_waitLimitMs;
    wait.sinceMs = m_waitSinceMs;
    return wait;
}

void UpdateManager::collectDueReports()
{
    if (m_hidCtrl != nullptr)
        m_hidCtrl->collectDueReports();
}

int UpdateManager::recieveProgress()
{
    const int limit = UpdateTimeLimits::scaled (UpdateTimeLimits::interimAnswerMs);
    while (m_answer[0] == HID_UPDATE_ANS_PROGRESS_CHK)
    {
        if ((double) m_answer[1] != m_lastPercent)
            LogPrintf ("HID_UPDATE_ANS_PRGRESS_CHK(0x%x, %d). @%d\n", m_answer[0], m_answer[1], __LINE__);

        m_lastPercent = m_answer[1];
        m_owner->setProgress (m_lastPercent / 100.0);

        if (recieveResponse (limit) != 0)
        {
            LogPrintf ("ERROR: no response from %s. @%d\n", modelName(), __LINE__);
            return -1;
        }
    }
    return 0;
}

//==============================================================================
void UpdateManager::sendRequest (unsigned char* request)
{
    discardUnreadReports();

    // The result is not read: without a controller nothing is sent and the wait runs out.
    WireLog::requestBegins();
    m_hidCtrl->setData (request, UpdateProtocol::requestSize);
    WireLog::requestEnds();
}

const char* UpdateManager::modelName() const
{
    return getModelNameString (m_deviceId);
}

void UpdateManager::clearResponseAndWake()
{
    std::memset (m_response, 0, sizeof (m_response));
    m_responseEvent.wake();
}

//==============================================================================
bool UpdateManager::inputReceived (const unsigned char* data, size_t length, uint64_t sequence)
{
    const std::lock_guard<std::mutex> g (m_earlyLock);
    m_lastReceived = sequence;
    if (! m_earlyArmed)
        return false;

    if (length < 2)
    {
        // Its byte 1 is the one before it in the message thread's buffer: leave the report, and
        // those after it, to that road until it has caught up. Not taken, so the backend hands
        // it on at once, with the batch before it.
        m_earlyArmed = false;
        return false;
    }
    m_responseEvent.deliver (sequence, data[0], data[1]);
    return true;
}

void UpdateManager::updateEarlyDelivery (uint64_t handledSequence)
{
    const bool showingUpdate = m_owner->isUpdateState();
    bool disarmed = false;
    {
        const std::lock_guard<std::mutex> g (m_earlyLock);
        if (handledSequence != 0)
            m_lastHandedOn = handledSequence;

        if (! m_runWaiting || ! showingUpdate)
        {
            disarmed = m_earlyArmed;
            m_earlyArmed = false;
        }
        else if (! m_earlyArmed && m_lastHandedOn >= m_lastReceived)
        {
            m_earlyArmed = true;
        }
    }
    if (disarmed && m_hidCtrl != nullptr)
        m_hidCtrl->handOnBatchedReports();
}

void UpdateManager::disarmEarlyDelivery (bool runEnds)
{
    {
        const std::lock_guard<std::mutex> g (m_earlyLock);
        m_earlyArmed = false;
        if (runEnds)
            m_runWaiting = false;
    }
    // Outside the lock, which the receiving threads take. Whatever the road took from here on
    // is not taken, and goes to the message thread at once.
    if (m_hidCtrl != nullptr)
        m_hidCtrl->handOnBatchedReports();
}

void UpdateManager::fail (const Place& where, UpdateFailure::Kind kind, int limitMs)
{
    const juce::ScopedLock sl (m_failureLock);
    if (m_failure.step != UpdateFailure::noStep)
        return;

    m_failure.step = where.step;
    m_failure.kind = kind;
    m_failure.limitMs = limitMs;
    m_failure.cpuId = where.cpuId;
    m_failure.chunk = where.chunk;
    m_failure.chunks = where.chunks;
    m_failure.code = m_answer[0];
    m_failure.value = m_answer[1];

    // A wake-up with answer code 0 came from a device event or a quit, not from the controller.
    // A removed controller also explains every limit that runs out after it went.
    const bool wokenByEvent = kind == UpdateFailure::unexpectedAnswer && m_answer[0] == 0;
    if (m_quitRequested && (wokenByEvent || kind == UpdateFailure::noAnswer))
        m_failure.kind = UpdateFailure::quit;
    else if (m_removedDuringRun && (wokenByEvent || kind == UpdateFailure::noAnswer))
        m_failure.kind = UpdateFailure::controllerRemoved;
}

//==============================================================================
void UpdateManager::inputCallBack()
{
    if (m_hidCtrl == nullptr)
        return;

    const unsigned char* data = m_hidCtrl->getData();
    unsigned int length = m_hidCtrl->getLength();
    if (length > sizeof (m_response))
        length = sizeof (m_response);

    const auto sequence = m_hidCtrl->getSequence();
    if (data != nullptr && length != 0)
    {
        std::memcpy (m_response, data, length);
        // Outside an update run the report is kept, but nobody is woken. The worker gets the
        // report's two bytes with the signal, never from m_response, which only this thread
        // touches. A report the early road delivered already is dropped by its number.
        if (m_owner->isUpdateState())
            m_responseEvent.deliver (sequence, m_response[0], m_response[1]);
    }
    updateEarlyDelivery (sequence);
}

void UpdateManager::removalCallBack()
{
    m_currentVersion = -1;
    if (m_owner->isUpdateState())
    {
        // Whatever the next controller sends comes after this wake-up, by the message thread,
        // until that road has caught up again.
        disarmEarlyDelivery (false);
        m_removedDuringRun = true;
        clearResponseAndWake();
    }
    else
    {
        m_owner->setUpdateStatus (UpdaterOwner::UPDATER_STATUS_NOT_CONNECTED);
    }
}

void UpdateManager::matchingCallBack()
{
    m_currentVersion = m_hidCtrl != nullptr ? m_hidCtrl->getVersion() : -1;
    ++m_arrivals;
    if (m_owner->isUpdateState())
    {
        // An arrival is not a failure by itself: during the probe it is the sign of life that
        // asks for a mode change. A return after a removal was flagged by the removal.
        disarmEarlyDelivery (false);
        clearResponseAndWake();
    }
    else
    {
        m_owner->setUpdateStatus (UpdaterOwner::UPDATER_STATUS_CONNECTED);
    }
}
