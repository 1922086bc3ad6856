/*
    kvx-gadget: the controller model as a real USB device. Run inside a machine with a USB device
    controller (dummy_hcd in the test guest): it makes a configfs HID gadget with the controller's
    identity, binds it, and answers the update protocol on /dev/hidgN until it is stopped.
*/
#include "ControllerModel.h"
#include "ProgramVersion.h"
#include "EmulatorOptions.h"
#include "GadgetFront_linux.h"
#include "GadgetUsb_linux.h"

#include <juce_core/juce_core.h>

#include <csignal>
#include <iostream>
#include <pthread.h>


namespace
{
    // These numbers are what a calling script sees, and helpText spells out the same 0, 1 and 64,
    // so change both together. 64 is the customary EX_USAGE value from sysexits.h.
    enum ExitStatus
    {
        exitOk = 0,
        exitGadgetError = 1,
        exitUsage = 64
    };

    // The defaults named here are repeated by hand from main: dummy_udc.0, kvx-<udc>, the UDC name
    // as serial and /sys/kernel/config. A change in main needs the same change in this text.
    const char* const helpText =
        "Usage: kvx-gadget [--udc NAME] [--name NAME] [--serial TEXT] [--configfs DIR] [OPTIONS]\n"
        "       kvx-gadget -h | --help | --version\n"
        "\n"
        "Presents the emulated KVX-520 controller as a USB HID device through the kernel's USB\n"
        "gadget interface (configfs, f_hid) and answers the update protocol until SIGINT or\n"
        "SIGTERM, then unplugs and removes the gadget. Needs root, configfs mounted and the\n"
        "modules libcomposite and usb_f_hid.\n"
        "\n"
        "  OPTIONS          the emulator's option string, as for kvx-update --emulate=OPTIONS:\n"
        "                   mode=update, refuse=N, latency=MS, interim=N, busy=N, version=XXXX,\n"
        "                   absent, arrive=MS, fault=STEP@N:ACTION (ACTION unplug and replug\n"
        "                   unbind and rebind the gadget), dump=DIR, restart=MS|off and\n"
        "                   restart-version=HHHH (the restart after a complete update unbinds\n"
        "                   the gadget and binds it again with the new release number)\n"
        "  --udc NAME       the USB device controller to bind to (default dummy_udc.0)\n"
        "  --name NAME      the gadget's configfs directory name (default kvx-<udc>)\n"
        "  --serial TEXT    the USB serial number string (default the UDC name)\n"
        "  --configfs DIR   where configfs is mounted (default /sys/kernel/config)\n"
        "\n"
        "Messages go to stderr; at exit a summary line of the requests seen.\n"
        "Exit status: 0 stopped by a signal, 1 the gadget could not be made or bound,\n"
        "64 bad command line.\n";

    // Returns the status as well as printing, so that main can leave with a single return
    // statement.
    int usageError (const juce::String& text)
    {
        std::cerr << "kvx-gadget: " << text << "\nTry 'kvx-gadget --help'." << std::endl;
        return exitUsage;
    }
}

