/*
    kvx-update's argument parser. Options take their value either as the next argument or after
    "=", except --emulate, whose options can only follow "=" (a bare --emulate means defaults).
*/
#include "KvxUpdateOptions.h"

#include <cmath>

namespace
{
    // Converts the whole of text to a finite number. It writes out only on success, so a caller's
    // field keeps its old value when the text is not a number.
    bool parseNumber (const juce::String& text, double& out)
    {
        // Kept in a named local because strtod reads its UTF-8 buffer and end points into it until
        // the last check.
        const auto t = text.trim();
        // strtod alone would also take "inf", "nan" and hex such as "0x10"; the character list
        // shuts those out. Empty text has to be refused here, since strtod would stop at once on
        // the terminator and it would pass as 0.
        if (t.isEmpty() || ! t.containsOnly ("0123456789.eE+-"))
            return false;
        char* end = nullptr;
        const double value = std::strtod (t.toRawUTF8(), &end);
        // The character list still lets through text such as "1-2" or "+": strtod stops before the
        // end, so *end is not 0. "1e999" is read to its end but overflows to infinity, which
        // isfinite refuses.
        if (end == nullptr || *end != 0 || ! std::isfinite (value))
            return false;
        out = value;
        return true;
    }
}

// Goes through args from index 0, so the program's own name must not be among them. The first bad
// argument ends the parse with false and a message in error; out then holds whatever was set up to
// that point and should not be used. A repeated option overwrites its earlier value: "--wait 5
// --wait 10" leaves 10.
bool KvxUpdateOptions::parse (const juce::StringArray& args, KvxUpdateOptions& out, juce::String& error)
{
    // Starts from the defaults, so nothing from an earlier parse into the same object survives.
    out = KvxUpdateOptions();

    for (int i = 0; i < args.size(); ++i)
    {
        const auto arg = args[i];
        // Only the first "=" splits, so "--emulate=latency=1,interim=2" gives the value
        // "latency=1,interim=2". Without "=", name is the whole argument and inlineValue is empty;
        // hasInlineValue is what tells "--file=" from "--file".
        auto name = arg.upToFirstOccurrenceOf ("=", false, false);
        const bool hasInlineValue = arg.contains ("=");
        const auto inlineValue = arg.fromFirstOccurrenceOf ("=", false, false);

        // Captures i by reference, since taking the next argument must also move the loop on. That
        // argument is taken whatever it looks like, so in "--wait -5" the -5 reaches the range
        // check instead of being read as an option.
        auto takeValue = [&] (juce::String& value) -> bool
        {
            if (hasInlineValue)
                value = inlineValue;
            else if (i + 1 < args.size())
                value = args[++i];
            else
            {
                error = "option " + name + " needs a value";
                return false;
            }
            // Catches both "--file=" and an empty next argument.
            if (value.isEmpty())
            {
                error = "option " + name + " needs a value";
                return false;
            }
            return true;
        };

        // A number within [low, high]; outside it, or not a number, the option's own words.
        auto takeNumber = [&] (double& number, double low, double high, const juce::String& needs) -> bool
        {
            juce::String value;
            if (! takeValue (value)) return false;
            // The order matters: number is compared with the limits only once parseNumber has set
            // it. Both limits are inclusive, so --wait accepts 86400 and refuses 86400.5.
            if (! parseNumber (value, number) || number < low || number > high)
            {
                error = name + " needs " + needs + ", not \"" + value + "\"";
                return false;
            }
            return true;
        };

        // Makes "--json=1" an error instead of dropping the value silently.
        auto noValue = [&]() -> bool
        {
            if (hasInlineValue)
            {
                error = "option " + name + " takes no value";
                return false;
            }
            return true;
        };

        // Names are matched whole, so joined short options such as "-vq" are unknown. Help does
        // not end the parse: a bad argument after it still fails.
        if (name == "-h" || name == "--help")
        {
            if (! noValue()) return false;
            out.help = true;
        }
        else if (name == "--version")
        {
            if (! noValue()) return false;
            out.version = true;
        }
        else if (name == "--file" || name == "-f")
        {
            if (! takeValue (out.file)) return false;
        }
        else if (name == "--emulate")
        {
            // Does not use takeValue, so the next argument is left alone: "--emulate latency=1"
            // fails at latency=1 as an unexpected argument. The options text is stored unchecked.
            out.emulate = true;
            out.emulatorOptions = inlineValue;
        }
        else if (name == "--wait")
        {
            if (! takeNumber (out.waitSeconds, 0.0, 86400.0, "a number of seconds from 0 to 86400")) return false;
        }
        else if (name == "--info")
        {
            if (! noValue()) return false;
            out.info = true;
        }
        else if (name == "--wire-log")
        {
            if (! takeValue (out.wireLog)) return false;
        }
        else if (name == "--trace")
        {
            if (! takeValue (out.trace)) return false;
        }
        else if (name == "--json")
        {
            if (! noValue()) return false;
            out.json = true;
        }
        else if (name == "-v" || name == "--verbose")
        {
            if (! noValue()) return false;
            out.verbose = true;
        }
        else if (name == "-q" || name == "--quiet")
        {
            if (! noValue()) return false;
            out.quiet = true;
        }
        else if (name == "--list")
        {
            if (! noValue()) return false;
            out.list = true;
        }
        else if (name == "--device")
        {
            if (! takeValue (out.device)) return false;
        }
        else if (name == "--allow-reinstall")
        {
            if (! noValue()) return false;
            out.allowReinstall = true;
        }
        else if (name == "--allow-older")
        {
            if (! noValue()) return false;
            out.allowOlder = true;
        }
        else if (name == "--history")
        {
            // The count is optional: taken from the next argument only when that is a number.
            out.history = true;
            juce::String value;
            // The next argument is looked at before i moves, so in "--history --json" the --json
            // is still parsed as an option.
            if (hasInlineValue)
                value = inlineValue;
            else if (i + 1 < args.size() && args[i + 1].isNotEmpty() && args[i + 1].containsOnly ("0123456789"))
                value = args[++i];
            // A bare --history skips this and leaves historyRuns as it was, while "--history="
            // enters with an empty value and is refused.
            if (hasInlineValue || value.isNotEmpty())
            {
                // The length limit comes before getIntValue so that a long run of digits cannot
                // overflow the int. Leading zeros count towards it: "0010" is 10, "00010" is
                // refused.
                if (value.isEmpty() || ! value.containsOnly ("0123456789") || value.length() > 4
                    || value.getIntValue() < 1 || value.getIntValue() > 1000)
                {
                    error = "--history needs a number of runs from 1 to 1000, not \"" + value + "\"";
                    return false;
                }
                out.historyRuns = value.getIntValue();
            }
        }
        else if (name == "--read-back")
        {
            if (! takeNumber (out.readBackSeconds, 0.0, 3600.0, "a number of seconds from 0 to 3600")) return false;
        }
        else if (name == "--timeout-scale")
        {
            // The lower limit is above zero, so a scaled time limit cannot become zero or
            // negative.
            if (! takeNumber (out.timeoutScale, 0.001, 1000.0, "a factor from 0.001 to 1000")) return false;
        }
        else
        {
            // An unknown option is reported without its value, any other argument in full.
            error = arg.startsWith ("-") ? "unknown option " + name : "unexpected argument \"" + arg + "\"";
            return false;
        }
    }
    // Checked after the loop, so the order of the options does not matter.
    if (out.verbose && out.quiet)
    {
        error = "--verbose and --quiet cannot be combined";
        return false;
    }
    if ((out.list ? 1 : 0) + (out.info ? 1 : 0) + (out.history ? 1 : 0) > 1)
    {
        // Names just one pair: with all three given, --history and --list. The juce::String is
        // needed because two plain literals cannot be joined with +.
        error = juce::String (out.history ? (out.list ? "--history and --list" : "--history and --info") : "--list and --info")
                + " cannot be combined";
        return false;
    }
    return true;
}

