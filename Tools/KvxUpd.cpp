/*
    kvx-upd: the update file tool for release and support engineers. "inspect" says whether the
    updater would accept a file and shows its images; "pack" writes a well-formed file. Both use
    the updater's own parser and writer.
*/
#include "ConsoleText.h"
#include "AtomicFileWriter.h"
#include "ProcessSignals.h"
#include "ProgramArguments.h"
#include "ProgramVersion.h"
#include "RegularFileReader.h"
#include "UpdFileBuilder.h"
#include "UpdFileReport.h"
#include "UpdFileVerdict.h"
#include "UpdManager.h"
#include "UsbIds.h"

#include <juce_core/juce_core.h>

#include <cstdio>
#include <limits>
#include <optional>


namespace
{
    // Exit statuses, as --help documents them.
    enum ExitStatus
    {
        // These values reach the shell unchanged, since main returns whatever inspect, pack or
        // usageError returns. A file that inspect cannot open is reported as 2, not 1; status 1
        // comes from pack alone.
        exitOk = 0,
        exitIoError = 1,     // pack: an image cannot be read or sent, the output cannot be written
        exitRejected = 2,    // inspect: the file is not accepted or cannot be read; pack: the
                             // updater would not accept the file (not written)
        exitUsage = 64       // bad command line (EX_USAGE)
    };

    // Keep this text plain ASCII: main turns it into a juce::String through the char pointer
    // constructor, which expects nothing else. It is printed as an argument, not as a format, so a
    // per cent sign would not need doubling.
    const char* const helpText =
        "Usage: kvx-upd [--json] inspect FILE [--json]\n"
        "       kvx-upd pack -o FILE --system-version NNN [--image CPU=PATH[:version=XXXX][:skip]]...\n"
        "                    [--allow-rejected]\n"
        "       kvx-upd -h | --help | --version\n"
        "\n"
        "Checks and writes KVX-520 update files (KVX-520_UP.upd).\n"
        "\n"
        "Commands:\n"
        "  inspect FILE      Shows the system version and each image's position, CPU, version,\n"
        "                    size, CRC and update flag, and whether the updater accepts the file:\n"
        "                    every record valid, the system version positive, and no image\n"
        "                    nor the images' total 16 MiB or more (the transfer announces\n"
        "                    sizes in 24 bits). When it does not, one line on stderr says why;\n"
        "                    further images too large are named in warnings on stderr.\n"
        "  pack              Writes a well-formed update file (model name \"KVX-520 \", CRCs\n"
        "                    computed). A CPU not given gets an empty, unflagged image with\n"
        "                    version 0000. A file the updater would not accept (every image\n"
        "                    empty, system version 000, an image or the total of 16 MiB or\n"
        "                    more) is not written, unless --allow-rejected.\n"
        "\n"
        "Options:\n"
        "  --json                 inspect (before or after the command): print exactly one\n"
        "                         JSON object on stdout:\n"
        "                         {\"accepted\", \"reason\", \"systemVersion\", \"images\": [{\"index\",\n"
        "                         \"cpuId\", \"cpu\", \"version\", \"size\", \"crc\", \"update\"}],\n"
        "                         \"warnings\": [strings, empty when there is nothing to say]}\n"
        "  -o, --output FILE      pack: the file to write; an existing regular file is replaced\n"
        "                         only once the new one is complete, anything else is refused\n"
        "  --system-version NNN   pack: exactly three decimal digits 000 to 999; 215 is shown\n"
        "                         as version 2.15. The updater rejects 000.\n"
        "  --image CPU=PATH[:version=XXXX][:skip]\n"
        "                         pack: the image for one CPU, read from PATH (a regular file\n"
        "                         that holds what its size says: not one of /proc's).\n"
        "                         CPU is a name (USB, DSP, BOOT, UPD, LCD, PNL, PN__BOOT, in\n"
        "                         any case) or an id 1 to 7.\n"
        "                         version=XXXX: exactly four hexadecimal digits (default 0000).\n"
        "                         skip: the image is not flagged for writing. Each CPU once.\n"
        "  --allow-rejected       pack: write a file the updater would not accept (for tests\n"
        "                         of the updater's refusal), with a warning on stderr\n"
        "  -h, --help             this text\n"
        "  --version              the tool's version\n"
        "\n"
        "Exit status:\n"
        "  0   inspect: the file is accepted; pack: the file was written\n"
        "  1   pack: an image could not be read, or the output could not be written\n"
        "  2   inspect: the file is rejected or cannot be read; pack: the updater would\n"
        "      reject the file, so nothing was written\n"
        "  64  usage error\n";

