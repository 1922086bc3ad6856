// The Windows HID backend's own rules, without a device: its device list and what a
// notification changes in it.
#include <gtest/gtest.h>

#include "HidPlatformHidapi_windows.h"
#include "HidTestSupport.h"

namespace
{
    using hidtest::listedDevice;

    // Joins the paths in list order, so a single string comparison checks order, count and
    // spelling at once. An empty list gives "", which is how the cases below write "none added".
    juce::String paths (const std::vector<HidPlatform::DeviceInfo>& list)
    {
        juce::StringArray out;
        for (const auto& d : list)
            out.add (d.path);
        return out.joinIntoString (",");
    }

    TEST (HidPlatformWindows, ListIsByPortThenPathWithEachPathOnce)
    {
        // hidapi lists each top-level collection; a path spelled in another case is the same device.
        std::vector<HidPlatform::DeviceInfo> list { listedDevice ("\\\\?\\hid#b", "USB(3)"), listedDevice ("\\\\?\\hid#a", "USB(3)"),
                                                    listedDevice ("\\\\?\\HID#B", "USB(3)"), listedDevice ("\\\\?\\hid#c", "USB(1)") };
        // Port goes before path: USB(1) puts c first although its path sorts last, then a and b
        // follow within USB(3). The comparison below heeds case, so of the two spellings of b the
        // lower-case one, listed first, has to be the one that stays.
        HidPlatformHidapi::sortAndDeduplicate (list);
        EXPECT_EQ (paths (list), juce::String ("\\\\?\\hid#c,\\\\?\\hid#a,\\\\?\\hid#b"));
    }

    TEST (HidPlatformWindows, NotificationChangesCompareWithoutCaseAndRemoveFirst)
    {
        struct Case { const char* name; std::vector<HidPlatform::DeviceInfo> before, now; const char* removed; const char* added; };
        // An empty string means no change on that side. The last two cases keep the path but
        // change the port or the product id (1, the default, to 2), and must report the same path
        // as both removed and added.
        const Case cases[] = {
            { "nothing changed but the spelling", { listedDevice ("\\\\?\\hid#a", "USB(1)") }, { listedDevice ("\\\\?\\HID#A", "USB(1)") }, "", "" },
            { "one arrives", { listedDevice ("a", "USB(1)") }, { listedDevice ("a", "USB(1)"), listedDevice ("b", "USB(2)") }, "", "b" },
            { "one goes", { listedDevice ("a", "USB(1)"), listedDevice ("b", "USB(2)") }, { listedDevice ("b", "USB(2)") }, "a", "" },
            { "same path, another port: went and came", { listedDevice ("a", "USB(1)") }, { listedDevice ("a", "USB(4)") }, "a", "a" },
            { "same path, another product: went and came", { listedDevice ("a", "USB(1)") }, { listedDevice ("a", "USB(1)", 2) }, "a", "a" },
        };
        for (const auto& c : cases)
        {
            const auto change = HidPlatformHidapi::compareDeviceLists (c.before, c.now);
            juce::StringArray removed;
            for (const auto& p : change.removed)
                removed.add (p);
            EXPECT_EQ (removed.joinIntoString (","), juce::String (c.removed)) << c.name;
            EXPECT_EQ (paths (change.added), juce::String (c.added)) << c.name;
        }
    }

    TEST (HidPlatformWindows, OutputReportGetsReportIdZeroInFront)
    {
        const unsigned char report[3] = { 0xAA, 0xBB, 0xCC };
        // Three bytes in give four out: the id at index 0 and the report moved up by one, so its
        // last byte, 0xCC, lands at index 3.
        const auto framed = HidPlatformHidapi::frameOutputReport (report, sizeof (report));
        ASSERT_EQ (framed.size(), 4u);
        EXPECT_EQ (framed[0], 0);
        EXPECT_EQ (framed[1], 0xAA);
        EXPECT_EQ (framed[3], 0xCC);
    }
}

namespace
{
    TEST (HidPlatformWindows, AWriteIsJudgedAgainstTheDevicesOutputReportLength)
    {
        // Windows pads a shorter buffer to the device's output report length and says how many
        // bytes that was; hidapi hands the count on.
        struct Case { const char* name; int written; size_t framed, device; bool whole; };
        // A device length of 0 means unknown, and then the framed length is what counts, so 0
        // bytes written is not whole there. Otherwise the count has to reach the longer of the two
        // lengths: 65 is whole against 33 but not against 129. A failed write's -1 must not turn
        // into a huge count when it meets the unsigned lengths.
        const Case cases[] = {
            { "64-byte report, as framed",                65, 65, 65, true },
            { "device length not known, as framed",       65, 65,  0, true },
            { "device report longer: padded and sent",   129, 65, 129, true },
            { "device report longer: only ours went",     65, 65, 129, false },
            { "device report shorter: as framed",         65, 65, 33, true },
            { "short write",                              64, 65, 65, false },
            { "short of the device's length",             100, 65, 129, false },
            { "failed",                                   -1, 65, 65, false },
            { "nothing went",                              0, 65,  0, false },
        };
        for (const auto& c : cases)
            EXPECT_EQ (HidPlatformHidapi::writeIsWhole (c.written, c.framed, c.device), c.whole) << c.name;
    }
}