// The limits and defaults in this text are typed by hand, so a change in parse or in the field
// defaults has to be repeated here.
juce::String KvxUpdateOptions::usage()
{
    // The compiler joins the adjacent literals into one string, so each line needs its own \n.
    // Keep the text ASCII, which juce::String expects of a plain char literal.
    return
        "Usage: kvx-update [OPTIONS]\n"
        "Updates the firmware of a KVX-520 controller connected over USB, without a window.\n"
        "\n"
        "  -f, --file PATH        update file (default: KVX-520_UP.upd next to this program)\n"
        "      --emulate[=OPTS]   update the built-in controller emulator instead of a real\n"
        "                         controller; OPTS as OPT[,OPT...], e.g. latency=1,interim=2\n"
        "      --wait SECONDS     wait this long for the controller to be plugged in (default 0)\n"
        "      --info             show the controller's and the file's versions, do not update\n"
        "      --wire-log PATH    write every HID report sent and received to PATH\n"
        "      --trace PATH       write the update's trace to PATH (also KVX_UPDATER_TRACE=PATH)\n"
        "      --device PATH|LOCATION\n"
        "                         update only the controller with this hidraw path or USB\n"
        "                         location (as --list shows them); needed when several are\n"
        "                         attached\n"
        "      --allow-reinstall  write the file also to a controller already at its version\n"
        "      --allow-older      write the file also to a controller newer than it\n"
        "      --read-back SECONDS\n"
        "                         after the update, wait this long for the controller to\n"
        "                         restart and read its new version (default 20, 0: do not)\n"
        "      --list             list the attached controllers: device path, USB location,\n"
        "                         firmware version, access (ok, permission-denied, in-use)\n"
        "      --history [N]      show the last N update runs (default 10) that either updater\n"
        "                         recorded, oldest first; nothing is updated\n"
        "      --json             standard output carries only one JSON object on one line (the\n"
        "                         summary, the --list or the --history); every other line goes\n"
        "                         to stderr\n"
        "  -v, --verbose          write the update worker's trace to stderr as it happens\n"
        "  -q, --quiet            print nothing but errors (and the JSON object with --json)\n"
        "      --timeout-scale X  multiply every time limit by X (default 1)\n"
        "  -h, --help             show this help\n"
        "      --version          show the program's version\n"
        "\n"
        "During an update, Ctrl-C asks for confirmation; a second Ctrl-C abandons the update.\n"
        "Other signals that would end it wait for the update, which then gives the exit status.\n"
        "\n"
        "Every update run is recorded in $XDG_STATE_HOME/kvx-updater/history.jsonl (default\n"
        "~/.local/state/kvx-updater/), the last 100 runs; KVX_UPDATER_HISTORY=off turns it off.\n"
        "\n"
        "Exit status:\n"
        "    0  update complete, or the controller is already at the file's version\n"
        "       (up-to-date: nothing written), or --info done\n"
        "    1  update failed or abandoned, or could not start for want of resources, or the\n"
        "       controller came back at another version than the file's (with --history:\n"
        "       the history cannot be read)\n"
        "    2  update file not accepted\n"
        "    3  controller not connected (none, or none matching --device), in use by\n"
        "       another updater, or attached but this user may not open it\n"
        "    4  the controller is newer than the file: nothing written (--allow-older)\n"
        "    5  several controllers attached and no --device: nothing written\n"
        "   64  usage error\n"
        "  130  interrupted before the update started\n";
}