    // The text goes in as an argument of "%s", so a per cent sign in a file name is printed and
    // not read as a format. No newline is added; callers bring their own.
    void printOut (const juce::String& text)
    {
        ConsoleText::print (stdout, "%s", text.toRawUTF8());
    }

    // Unlike printOut, adds the program's prefix and the newline, so callers pass the bare
    // message. The joined string is a temporary that lives until the print call has returned,
    // which keeps its raw pointer valid.
    void printErr (const juce::String& text)
    {
        ConsoleText::print (stderr, "%s", ("kvx-upd: " + text + "\n").toRawUTF8());
    }

    // Returns the exit status so that a parser can report and leave in one statement.
    int usageError (const juce::String& text)
    {
        printErr (text);
        ConsoleText::print (stderr, "%s", "Try 'kvx-upd --help'.\n");
        return exitUsage;
    }

    /** The value of a long option given as "--name=value" or "--name value"; advances i. */
    std::optional<juce::String> optionValue (const juce::StringArray& args, int& i, const juce::String& name)
    {
        // In the "=" form the value starts after the first "=", so "--output=a=b" yields "a=b" and
        // "--output=" yields an empty string. An empty value is therefore not the same as a
        // missing one, and callers that cannot use it must test for it.
        const auto& arg = args[i];
        if (arg.startsWith (name + "="))
            return arg.fromFirstOccurrenceOf ("=", false, false);
        // The option is the last argument: there is no value, and i stays where it is.
        if (i + 1 >= args.size())
            return std::nullopt;
        // The next argument is taken as it stands, even when it begins with a dash. Moving i onto
        // it keeps the caller's loop from parsing the value as an argument of its own.
        return args[++i];
    }

    // The "=" in the second test keeps a longer word apart: "--images" does not match "--image",
    // but "--image=USB=a.bin" does.
    bool matchesOption (const juce::String& arg, const juce::String& name)
    {
        return arg == name || arg.startsWith (name + "=");
    }

    //==============================================================================
    int inspect (const juce::StringArray& args)
    {
        bool json = false;
        juce::StringArray files;
        bool optionsEnded = false;
        for (int i = 0; i < args.size(); ++i)
        {
            const auto& arg = args[i];
            // After the first "--" everything is a file name, so a file whose name begins with a
            // dash can be given. A second "--" is then a file name too. A lone "-" also counts as
            // a file of that name, not as standard input.
            if (! optionsEnded && arg == "--")
                optionsEnded = true;
            else if (! optionsEnded && arg == "--json")
                json = true;
            else if (! optionsEnded && arg.startsWith ("-") && arg != "-")
                return usageError ("inspect: unknown option '" + arg + "'");
            else
                files.add (arg);
        }
        if (files.size() != 1)
            return usageError (files.isEmpty() ? "inspect: no FILE given" : "inspect: only one FILE at a time");

        // A relative name is resolved against the working directory; an absolute one comes through
        // getChildFile unchanged. Messages keep using files[0], the name as it was typed.
        const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (files[0]));
        const auto report = UpdFileReport::fromFile (file);

        // Without --json there is nothing to show for a file that did not open, so the reason
        // alone is printed. With --json the run goes on, because standard output must carry its
        // one object in this case as well.
        if (report.couldNotOpen() && ! json)
        {
            printErr (report.getReason());
            return exitRejected;
        }
        if (json)
            printOut (report.toJson() + "\n");
        else
            printOut (files[0] + "\n" + report.toText());

        // Warnings go to standard error in both modes, which leaves standard output to the report
        // or the JSON object. They do not change the exit status.
        for (const auto& warning : report.getWarnings())
            printErr (files[0] + ": warning: " + warning);