int main (int argc, char* argv[])
{
    // name and serial stay empty until the loop has seen the whole command line, because their
    // defaults derive from the final UDC name.
    juce::String udc = "dummy_udc.0", name, serial, optionText;
    juce::File configfs ("/sys/kernel/config");
    bool haveOptions = false;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        // Takes the following argument and moves i onto it, so the loop does not read the value as
        // an argument of its own. With "--udc dummy_udc.1" at positions 1 and 2, i goes from 1 to
        // 2 here and the loop's ++i continues at 3. At the end of the command line it returns
        // false and leaves i alone.
        auto value = [&] (juce::String& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };

        if (arg == "-h" || arg == "--help")
        {
            std::cout << helpText;
            return exitOk;
        }
        if (arg == "--version")
        {
            std::cout << "kvx-gadget " << kvx::programVersion << std::endl;
            return exitOk;
        }
        if (arg == "--udc" || arg == "--name" || arg == "--serial" || arg == "--configfs")
        {
            juce::String v;
            if (! value (v) || v.isEmpty())
                return usageError (arg + " needs a value");
            if (arg == "--udc")           udc = v;
            else if (arg == "--name")     name = v;
            else if (arg == "--serial")   serial = v;
            else                          configfs = juce::File (v);
            continue;
        }
        if (arg.startsWith ("-"))
            return usageError ("unknown option '" + arg + "'");
        // A separate flag rather than a test of optionText, so that an empty first argument also
        // counts as the one option string.
        if (haveOptions)
            return usageError ("only one option string");
        optionText = arg;
        haveOptions = true;
    }

    if (! juce::File::isAbsolutePath (configfs.getFullPathName()))
        return usageError ("--configfs needs an absolute path");
    // Done after the loop so that the order of --udc and --name does not matter. With the default
    // UDC this gives "kvx-dummy_udc.0".
    if (name.isEmpty())
        name = "kvx-" + udc;
    if (serial.isEmpty())
        serial = udc;
    // The name becomes a single directory below usb_gadget; a slash or a dot name would make
    // create work somewhere else in the tree. The check comes after the default is filled in, so a
    // name derived from --udc passes through it too.
    if (name.containsAnyOf ("/ ") || name == "." || name == "..")
        return usageError ("--name must be a plain directory name");

    EmulatorOptions options;
    juce::String error;
    if (! EmulatorOptions::parse (optionText, options, error))
        return usageError (error);
    // One gadget is one controller on one UDC; start one kvx-gadget per controller.
    if (options.controllers != 1)
        return usageError ("controllers=N is for the built-in emulator; a gadget is one controller");

    // Signals are taken by sigwait on this thread only; the model's and the front's threads,
    // created below, inherit the blocked mask.
    sigset_t stopSignals;
    sigemptyset (&stopSignals);
    sigaddset (&stopSignals, SIGINT);
    sigaddset (&stopSignals, SIGTERM);
    // sigwait needs the signals blocked. Unblocked, SIGINT or SIGTERM would by default end the
    // process at once and leave the gadget behind in configfs. One that arrives during the setup
    // below stays pending and ends the sigwait as soon as main gets there.
    pthread_sigmask (SIG_BLOCK, &stopSignals, nullptr);

    // The order of model, usb and front matters: front holds references to the other two, and C++
    // destroys locals in reverse, so front stops its threads before either goes away, on the early
    // returns as well.
    ControllerModel model (options);

    // The manufacturer and product strings keep the defaults from Identity; the numbers come from
    // the model, so the USB identity follows the option string.
    GadgetUsb::Identity identity;
    identity.vendorId = model.getVendorId();
    identity.productId = model.getProductId();
    identity.releaseNumber = model.getReleaseNumber();
    identity.serialNumber = serial;

    GadgetUsb usb (configfs, name, udc);
    // This only builds the configfs tree. The host sees nothing until front.start, or a later
    // attach by the model, binds it.
    if (! usb.create (identity, error))
    {
        std::cerr << "kvx-gadget: cannot make the gadget: " << error << std::endl;
        return exitGadgetError;
    }

    GadgetFront front (model, usb);
    if (! front.start (error))
    {
        std::cerr << "kvx-gadget: cannot plug in on " << udc << ": " << error << std::endl;
        return exitGadgetError;
    }
    // toHexString drops leading zeros, hence the padding: 0x0102 would print as "102" and becomes
    // "0102".
    std::cerr << "kvx-gadget: running as " << juce::String::toHexString (identity.vendorId).paddedLeft ('0', 4)
              << ":" << juce::String::toHexString (identity.productId).paddedLeft ('0', 4)
              << " release " << juce::String::toHexString (identity.releaseNumber).paddedLeft ('0', 4)
              << (model.isAttached() ? "" : ", not plugged in yet") << std::endl;

    int signal = 0;
    sigwait (&stopSignals, &signal);

    // stop comes first because it joins the I/O threads and closes the device before the gadget's
    // tree is removed. It also makes the counters below final: reports still queued at the unplug
    // are added to the dropped ones there.
    front.stop();
    usb.destroy();

    const auto requests = model.getRequestCounts();
    const auto counters = front.getCounters();
    juce::String images;
    // Builds "cpu:size" pairs separated by single spaces; the summary prints "none" if there are
    // no images.
    for (const auto& [cpu, data] : model.getReceivedImages())
        images << (images.isEmpty() ? "" : " ") << cpu << ":" << (int) data.getSize();
    std::cerr << "kvx-gadget: requests mode=" << requests.mode << " start=" << requests.start
              << " block=" << requests.block << " data=" << requests.data << " poll=" << requests.poll
              << " other=" << requests.other << "; reports in=" << counters.reportsIn << " short=" << counters.reportsShort
              << " out=" << counters.reportsOut << " dropped=" << counters.reportsDropped
              << " write-errors=" << counters.writeErrors << "; images " << (images.isEmpty() ? "none" : images)
              << "; crc failures " << (int) model.getCrcFailures().size() << std::endl;
    return exitOk;
}
