/*
    configfs side of the USB HID gadget. configfs attributes take exactly one write each, and
    the kernel answers a bad value with an error on that write, so every write is checked and
    the failing attribute is named.
*/
#include "GadgetUsb_linux.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace
{
    // Keeps the low 16 bits and pads to four digits: 0x102 gives "0x0102", 0x12345 gives "0x2345".
    juce::String hex4 (int value)
    {
        return "0x" + juce::String::toHexString (value & 0xffff).paddedLeft ('0', 4);
    }

    // Call it directly after the failing system call, since a later call may overwrite errno.
    juce::String errnoText()
    {
        return juce::String (std::strerror (errno));
    }
}

GadgetUsb::GadgetUsb (const juce::File& configfsRoot, const juce::String& name, const juce::String& udc)
    : m_root (configfsRoot), m_name (name), m_udc (udc)
{
}

GadgetUsb::~GadgetUsb()
{
    // Does nothing if create never made the directory, so a gadget of the same name that belongs
    // to somebody else is left alone.
    destroy();
}

const std::vector<uint8_t>& GadgetUsb::reportDescriptor()
{
    // 8 bits times a count of 64 (0x40) makes 64 bytes each way. That count must agree with
    // reportLength, which create writes to report_length and which sizes the buffers in
    // GadgetFront.
    static const std::vector<uint8_t> descriptor {
        0x06, 0x00, 0xFF,   // Usage Page (vendor defined 0xFF00)
        0x09, 0x01,         // Usage (1)
        0xA1, 0x01,         // Collection (Application)
        0x15, 0x00,         //   Logical Minimum (0)
        0x26, 0xFF, 0x00,   //   Logical Maximum (255)
        0x75, 0x08,         //   Report Size (8 bits)
        0x95, 0x40,         //   Report Count (64)
        0x09, 0x01,         //   Usage (1)
        0x81, 0x02,         //   Input (Data, Variable, Absolute)
        0x95, 0x40,         //   Report Count (64)
        0x09, 0x01,         //   Usage (1)
        0x91, 0x02,         //   Output (Data, Variable, Absolute)
        0xC0                // End Collection
    };
    return descriptor;
}

juce::File GadgetUsb::gadgetDir() const   { return m_root.getChildFile ("usb_gadget").getChildFile (m_name); }
// The part before the dot selects the kernel's function driver, the part after it is a free
// instance name. destroy and the link in create repeat this name.
juce::File GadgetUsb::functionDir() const { return gadgetDir().getChildFile ("functions/hid.kvx"); }
juce::File GadgetUsb::configDir() const   { return gadgetDir().getChildFile ("configs/c.1"); }

bool GadgetUsb::writeAttributeBytes (const juce::File& file, const void* data, size_t size, juce::String& error)
{
    // One write() per attribute: configfs takes the value of the first write and refuses
    // or ignores the rest, so a buffered stream that splits the write would corrupt it.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC);
    // Without O_CREAT a missing attribute is reported here as an open error.
    if (fd < 0)
    {
        error = "cannot open " + file.getFullPathName() + ": " + errnoText();
        return false;
    }
    const ssize_t written = ::write (fd, data, size);
    // Saved because close may change errno before the message is built.
    const int writeErrno = errno;
    ::close (fd);
    // A partial write counts as failure too. It sets no errno, so the message then says "short
    // write" instead of an error text.
    if (written != (ssize_t) size)
    {
        errno = writeErrno;
        error = "cannot write " + file.getFullPathName() + ": " + (written < 0 ? errnoText() : juce::String ("short write"));
        return false;
    }
    return true;
}

bool GadgetUsb::writeAttribute (const juce::File& file, const juce::String& value, juce::String& error)
{
    // The newline means that an empty value still makes a one-byte write, which unbind depends on.
    const auto text = value + "\n";
    return writeAttributeBytes (file, text.toRawUTF8(), text.getNumBytesAsUTF8(), error);
}

// For example 0x0109 is accepted, while 0x010A is refused because of its last digit.
bool GadgetUsb::writeReleaseNumber (const juce::File& file, int releaseNumber, juce::String& error)
{
    if (writeAttribute (file, hex4 (releaseNumber), error))
        return true;
    // The kernel checks bcdDevice for BCD, although a device's firmware may report any value.
    error << " (the kernel takes only release numbers in BCD, every digit 0 to 9)";
    return false;
}

bool GadgetUsb::makeDirectory (const juce::File& dir, juce::String& error)
{
    // In configfs the mkdir itself makes the kernel create the object and its attribute files, so
    // each directory has to exist before its attributes are written.
    if (::mkdir (dir.getFullPathName().toRawUTF8(), 0755) == 0 || errno == EEXIST)
        return true;
    error = "cannot make " + dir.getFullPathName() + ": " + errnoText();
    return false;
}