        if (! report.isAccepted())
        {
            printErr (files[0] + ": rejected: " + report.getReason());
            return exitRejected;
        }
        return exitOk;
    }

    //==============================================================================
    /** The CPU position 0 to 6 for a name (any case: usb = USB) or an id 1 to 7, or -1. */
    int cpuIndexOf (const juce::String& cpu)
    {
        // Positions count from 0 but CPU ids and getCpuName count from 1, hence i + 1: id "1"
        // gives position 0 and "7" gives 6. Ids are compared as text, so "01" matches nothing.
        for (int i = 0; i < UpdManager::numberOfFirmware; ++i)
            if (cpu.equalsIgnoreCase (UpdManager::getCpuName (i + 1)) || cpu == juce::String (i + 1))
                return i;
        return -1;
    }

    // The length is tested first because containsOnly is also true for an empty string. Signs,
    // spaces and a "0x" prefix fail the character test, so a string that passes can be converted
    // without further checks.
    bool isDigits (const juce::String& s, int count, bool hex)
    {
        if (s.length() != count)
            return false;
        return s.containsOnly (hex ? "0123456789abcdefABCDEF" : "0123456789");
    }

    // One --image argument after parsing. The path is only resolved, not looked at; whether it can
    // be read shows when pack opens it.
    struct ImageArg
    {
        // Stays -1 only until the CPU is matched: parseImageArg hands out no ImageArg with an
        // index outside 0 to 6, so pack may use it as a slot number directly.
        int index = -1;
        juce::File path;
        uint16_t version = 0;
        // An image that is given is flagged unless ":skip" says otherwise, the opposite of the
        // slots pack prepares for CPUs without one.
        bool update = true;
    };

    /** Parses CPU=PATH[:version=XXXX][:skip]; the suffixes are taken off the end, so a path
        may itself contain colons. */
    std::optional<ImageArg> parseImageArg (const juce::String& text, juce::String& error)
    {
        if (! text.containsChar ('='))
        {
            error = "--image '" + text + "': expected CPU=PATH";
            return std::nullopt;
        }
        ImageArg image;
        // Split at the first "=", so the path may contain more of them: "DSP=a=b.bin" gives CPU
        // "DSP" and path "a=b.bin".
        const auto cpu = text.upToFirstOccurrenceOf ("=", false, false);
        image.index = cpuIndexOf (cpu);
        if (image.index < 0)
        {
            error = "--image '" + text + "': unknown CPU '" + cpu
                    + "' (USB, DSP, BOOT, UPD, LCD, PNL, PN__BOOT or 1 to 7)";
            return std::nullopt;
        }

        auto rest = text.fromFirstOccurrenceOf ("=", false, false);
        bool seenVersion = false, seenSkip = false;
        // Takes one suffix off the end per pass, in either order. For
        // "USB=a:b.bin:version=01A0:skip", rest loses ":skip", then ":version=01A0"; the next
        // suffix, "b.bin", is not a known one, so the loop stops with the path "a:b.bin".
        for (;;)
        {
            const auto suffix = rest.fromLastOccurrenceOf (":", false, false);
            // Must come before suffix is used: without a colon fromLastOccurrenceOf returns the
            // whole string, and a file simply named "skip" would be taken for the suffix.
            if (! rest.containsChar (':'))
                break;
            if (suffix == "skip" && ! seenSkip)
            {
                image.update = false;
                seenSkip = true;
            }
            else if (suffix.startsWith ("version=") && ! seenVersion)
            {
                const auto digits = suffix.fromFirstOccurrenceOf ("=", false, false);
                // Exactly four digits also means the value is at most FFFF, so the cast to 16 bits
                // below loses nothing.
                if (! isDigits (digits, 4, true))
                {
                    error = "--image '" + text + "': version must be exactly four hexadecimal digits, not '" + digits + "'";
                    return std::nullopt;
                }
                image.version = (uint16_t) digits.getHexValue32();
                seenVersion = true;
            }
            else if (suffix == "skip" || suffix.startsWith ("version="))
            {
                // Reached only when the matching seen flag is already set. Cutting at "=" names
                // the suffix without its value: "version=0102" is reported as "version", while
                // "skip" has no "=" and stays whole.
                error = "--image '" + text + "': '" + suffix.upToFirstOccurrenceOf ("=", false, false) + "' given twice";
                return std::nullopt;
            }
            else
            {
                // Anything else belongs to the path, colon included. The match is case-sensitive,
                // so ":SKIP" stays part of the file name.
                break;
            }
            rest = rest.upToLastOccurrenceOf (":", false, false);
        }

        // Covers "USB=" and also "USB=:skip", where nothing is left once the suffix is off. An
        // empty name would otherwise resolve to the working directory itself.
        if (rest.isEmpty())
        {
            error = "--image '" + text + "': no PATH";
            return std::nullopt;
        }
        image.path = juce::File::getCurrentWorkingDirectory().getChildFile (rest);
        return image;
    }

    /** pack's answer to a file the updater would reject: nothing is written. */
    int notWritten (const juce::String& output, const juce::String& reason)
    {
        printErr ("pack: " + output + " not written: the updater would reject it: " + reason
                  + " (--allow-rejected writes it all the same)");
        // The same status as a rejection by inspect, so a script can tell a file that would be
        // refused from a read or write error.
        return exitRejected;
    }

    // Parses the whole command line before opening a file, so a usage error costs no reading. Then
    // it loads each image into its builder slot, builds the file in memory, puts the bytes through
    // the same report as inspect and only then writes them.
    int pack (const juce::StringArray& args)
    {
        juce::String output, systemVersion;
        bool haveOutput = false, haveSystemVersion = false, allowRejected = false;
        std::vector<ImageArg> images;

        for (int i = 0; i < args.size(); ++i)
        {
            const auto& arg = args[i];
            if (arg == "-o" || matchesOption (arg, "--output"))
            {
                // "-o" has no "=" form, so its value is fetched here rather than by optionValue.
                // arg still refers to the option after i has moved on, so the message below names
                // the option and not its value.
                const auto value = arg == "-o" ? (i + 1 < args.size() ? std::optional<juce::String> (args[++i]) : std::nullopt)
                                               : optionValue (args, i, "--output");
                if (! value || value->isEmpty())
                    return usageError ("pack: " + arg + " needs a FILE");
                if (haveOutput)
                    return usageError ("pack: the output is given twice");
                output = *value;
                haveOutput = true;
            }
            else if (matchesOption (arg, "--system-version"))
            {
                const auto value = optionValue (args, i, "--system-version");
                if (! value)
                    return usageError ("pack: --system-version needs three decimal digits NNN");
                // The string is kept and converted later; three digits bound it to 0 to 999. Zero
                // is valid here and left to the check of the finished file, so that
                // --allow-rejected can write it.
                if (! isDigits (*value, 3, false))
                    return usageError ("pack: --system-version must be exactly three decimal digits 000 to 999, not '" + *value + "'");
                if (haveSystemVersion)
                    return usageError ("pack: --system-version is given twice");
                systemVersion = *value;
                haveSystemVersion = true;
            }
            else if (arg == "--allow-rejected")
            {
                allowRejected = true;
            }
            else if (matchesOption (arg, "--image"))
            {
                const auto value = optionValue (args, i, "--image");
                if (! value)
                    return usageError ("pack: --image needs CPU=PATH");
                juce::String error;
                const auto image = parseImageArg (*value, error);
                if (! image)
                    return usageError ("pack: " + error);
                // Positions are compared, not the text, so giving one CPU once by name and once by
                // id is a duplicate too.
                for (const auto& other : images)
                    if (other.index == image->index)
                        return usageError ("pack: the image for " + juce::String (UpdManager::getCpuName (image->index + 1))
                                           + " is given twice");
                images.push_back (*image);
            }
            else
            {
                // pack takes no bare arguments. A --json put before the command also ends here,
                // because main passes it on.
                return usageError ("pack: unexpected argument '" + arg + "'");
            }
        }
        if (! haveOutput)
            return usageError ("pack: no output file (-o FILE)");
        if (! haveSystemVersion)
            return usageError ("pack: no system version (--system-version NNN)");

        UpdFileBuilder builder;
        // The conversion is decimal whatever the leading zeros: "215" gives 215 and "007" gives 7.
        builder.setSystemVersion (systemVersion.getIntValue());
        for (int i = 0; i < UpdFileBuilder::numberOfImages; ++i)
        {
            // Gives every slot the defaults of a CPU not given; the loop over the images
            // overwrites those that have a file.
            builder.image (i).version = 0;
            builder.image (i).update = false;
        }

        // The parser takes the file's length as a signed 32-bit number; anything longer is
        // refused here rather than written and then rejected.
        int64_t total = UpdManager::headerSize
                        + UpdFileBuilder::numberOfImages * (int64_t) (UpdManager::recordHeaderSize + UpdManager::crcSize);
        for (const auto& image : images)
        {
            const auto name = juce::String (UpdManager::getCpuName (image.index + 1));
            // Only a regular file is read, and only up to its size when opened: a FIFO would
            // block the open, a device such as /dev/zero would never end.
            RegularFileReader reader;
            juce::String error;
            if (! reader.open (image.path, error))
            {
                printErr ("pack: the " + name + " image: " + error);
                return exitIoError;
            }
            // Known before a byte is read: no need to read 16 MiB for a file that is not written.
            const auto tooLarge = UpdFileVerdict::imageSizeReason (image.index, name, reader.getSize());
            // Only the single image is judged here. With --allow-rejected it is loaded all the
            // same, and the check of the finished file leads to the warning at the end.
            if (tooLarge.isNotEmpty() && ! allowRejected)
                return notWritten (output, tooLarge);
            // The sum is 64 bits wide and tested after each image, so it cannot wrap before the
            // comparison. With images held below 16 MiB, seven of them stay under 112 MiB; the
            // limit of 2147483647 bytes can matter only with --allow-rejected.
            total += reader.getSize();
            if (total > std::numeric_limits<int32_t>::max())
            {
                printErr ("pack: the images do not fit in one update file (at most "
                          + juce::String (std::numeric_limits<int32_t>::max()) + " bytes)");
                return exitIoError;
            }

            auto& slot = builder.image (image.index);
            if (! reader.readRest (slot.data, error))
            {
                printErr ("pack: the " + name + " image: " + error);
                return exitIoError;
            }
            // The total above was counted from the size at opening, so a shorter read must not
            // pass as a complete image.
            if ((int64_t) slot.data.getSize() != reader.getSize())
            {
                printErr ("pack: the " + name + " image: " + image.path.getFullPathName()
                          + " shrank while it was read");
                return exitIoError;
            }
            // The opposite case, a file holding more than its size says. One of /proc's may give
            // size 0 and still have content: the length test passes with 0 equal to 0, and this
            // one refuses it.
            if (! reader.endsAtItsSize (error))
            {
                printErr ("pack: the " + name + " image: " + error);
                return exitIoError;
            }
            slot.version = image.version;
            slot.update = image.update;
        }

        const auto bytes = builder.build();
        const auto check = UpdFileReport::fromData (bytes.getData(), bytes.getSize());
        // Catches what the size test per image cannot see: a total of 16 MiB or more, system
        // version 000, or every image empty.
        if (! check.isAccepted() && ! allowRejected)
            return notWritten (output, check.getReason());

        // All images are in memory and their readers closed by now, so nothing is read from the
        // inputs once writing begins.
        const juce::File outFile (juce::File::getCurrentWorkingDirectory().getChildFile (output));
        juce::String error;
        if (! AtomicFileWriter::write (outFile, bytes.getData(), bytes.getSize(), error))
        {
            printErr ("pack: " + error);
            return exitIoError;
        }

        printOut ("wrote " + output + ": " + juce::String ((juce::int64) bytes.getSize()) + " bytes, system version "
                  + UpdFileReport::formatVersion (systemVersion.getIntValue()) + "\n");
        // Reached with a rejected file only under --allow-rejected. The file was written as asked,
        // so the status stays 0 and the warning is the only sign.
        if (! check.isAccepted())
            printErr ("warning: the updater will not accept " + output + ": " + check.getReason());
        return exitOk;
    }
}

