// The real backend where no controller is needed: the report-ID framing, the udev event rules,
// and a start on this machine that must find no controller and fail nothing.
#include "HidTestSupport.h"

#include "HidCtrl.h"
#include "HidPlatformHidapi_linux.h"
#include "UsbIds.h"

#include <gtest/gtest.h>

using namespace hidtest;

TEST (HidapiFraming, ReportIdZeroGoesInFrontOfTheReport)
{
    std::vector<unsigned char> report (64);
    for (size_t i = 0; i < report.size(); ++i)
        report[i] = (unsigned char) (0xF0 + i);

    const auto framed = HidPlatformHidapi::frameOutputReport (report.data(), report.size());
    ASSERT_EQ (framed.size(), 65u);
    EXPECT_EQ (framed[0], 0);
    EXPECT_EQ (std::vector<unsigned char> (framed.begin() + 1, framed.end()), report);

    const unsigned char one[] = { 0xAB };
    EXPECT_EQ (HidPlatformHidapi::frameOutputReport (one, 1), (std::vector<unsigned char> { 0, 0xAB }));
}

TEST (HidapiUdev, EventsBecomeArrivalsAndRemovalsOfHidrawNodesOnly)
{
    using Kind = HidPlatformHidapi::UdevEvent::Kind;
    struct Case
    {
        const char* action;
        const char* subsystem;
        const char* devnode;
        Kind kind;
    };
    const std::vector<Case> cases = {
        { "add", "hidraw", "/dev/hidraw0", Kind::added },
        { "remove", "hidraw", "/dev/hidraw12", Kind::removed },
        { "change", "hidraw", "/dev/hidraw0", Kind::ignore },
        { "bind", "hidraw", "/dev/hidraw0", Kind::ignore },
        { "add", "usb", "/dev/bus/usb/001/004", Kind::ignore },
        { "add", "hidraw", "/dev/hidrawX", Kind::ignore },
        { "add", "hidraw", "/dev/input/event3", Kind::ignore },
        { "add", "hidraw", nullptr, Kind::ignore },
        { nullptr, "hidraw", "/dev/hidraw0", Kind::ignore },
    };

    for (const auto& c : cases)
    {
        const auto event = HidPlatformHidapi::parseUdevEvent (c.action, c.subsystem, c.devnode);
        EXPECT_EQ (event.kind, c.kind) << (c.action ? c.action : "(null)") << " " << c.subsystem << " " << (c.devnode ? c.devnode : "(null)");
        if (c.kind != Kind::ignore)
        {
            EXPECT_EQ (event.path, juce::String (c.devnode));
        }
        else
        {
            EXPECT_TRUE (event.path.isEmpty());
        }
    }

    EXPECT_EQ (HidPlatformHidapi::hidrawName ("/dev/hidraw7"), "hidraw7");
    EXPECT_EQ (HidPlatformHidapi::hidrawName ("/dev/hidraw"), "");
    EXPECT_EQ (HidPlatformHidapi::hidrawName ("hidraw7"), "");
}

TEST (HidapiPolling, ListComparisonFindsArrivalsRemovalsAndReusedNodes)
{
    auto dev = [] (const char* path, long product, const char* location)
    {
        HidPlatform::DeviceInfo d;
        d.path = path;
        d.vendorId = 0x1209;
        d.productId = product;
        d.location = location;
        return d;
    };
    struct Case
    {
        const char* what;
        std::vector<HidPlatform::DeviceInfo> before, now;
        std::vector<juce::String> removed, added;
    };
    const std::vector<Case> cases = {
        { "nothing changed", { dev ("/dev/hidraw0", 1, "a") }, { dev ("/dev/hidraw0", 1, "a") }, {}, {} },
        { "one arrived", { dev ("/dev/hidraw0", 1, "a") }, { dev ("/dev/hidraw0", 1, "a"), dev ("/dev/hidraw1", 1, "b") },
          {}, { "/dev/hidraw1" } },
        { "one left", { dev ("/dev/hidraw0", 1, "a"), dev ("/dev/hidraw1", 1, "b") }, { dev ("/dev/hidraw1", 1, "b") },
          { "/dev/hidraw0" }, {} },
        { "node number reused by another device", { dev ("/dev/hidraw0", 1, "a") }, { dev ("/dev/hidraw0", 2, "c") },
          { "/dev/hidraw0" }, { "/dev/hidraw0" } },
        { "everything left", { dev ("/dev/hidraw0", 1, "a"), dev ("/dev/hidraw1", 1, "b") }, {},
          { "/dev/hidraw0", "/dev/hidraw1" }, {} },
    };

    for (const auto& c : cases)
    {
        const auto change = HidPlatformHidapi::compareDeviceLists (c.before, c.now);
        EXPECT_EQ (change.removed, c.removed) << c.what;
        std::vector<juce::String> added;
        for (const auto& d : change.added)
            added.push_back (d.path);
        EXPECT_EQ (added, c.added) << c.what;
    }
}

TEST (HidapiBackend, StartsOnThisMachineAndFindsNoController)
{
    auto platform = HidPlatformHidapi::create();
    ASSERT_NE (platform, nullptr);

    const auto devices = platform->getDevices();
    for (size_t i = 0; i < devices.size(); ++i)
    {
        EXPECT_FALSE (devices[i].vendorId == kvx::usbVendorId && devices[i].productId == kvx::usbProductId)
            << "a controller is attached to this machine: " << devices[i].path;
        if (i > 0)
        {
            EXPECT_LE (devices[i - 1].location, devices[i].location);
        }
    }

    // Nothing to open, nothing to write to.
    EXPECT_FALSE (platform->openDevice ("/dev/hidraw-not-there"));
    const unsigned char report[64] = {};
    EXPECT_FALSE (platform->writeReport ("/dev/hidraw-not-there", report, sizeof (report)));
}

TEST (HidapiBackend, LinkComesUpWithoutControllerAndGoesDownCleanly)
{
    HidPlatform::setFactory (nullptr);   // the real backend
    RecordingHandler handler;
    HidCtrl ctrl;
    handler.ctrl = &ctrl;
    ASSERT_TRUE (ctrl.initialize (&handler, 1));
    EXPECT_EQ (ctrl.getState(), 0);
    EXPECT_EQ (ctrl.getVersion(), 0);
    EXPECT_FALSE (ctrl.setData (makeReport ({ 0xF2 }).data(), 64));

    pumpFor (100);   // the monitor (or the fallback poll) runs without raising anything
    EXPECT_TRUE (handler.events.empty());
    ctrl.finalize();
}
