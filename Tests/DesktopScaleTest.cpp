// The window's scale: the rule that turns the desktop's hints into one scale, and the parsers of
// the XSETTINGS property and the X resources it reads them from.
#include "DesktopScale.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
    // One row of the rule's table. The name becomes part of the GoogleTest name, so it must be
    // unique among the rows and hold nothing but ASCII letters, digits and underscores.
    struct ScaleCase
    {
        const char* name;
        DesktopScaleHints hints;
        double scale;
        // Tells a scale of 1.0 that a hint led to from the 1.0 of no usable hint: a DPI of 72
        // expects true, garbage in the hints expects false.
        bool fromHints;
    };

    // GoogleTest finds this by argument-dependent lookup, so it must stay in ScaleCase's
    // namespace; without it a failure would print the struct as raw bytes.
    void PrintTo (const ScaleCase& c, std::ostream* os) { *os << c.name; }

    DesktopScaleHints hints (std::function<void (DesktopScaleHints&)> set)
    {
        DesktopScaleHints h;
        set (h);
        return h;
    }

    // XSETTINGS carries a DPI in 1024ths: dpi1024 (144) is 147456. Whole values convert exactly; a
    // remainder finer than 1/1024 would be cut off.
    constexpr int dpi1024 (double dpi) { return (int) (dpi * 1024); }

    // 96 DPI is scale 1, and the DPI's share multiplies the window scale: a resource DPI of 144
    // with gdkScale 2 gives 144 / 96 * 2 = 3. With xsettingsWindowScale 2, an xsettingsDpi of 192
    // must not multiply again, which would give 4; the unscaled DPI of 120 does, 2 * 120 / 96 =
    // 2.5. A DPI of 72 is held at 1 and one of 960 at 4, while an override may go below 1.
    const std::vector<ScaleCase> scaleCases = {
        { "no_hints_leave_the_toolkit_alone", {}, 1.0, false },
        { "override_wins", hints ([] (auto& h) { h.overrideScale = "1.25"; h.gdkScale = "2"; h.resourceDpi = "192"; }), 1.25, true },
        { "override_below_one", hints ([] (auto& h) { h.overrideScale = " 0.75 "; }), 0.75, true },
        { "override_not_a_number_is_ignored", hints ([] (auto& h) { h.overrideScale = "big"; h.gdkScale = "2"; }), 2.0, true },
        { "override_out_of_range_is_ignored", hints ([] (auto& h) { h.overrideScale = "9"; }), 1.0, false },
        { "gdk_scale", hints ([] (auto& h) { h.gdkScale = "2"; }), 2.0, true },
        { "gdk_scale_before_xsettings", hints ([] (auto& h) { h.gdkScale = "3"; h.xsettingsWindowScale = 2; }), 3.0, true },
        { "gdk_scale_fraction_is_no_window_scale", hints ([] (auto& h) { h.gdkScale = "1.5"; h.xsettingsWindowScale = 2; }), 2.0, true },
        { "xsettings_window_scale", hints ([] (auto& h) { h.xsettingsWindowScale = 2; }), 2.0, true },
        // GNOME at 200 %: the scale, and Xft/DPI already multiplied by it.
        { "xsettings_scale_with_its_scaled_dpi", hints ([] (auto& h) { h.xsettingsWindowScale = 2; h.xsettingsDpi = dpi1024 (192); }), 2.0, true },
        { "xsettings_unscaled_dpi_first", hints ([] (auto& h) { h.xsettingsWindowScale = 2; h.xsettingsUnscaledDpi = dpi1024 (120); h.xsettingsDpi = dpi1024 (240); }), 2.5, true },
        { "xsettings_dpi_alone", hints ([] (auto& h) { h.xsettingsDpi = dpi1024 (144); }), 1.5, true },
        { "xsettings_dpi_before_resources", hints ([] (auto& h) { h.xsettingsDpi = dpi1024 (120); h.resourceDpi = "192"; }), 1.25, true },
        { "xft_dpi_resource_192", hints ([] (auto& h) { h.resourceDpi = "192"; }), 2.0, true },
        { "xft_dpi_resource_144", hints ([] (auto& h) { h.resourceDpi = "144"; }), 1.5, true },
        { "xft_dpi_resource_with_gdk_scale", hints ([] (auto& h) { h.resourceDpi = "144"; h.gdkScale = "2"; }), 3.0, true },
        { "gdk_dpi_scale_multiplies", hints ([] (auto& h) { h.gdkDpiScale = "1.25"; }), 1.25, true },
        { "gdk_dpi_scale_on_the_window_scale", hints ([] (auto& h) { h.gdkScale = "2"; h.gdkDpiScale = "0.75"; }), 1.5, true },
        { "low_dpi_keeps_the_designed_size", hints ([] (auto& h) { h.resourceDpi = "72"; }), 1.0, true },
        { "huge_dpi_stops_at_four", hints ([] (auto& h) { h.resourceDpi = "960"; }), 4.0, true },
        { "garbage_everywhere", hints ([] (auto& h) { h.gdkScale = "x"; h.gdkDpiScale = "-1"; h.resourceDpi = "96dpi"; }), 1.0, false },
    };

    class DesktopScaleRule : public ::testing::TestWithParam<ScaleCase> {};

    TEST_P (DesktopScaleRule, ChoosesInGtksOrder)
    {
        const auto& c = GetParam();
        const auto choice = DesktopScale::choose (c.hints);
        EXPECT_DOUBLE_EQ (choice.scale, c.scale) << choice.source;
        EXPECT_EQ (choice.fromHints, c.fromHints) << choice.source;
        EXPECT_EQ (choice.source.isNotEmpty(), c.fromHints) << choice.source;
    }

    INSTANTIATE_TEST_SUITE_P (Hints, DesktopScaleRule, ::testing::ValuesIn (scaleCases),
                              [] (const auto& info) { return std::string (info.param.name); });

    TEST (DesktopScaleRule, AnIgnoredOverrideSaysWhy)
    {
        DesktopScaleHints h;
        h.overrideScale = "twice";
        const auto choice = DesktopScale::choose (h);
        EXPECT_TRUE (choice.warning.contains ("KVX_UPDATER_SCALE=twice")) << choice.warning;
        EXPECT_TRUE (choice.warning.contains ("0.5 to 4")) << choice.warning;
        h.overrideScale = "1.5";
        EXPECT_TRUE (DesktopScale::choose (h).warning.isEmpty());
    }

    //==============================================================================
    // An XSETTINGS property as a settings daemon writes it.
    struct XSettingsWriter
    {
        bool bigEndian = false;
        std::vector<unsigned char> bytes;
        int count = 0;

        // Picks which byte comes out at step i: 258 in two bytes is 02 01 little-endian (shifts 0,
        // 8) and 01 02 big-endian (shifts 8, 0).
        void put (juce::uint32 value, int width)
        {
            for (int i = 0; i < width; ++i)
                bytes.push_back ((unsigned char) (value >> (8 * (bigEndian ? width - 1 - i : i))));
        }
        // Counts from the start of the settings, which works because the head that finish puts
        // before them is 12 bytes, itself a multiple of 4.
        void pad() { while (bytes.size() % 4 != 0) bytes.push_back (0); }
        void header (int type, const std::string& name)
        {
            bytes.push_back ((unsigned char) type);
            bytes.push_back (0);
            // The length is that of the name without its padding: "Xft/DPI" announces 7, and with
            // the 4 bytes before it is padded from 11 to 12.
            put ((juce::uint32) name.size(), 2);
            bytes.insert (bytes.end(), name.begin(), name.end());
            pad();
            put (7, 4);   // last-change serial
            ++count;
        }
        // A negative value goes out as its two's complement, -5 as 0xFFFFFFFB, and the parser must
        // give the sign back.
        void integer (const std::string& name, int value) { header (0, name); put ((juce::uint32) value, 4); }
        void string (const std::string& name, const std::string& value)
        {
            header (1, name);
            put ((juce::uint32) value.size(), 4);
            bytes.insert (bytes.end(), value.begin(), value.end());
            pad();
        }
        // Four 16-bit channels, 8 bytes with no length field, so a parser has to know the size of
        // this type to reach the next setting.
        void colour (const std::string& name) { header (2, name); put (0xffff, 2); put (0, 2); put (0, 2); put (0xffff, 2); }

        // Builds the head with a second writer so that serial and count follow the same byte
        // order; this writer stays unchanged.
        std::vector<unsigned char> finish() const
        {
            XSettingsWriter head;
            head.bigEndian = bigEndian;
            head.bytes.push_back (bigEndian ? 1 : 0);
            head.bytes.insert (head.bytes.end(), 3, 0);
            head.put (42, 4);
            head.put ((juce::uint32) count, 4);
            auto all = head.bytes;
            all.insert (all.end(), bytes.begin(), bytes.end());
            return all;
        }
    };

    TEST (XSettingsProperty, IntegersAreReadInEitherByteOrderPastStringsAndColours)
    {
        for (const bool bigEndian : { false, true })
        {
            SCOPED_TRACE (bigEndian ? "big-endian" : "little-endian");
            XSettingsWriter w;
            w.bigEndian = bigEndian;
            w.string ("Net/ThemeName", "Adwaita");
            w.integer ("Gdk/WindowScalingFactor", 2);
            w.colour ("Gtk/Color");
            w.integer ("Gdk/UnscaledDPI", 98304);
            w.integer ("Xft/DPI", 196608);
            w.string ("Gtk/FontName", "Cantarell 11");   // odd length: padded
            w.integer ("Net/Negative", -5);
            const auto bytes = w.finish();

            const auto settings = DesktopScale::parseXSettings (bytes.data(), bytes.size());
            // Seven settings go in; the two strings and the colour must be stepped over by their
            // exact padded lengths, or the integers after them would be misread.
            EXPECT_EQ (settings.size(), 4u);
            EXPECT_EQ (settings.at ("Gdk/WindowScalingFactor"), 2);
            EXPECT_EQ (settings.at ("Gdk/UnscaledDPI"), 98304);
            EXPECT_EQ (settings.at ("Xft/DPI"), 196608);
            EXPECT_EQ (settings.at ("Net/Negative"), -5);
        }
    }

    TEST (XSettingsProperty, ACutOrMalformedPropertyGivesNothing)
    {
        XSettingsWriter w;
        w.integer ("Gdk/WindowScalingFactor", 2);
        w.string ("Gtk/FontName", "Cantarell 11");
        const auto whole = w.finish();
        // The uncut property must parse first, or the empty results below would prove nothing.
        ASSERT_EQ (DesktopScale::parseXSettings (whole.data(), whole.size()).size(), 1u);

        // Every cut, however short: never a read past the end, never a half-read setting.
        for (size_t length = 0; length < whole.size(); ++length)
        {
            // A copy of exactly this length, so that a read past the end leaves the allocation.
            // Cuts inside the trailing string still hold the whole integer, and even that must not
            // be returned.
            const std::vector<unsigned char> cut (whole.begin(), whole.begin() + (std::ptrdiff_t) length);
            EXPECT_TRUE (DesktopScale::parseXSettings (cut.data(), cut.size()).empty()) << length << " bytes";
        }

        auto badOrder = whole;
        badOrder[0] = 7;
        EXPECT_TRUE (DesktopScale::parseXSettings (badOrder.data(), badOrder.size()).empty());

        auto badType = whole;
        // Offset 12 is the type byte of the first setting, right after the head; the writer uses
        // 0, 1 and 2.
        badType[12] = 9;
        EXPECT_TRUE (DesktopScale::parseXSettings (badType.data(), badType.size()).empty());

        auto hugeCount = whole;
        // Bytes 8 to 11 hold the count; all ones read as 4294967295 in either byte order, far more
        // settings than the bytes can hold.
        hugeCount[8] = hugeCount[9] = hugeCount[10] = hugeCount[11] = 0xff;
        EXPECT_TRUE (DesktopScale::parseXSettings (hugeCount.data(), hugeCount.size()).empty());
        EXPECT_TRUE (DesktopScale::parseXSettings (nullptr, 0).empty());
    }

    TEST (XResources, FindsXftDpiAmongTheOthers)
    {
        const juce::String resources = "Xcursor.size:\t24\nXft.antialias:\t1\nXft.dpi:\t144\n*customization:\t-color\n";
        EXPECT_EQ (DesktopScale::findResource (resources, "Xft.dpi"), "144");
        EXPECT_EQ (DesktopScale::findResource (resources, "Xcursor.size"), "24");
        EXPECT_TRUE (DesktopScale::findResource (resources, "Xft.hinting").isEmpty());
        // The name must match up to the colon: a longer name that begins with it is another
        // resource.
        EXPECT_TRUE (DesktopScale::findResource ("Xft.dpix:\t1\n", "Xft.dpi").isEmpty());
        EXPECT_TRUE (DesktopScale::findResource ({}, "Xft.dpi").isEmpty());
    }
}
