/*
    HidUtil: device test, initial search, notifications, input copy, output and version rule of
    the device link, on top of whichever HidPlatform backend the factory provides.
*/
#include "HidUtil.h"
#include "HidWireTap.h"
#include "HidHandler.h"
#include "HidInputReceiver.h"

#include "UsbIds.h"

#include <cstring>
#include <iostream>

const int HidUtil::HidDeviceType[2] = { 0, kvx::usbProductId };

HidUtil* HidUtil::m_pinstance = nullptr;
std::atomic<HidWireTap*> HidUtil::s_wireTap { nullptr };
std::mutex HidUtil::s_choiceLock;
juce::String HidUtil::s_deviceChoice;

HidUtil::HidUtil()
    : m_handler (nullptr),
      m_deviceType (0),
      m_hasDevice (false),
      m_inputBuffer (new unsigned char[inputBufferSize]),
      m_inputLength (0),
      m_inputSequence (0),
      m_matchingRegistered (false),
      m_inputReceiver (nullptr),
      m_hasDeviceList (false)
{
}

HidUtil::~HidUtil()
{
    finalize();
    m_platform.reset();
    delete[] m_inputBuffer;
    m_inputBuffer = nullptr;
}

void HidUtil::setInputReceiver (HidInputReceiver* receiver)
{
    const std::lock_guard<std::mutex> sl (m_receiverLock);
    m_inputReceiver = receiver;
}

void HidUtil::setWireTap (HidWireTap* tap)
{
    s_wireTap.store (tap);
}

void HidUtil::setDeviceChoice (const juce::String& pathOrLocation)
{
    const std::lock_guard<std::mutex> sl (s_choiceLock);
    s_deviceChoice = pathOrLocation;
}

juce::String HidUtil::getDeviceChoice()
{
    const std::lock_guard<std::mutex> sl (s_choiceLock);
    return s_deviceChoice;
}

bool HidUtil::isChosen (const HidPlatform::DeviceInfo& device)
{
    const auto choice = getDeviceChoice();
    return choice.isEmpty() || choice == device.path || choice == device.location;
}

//==============================================================================
bool HidUtil::initialize (HidHandler* handler, int deviceType)
{
    if (m_pinstance != nullptr)
        return false;

    m_pinstance = this;
    m_handler = handler;
    m_deviceType = deviceType;

    if (m_platform == nullptr)
        m_platform = HidPlatform::create();

    // Without HID access no device is ever found; the link still comes up, as it would on a
    // machine without the controller.
    if (m_platform == nullptr)
    {
        std::cerr << "HID access is not available: the controller cannot be found" << std::endl;
        m_deviceList.clear();
        m_hasDeviceList = false;
    }
    else
    {
        m_deviceList = m_platform->getDevices();
        m_hasDeviceList = true;
    }

    return true;
}

void HidUtil::finalize()
{
    if (m_pinstance != this)
        return;   // not active: a refused second instance leaves the active one alone

    deviceRemoval();
    m_deviceList.clear();
    m_hasDeviceList = false;

    if (m_platform != nullptr && m_matchingRegistered)
        m_platform->setListener (nullptr);

    // Unlike the list, the registration goes with the listener, so that an instance initialised
    // again registers afresh.
    m_matchingRegistered = false;
    m_pinstance = nullptr;
    m_handler = nullptr;
}

//==============================================================================
bool HidUtil::deviceMatching()
{
    {
        const juce::ScopedLock sl (m_deviceLock);
        if (m_hasDevice)
            return true;
    }

    bool taken = false;
    for (const auto& device : m_deviceList)
    {
        if (checkID (device))
        {
            taken = true;
            break;
        }
    }

    if (! taken)
        deviceRemoval();

    registerDeviceMatching();
    return taken;
}

void HidUtil::registerDeviceMatching()
{
    if (m_matchingRegistered || m_platform == nullptr)
        return;

    m_matchingRegistered = true;
    m_platform->setListener (this);
}

bool HidUtil::checkID (const HidPlatform::DeviceInfo& device)
{
    {
        const juce::ScopedLock sl (m_deviceLock);
        if (m_hasDevice)
            return false;
    }

    if (device.vendorId != (long) kvx::usbVendorId)
        return false;

    // Only 0 and 1 are ever passed, but an index outside the table must not read beyond it.
    if (m_deviceType < 0 || m_deviceType >= (int) juce::numElementsInArray (HidDeviceType))
        return false;

    if (device.productId != (long) HidDeviceType[m_deviceType])
        return false;

    // Another controller than the one asked for is left alone, as if it were not there.
    if (! isChosen (device))
        return false;

    if (m_platform == nullptr)
        return false;
    if (! m_platform->openDevice (device.path))
    {
        // A device we cannot talk to is not held; the backend said why, unless another updater
        // holds it, which the front ends say in their own words.
        if (m_platform->isLockedElsewhere (device.path))
            m_inUseElsewhere = device.path;
        return false;
    }
    m_inUseElsewhere.clear();

    std::memset (m_inputBuffer, 0, inputBufferSize);
    m_inputLength = 0;

    const juce::ScopedLock sl (m_deviceLock);
    m_device = device;
    m_hasDevice = true;
    return true;
}

