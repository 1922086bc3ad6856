/*
    One USB HID gadget made through the kernel's configfs gadget interface: the controller's USB
    identity, a vendor-defined report descriptor with one 64-byte input and one 64-byte output
    report and no report IDs, bound to a USB device controller (dummy_hcd's dummy_udc.N in the
    test guest). Binding is plugging the controller in; unbinding is pulling it out.
*/
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

class GadgetUsb
{
public:
    struct Identity
    {
        int vendorId = 0;
        int productId = 0;
        int releaseNumber = 0;                // bcdDevice
        juce::String manufacturer = "KVX";
        juce::String product = "KVX-520";
        juce::String serialNumber;
    };

    /** configfsRoot is where configfs is mounted (/sys/kernel/config); name is the gadget's
        directory below usb_gadget/, udc the controller it binds to. */
    GadgetUsb (const juce::File& configfsRoot, const juce::String& name, const juce::String& udc);
    /** Unbinds and removes the gadget directory if this object made it. */
    ~GadgetUsb();

    /** Makes the gadget's configfs tree (not bound yet). False with a message in error. */
    bool create (const Identity& identity, juce::String& error);
    /** Removes what create made; unbinds first. */
    void destroy();

    /** Plugs in: binds the gadget to its UDC. */
    bool bind (juce::String& error);
    /** Pulls out: unbinds it. Harmless when not bound. */
    bool unbind (juce::String& error);
    /** Presents another release number from the next bind on (the kernel takes it only while
        the gadget is unbound); false with a message. */
    bool setReleaseNumber (int releaseNumber, juce::String& error);
    bool isBound() const { return m_bound; }

    /** The character device through which the gadget's reports pass (/dev/hidgN); it exists only
        while the gadget is bound. Empty before create. */
    juce::String getDevicePath() const;

    const juce::String& getUdc() const { return m_udc; }

    /** The report descriptor: vendor page 0xFF00, 64 bytes in, 64 bytes out, no report IDs. */
    static const std::vector<uint8_t>& reportDescriptor();
    static constexpr int reportLength = 64;

private:
    juce::File gadgetDir() const;
    juce::File functionDir() const;
    juce::File configDir() const;
    bool writeAttribute (const juce::File& file, const juce::String& value, juce::String& error);
    bool writeAttributeBytes (const juce::File& file, const void* data, size_t size, juce::String& error);
    bool makeDirectory (const juce::File& dir, juce::String& error);
    bool writeReleaseNumber (const juce::File& file, int releaseNumber, juce::String& error);

    const juce::File m_root;
    const juce::String m_name;
    const juce::String m_udc;
    bool m_created = false;
    bool m_bound = false;
    int m_minor = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GadgetUsb)
};
