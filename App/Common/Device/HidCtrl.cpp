/*
    HidCtrl: the link state table and the event chain between HidUtil and the update worker.
*/
#include <juce_core/juce_core.h>

#include "HidCtrl.h"
#include "HidUtil.h"

#include <cstring>

HidCtrl::HidCtrl()
    : m_handler (nullptr),
      m_hidUtil (nullptr),
      m_state (0),
      m_version (0),
      m_length (0),
      m_sequence (0)
{
    std::memset (m_data, 0, sizeof (m_data));
}

HidCtrl::~HidCtrl()
{
    // Safe to run after an explicit finalize, which leaves m_hidUtil null, so the platform layer
    // is deleted once.
    finalize();
}

//==============================================================================
bool HidCtrl::initialize (HidHandler* handler, int deviceType)
{
    m_handler = handler;

    if (m_hidUtil == nullptr)
        m_hidUtil = new HidUtil();

    // A second initialize reuses the existing platform layer, so whatever the earlier link left in
    // these fields is cleared before the new attempt.
    m_state = 0;
    m_version = 0;
    std::memset (m_data, 0, sizeof (m_data));
    m_length = 0;

    if (! m_hidUtil->initialize (this, deviceType))
    {
        // This also drops the handler stored above, so after a failure no event can reach it.
        finalize();
        return false;
    }

    // Fills the same three fields as matchingCallBack, but without calling the handler.
    if (deviceMatching())
    {
        m_state = 1;
        m_version = deviceVersion();
        m_length = deviceInput (m_data, dataSize);
    }
    else
    {
        m_state = 0;
    }

    return true;
}

void HidCtrl::finalize()
{
    // Cleared before the platform layer shuts down, so an event raised during its finalize finds
    // no handler to call.
    m_handler = nullptr;

    if (m_hidUtil != nullptr)
    {
        m_hidUtil->finalize();
        delete m_hidUtil;
        m_hidUtil = nullptr;
    }
}

void HidCtrl::setInputReceiver (HidInputReceiver* receiver)
{
    if (m_hidUtil != nullptr)
        m_hidUtil->setInputReceiver (receiver);
}

void HidCtrl::handOnBatchedReports()
{
    if (m_hidUtil != nullptr)
        m_hidUtil->handOnBatchedReports();
}

void HidCtrl::collectDueReports()
{
    if (m_hidUtil != nullptr)
        m_hidUtil->collectDueReports();
}

bool HidCtrl::setData (const unsigned char* data, unsigned int length)
{
    // States 1 and 2 both pass, so reports can be sent one after another; only state 0 refuses.
    if (m_state.load() == 0)
        return false;

    // Set before sending: a removal that lands during the write sets 0 afterwards and wins.
    m_state = 2;
    return deviceOutput (data, length);
}

bool HidCtrl::isControllerInUseElsewhere() const
{
    return m_hidUtil != nullptr && m_hidUtil->isControllerInUseElsewhere();
}

HidPlatform::DeviceInfo HidCtrl::getHeldDevice() const
{
    return m_hidUtil != nullptr ? m_hidUtil->getHeldDevice() : HidPlatform::DeviceInfo();
}

//==============================================================================
bool HidCtrl::deviceMatching()
{
    return m_hidUtil != nullptr && m_hidUtil->deviceMatching();
}

int HidCtrl::deviceVersion()
{
    return m_hidUtil != nullptr ? m_hidUtil->deviceVersion() : 0;
}

unsigned int HidCtrl::deviceInput (unsigned char* destination, unsigned int size)
{
    if (destination == nullptr || size == 0)
        return 0;

    // The whole destination is zeroed first, so bytes beyond the returned length read as 0 rather
    // than as leftovers.
    std::memset (destination, 0, size);
    return m_hidUtil != nullptr ? m_hidUtil->deviceInput (destination, size) : 0;
}

bool HidCtrl::deviceOutput (const unsigned char* data, unsigned int length)
{
    return m_hidUtil != nullptr && m_hidUtil->deviceOutput (data, length);
}

//==============================================================================
void HidCtrl::removalCallBack()
{
    // The fields are emptied before the handler is called, so a handler that asks for the state or
    // version already sees no device.
    m_state = 0;
    m_version = 0;
    std::memset (m_data, 0, sizeof (m_data));
    m_length = 0;

    if (m_handler != nullptr)
        m_handler->removalCallBack();
}

void HidCtrl::matchingCallBack()
{
    // A new match also brings state 2 back to 1: nothing has been sent to this device yet.
    m_state = 1;
    m_version = deviceVersion();
    m_length = deviceInput (m_data, dataSize);

    if (m_handler != nullptr)
        m_handler->matchingCallBack();
}

void HidCtrl::inputCallBack()
{
    // Only the n bytes received replace m_data, and the rest stays. If 8 bytes follow a report of
    // 64, bytes 8 to 63 still belong to the older one, so readers must stop at getLength. The copy
    // relies on n being no larger than dataSize.
    unsigned char buffer[dataSize];
    const auto n = deviceInput (buffer, dataSize);
    std::memcpy (m_data, buffer, n);
    m_length = n;
    m_sequence = m_hidUtil != nullptr ? m_hidUtil->getInputSequence() : 0;

    if (m_handler != nullptr)
        m_handler->inputCallBack();
}