// Either the whole tree stands or, on failure, what this call made is taken down again. A repeated
// call returns true without applying the new identity.
bool GadgetUsb::create (const Identity& identity, juce::String& error)
{
    if (m_created)
        return true;

    const auto gadgets = m_root.getChildFile ("usb_gadget");
    if (! gadgets.isDirectory())
    {
        error = gadgets.getFullPathName() + " does not exist (configfs not mounted, or libcomposite not loaded)";
        return false;
    }
    // Refusing an existing directory avoids rewriting a gadget in use elsewhere. One left over
    // from a killed process is refused as well and has to be removed first.
    if (gadgetDir().exists())
    {
        error = "a gadget named " + m_name + " exists already";
        return false;
    }
    if (! makeDirectory (gadgetDir(), error))
        return false;
    // Set as soon as the top directory exists, so that destroy also clears a half-built tree when
    // a step below fails.
    m_created = true;

    const auto g = gadgetDir();
    const auto strings = g.getChildFile ("strings/0x409");
    const auto function = functionDir();
    const auto config = configDir();
    const auto& descriptor = reportDescriptor();

    // The chain stops at the first failing step, whose message stays in error. The function's
    // attributes must be written before the link further down, as f_hid answers changes with EBUSY
    // once the function is linked.
    const bool ok =
           writeAttribute (g.getChildFile ("idVendor"), hex4 (identity.vendorId), error)
        && writeAttribute (g.getChildFile ("idProduct"), hex4 (identity.productId), error)
        && writeReleaseNumber (g.getChildFile ("bcdDevice"), identity.releaseNumber, error)
        && writeAttribute (g.getChildFile ("bcdUSB"), "0x0200", error)
        && makeDirectory (strings, error)
        && writeAttribute (strings.getChildFile ("manufacturer"), identity.manufacturer, error)
        && writeAttribute (strings.getChildFile ("product"), identity.product, error)
        && (identity.serialNumber.isEmpty() || writeAttribute (strings.getChildFile ("serialnumber"), identity.serialNumber, error))
        && makeDirectory (function, error)
        && writeAttribute (function.getChildFile ("protocol"), "0", error)
        && writeAttribute (function.getChildFile ("subclass"), "0", error)
        && writeAttribute (function.getChildFile ("report_length"), juce::String (reportLength), error)
        && writeAttributeBytes (function.getChildFile ("report_desc"), descriptor.data(), descriptor.size(), error)
        && makeDirectory (config, error)
        && writeAttribute (config.getChildFile ("MaxPower"), "100", error)
        && makeDirectory (config.getChildFile ("strings/0x409"), error)
        && writeAttribute (config.getChildFile ("strings/0x409/configuration"), "KVX-520 update", error);
    if (! ok)
    {
        destroy();
        return false;
    }

    const auto link = config.getChildFile ("hid.kvx");
    if (::symlink (function.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()) != 0)
    {
        // The message is built before destroy, whose own system calls would overwrite errno.
        error = "cannot link the HID function into the configuration: " + errnoText();
        destroy();
        return false;
    }

    // "major:minor" of the function's character device, /dev/hidg<minor>.
    const auto dev = function.getChildFile ("dev").loadFileAsString().trim();
    // An unreadable file loads as an empty string and ends up here too.
    if (! dev.containsChar (':'))
    {
        error = "the HID function has no device number";
        destroy();
        return false;
    }
    // "236:0" gives minor 0 and thus /dev/hidg0. The number is already fixed now, although the
    // device itself appears only on binding.
    m_minor = dev.fromFirstOccurrenceOf (":", false, false).getIntValue();
    return true;
}

void GadgetUsb::destroy()
{
    if (! m_created)
        return;
    juce::String ignored;
    unbind (ignored);

    // configfs wants its tree taken down in the reverse order, link first.
    const auto g = gadgetDir();
    ::unlink (configDir().getChildFile ("hid.kvx").getFullPathName().toRawUTF8());
    // configfs refuses to remove a directory that still holds created subdirectories or is the
    // target of a link, so children go before parents. Attribute files vanish with their directory
    // and need no unlink.
    for (const auto* dir : { "configs/c.1/strings/0x409", "configs/c.1", "functions/hid.kvx", "strings/0x409" })
        ::rmdir (g.getChildFile (dir).getFullPathName().toRawUTF8());
    ::rmdir (g.getFullPathName().toRawUTF8());
    // Clearing both fields makes a second destroy harmless, such as the destructor's after main's
    // own call, and lets create run again.
    m_created = false;
    m_minor = -1;
}

bool GadgetUsb::bind (juce::String& error)
{
    if (! m_created)
    {
        error = "the gadget was not created";
        return false;
    }
    if (m_bound)
        return true;
    if (! writeAttribute (gadgetDir().getChildFile ("UDC"), m_udc, error))
    {
        error = "cannot bind to " + m_udc + " (" + error + ")";
        return false;
    }
    // Set only after the kernel took the name, so a failed bind can simply be tried again.
    m_bound = true;
    return true;
}

bool GadgetUsb::setReleaseNumber (int releaseNumber, juce::String& error)
{
    // The host reads this number when it enumerates the device, so GadgetFront::controllerAttached
    // calls this before plugIn.
    return writeReleaseNumber (gadgetDir().getChildFile ("bcdDevice"), releaseNumber, error);
}

bool GadgetUsb::unbind (juce::String& error)
{
    if (! m_bound)
        return true;
    // An empty line detaches the gadget from its UDC; the host sees a disconnect.
    if (! writeAttribute (gadgetDir().getChildFile ("UDC"), "", error))
        return false;
    // After a failed write m_bound stays true, so the next unbind or destroy tries again.
    m_bound = false;
    return true;
}

juce::String GadgetUsb::getDevicePath() const
{
    // Only the minor number is checked, not the binding: between create and bind the path names a
    // device that may not exist yet, which is why GadgetFront::plugIn retries its open.
    if (m_minor < 0)
        return {};
    return "/dev/hidg" + juce::String (m_minor);
}