int main (int argc, char* argv[])
{
    ProcessSignals::makeStandardStreamsSafe();   // before anything opens a descriptor
    ConsoleText::routeStandardStreams();          // a Windows console gets every line as UTF-16

    auto args = ProgramArguments::get (argc, argv);

    // --json may stand before the command as well as after it; the command sees it either way.
    bool jsonFirst = false;
    // A loop, so that a repeated --json is swallowed as well. Only leading ones are taken; those
    // after the command stay in args.
    while (! args.isEmpty() && args[0] == "--json")
    {
        jsonFirst = true;
        args.remove (0);
    }

    if (args.isEmpty())
        return usageError ("no command given (inspect or pack)");

    // A copy, not a reference, as the element is removed from the array on the next line.
    const auto command = args[0];
    args.remove (0);
    // Put back at the front, not the end: behind a "--" inspect would take it for a file name.
    if (jsonFirst)
        args.insert (0, "--json");

    if (command == "-h" || command == "--help")
    {
        printOut (helpText);
        return exitOk;
    }
    if (command == "--version")
    {
        printOut (juce::String ("kvx-upd ") + kvx::programVersion + "\n");
        if (kvx::usbIdentityIsSharedTest)
            printOut (juce::String (kvx::sharedTestIdentityNote) + "\n");
        return exitOk;
    }
    // Tested before the command is looked at, so asking for help wins over faulty arguments and
    // even over an unknown command, with status 0. --version has no such rule and counts only in
    // the command's place.
    if (args.contains ("-h") || args.contains ("--help"))
    {
        printOut (helpText);
        return exitOk;
    }
    if (command == "inspect")
        return inspect (args);
    if (command == "pack")
        return pack (args);
    return usageError ("unknown command '" + command + "' (inspect or pack)");
}