bool HidUtil::deviceRemoval()
{
    juce::String path;
    {
        const juce::ScopedLock sl (m_deviceLock);
        if (! m_hasDevice)
            return false;

        path = m_device.path;
        m_hasDevice = false;
        m_device = {};
    }

    if (m_platform != nullptr)
        m_platform->closeDevice (path);

    std::memset (m_inputBuffer, 0, inputBufferSize);
    m_inputLength = 0;
    return true;
}

std::vector<HidPlatform::DeviceInfo> HidUtil::getMatchingDevices()
{
    std::vector<HidPlatform::DeviceInfo> matching;
    if (m_platform == nullptr || m_deviceType <= 0 || m_deviceType >= (int) juce::numElementsInArray (HidDeviceType))
        return matching;
    for (const auto& device : m_platform->getDevices())
        if (device.vendorId == (long) kvx::usbVendorId && device.productId == (long) HidDeviceType[m_deviceType])
            matching.push_back (device);
    return matching;
}

HidPlatform::Access HidUtil::probeAccess (const juce::String& path)
{
    return m_platform != nullptr ? m_platform->probeAccess (path) : HidPlatform::Access::ok;
}

HidPlatform::DeviceInfo HidUtil::getHeldDevice() const
{
    const juce::ScopedLock sl (m_deviceLock);
    return m_hasDevice ? m_device : HidPlatform::DeviceInfo();
}

bool HidUtil::isHeld (const juce::String& path) const
{
    const juce::ScopedLock sl (m_deviceLock);
    return m_hasDevice && m_device.path == path;
}

//==============================================================================
int HidUtil::versionFromReleaseNumber (long releaseNumber)
{
    const auto v = (int32_t) releaseNumber;
    return (v / 4096) * 1000 + ((v % 4096) / 256) * 100 + ((v % 256) / 16) * 10 + (v % 16);
}

int HidUtil::deviceVersion()
{
    const juce::ScopedLock sl (m_deviceLock);
    if (! m_hasDevice)
        return 0;
    return versionFromReleaseNumber (m_device.versionNumber);
}

unsigned int HidUtil::deviceInput (unsigned char* destination, unsigned int size)
{
    if (destination == nullptr || size == 0)
        return 0;

    {
        const juce::ScopedLock sl (m_deviceLock);
        if (! m_hasDevice)
            return 0;
    }

    const auto n = juce::jmin (m_inputLength, size);
    std::memcpy (destination, m_inputBuffer, n);
    return n;
}

bool HidUtil::deviceOutput (const unsigned char* data, unsigned int length)
{
    if (data == nullptr || length == 0 || m_platform == nullptr)
        return false;

    juce::String path;
    {
        const juce::ScopedLock sl (m_deviceLock);
        if (! m_hasDevice)
            return false;
        path = m_device.path;
    }

    // The write blocks, so it runs outside the lock; a removal meanwhile closes the device and
    // the backend then fails the write.
    const bool ok = m_platform->writeReport (path, data, length);

    if (auto* tap = s_wireTap.load())
        tap->reportSent (data, length, ok);

    return ok;
}

//==============================================================================
void HidUtil::hidDeviceArrived (const HidPlatform::DeviceInfo& device)
{
    if (checkID (device) && m_handler != nullptr)
        m_handler->matchingCallBack();
}

void HidUtil::hidDeviceRemoved (const juce::String& path)
{
    if (path == m_inUseElsewhere)
        m_inUseElsewhere.clear();

    // Every removal reaches the listener, so the held device is picked out by its path.
    if (! isHeld (path))
        return;

    deviceRemoval();
    if (m_handler != nullptr)
        m_handler->removalCallBack();
}

void HidUtil::handOnBatchedReports()
{
    if (m_platform != nullptr)
        m_platform->handOnBatchedReports();
}

void HidUtil::collectDueReports()
{
    if (m_platform != nullptr)
        m_platform->collectDueReports();
}

bool HidUtil::hidInputReportReceived (const juce::String& path, const unsigned char* data, size_t length,
                                      uint64_t sequence)
{
    // The backend's thread. The held device's path is read under its lock; a device let go
    // meanwhile is no longer held, and its closeDevice waits for this call.
    if (! isHeld (path))
        return false;

    static const unsigned char noBytes[1] = {};
    if (data == nullptr)
    {
        data = noBytes;
        length = 0;
    }

    // The wire log's line is written here, at receipt, before anyone is woken by the report:
    // an answer is never logged behind the request it let the worker send.
    if (auto* tap = s_wireTap.load())
        tap->reportReceived (data, length);

    const auto n = juce::jmin (length, (size_t) inputBufferSize);
    const std::lock_guard<std::mutex> sl (m_receiverLock);
    return m_inputReceiver != nullptr && n > 0 && m_inputReceiver->hidInputReceived (data, n, sequence);
}

void HidUtil::hidInputReport (const juce::String& path, const unsigned char* data, size_t length, uint64_t sequence)
{
    if (m_pinstance != this || ! isHeld (path))
        return;

    // An empty report may come without a buffer; the copy below gets a valid pointer.
    static const unsigned char noBytes[1] = {};
    if (data == nullptr)
    {
        data = noBytes;
        length = 0;
    }

    const auto n = (unsigned int) juce::jmin (length, (size_t) inputBufferSize);
    if (n > 0)
        std::memcpy (m_inputBuffer, data, n);
    m_inputLength = n;
    m_inputSequence = sequence;

    if (m_handler != nullptr)
        m_handler->inputCallBack();
}
