/*
    Parser of the emulator's option string. Numbers are checked strictly (no sign, no trailing
    characters, sensible bounds) so that a typo is refused instead of silently read as 0.
*/
#include "EmulatorOptions.h"

#include "Utf8.h"

#include <cstring>

namespace
{
    // parseCount admits up to seven digits, which this limit needs, and any seven-digit number
    // fits an int, so the comparison with it cannot be upset by overflow.
    constexpr int maxCount = 1000000;
    constexpr double maxMilliseconds = 3600.0 * 1000.0;

    // Well-formed UTF-8 and no control codes.
    bool isPrintableUtf8 (const unsigned char* s, size_t n)
    {
        // The step is left out of the loop header because it depends on how many bytes the current
        // character takes.
        for (size_t i = 0; i < n;)
        {
            const int length = Utf8::charLength (s + i, n - i);
            // Length 0 stands for a malformed sequence. It has to be refused here, since adding 0
            // to i would keep the loop on the same byte for good.
            if (length == 0 || Utf8::isControl (s + i, length))
                return false;
            i += (size_t) length;
        }
        return true;
    }

    // Writes out only on success, so a refused text leaves the option at its earlier value.
    // Blanks, signs and decimal points fail the digit test; leading zeros pass, so "007" gives 7.
    bool parseCount (const juce::String& text, int minimum, int& out)
    {
        if (text.isEmpty() || text.length() > 7 || ! text.containsOnly ("0123456789"))
            return false;
        const int value = text.getIntValue();
        if (value < minimum || value > maxCount)
            return false;
        out = value;
        return true;
    }

    // Accepts digits with at most one point, and writes out only on success. A point may lead or
    // trail: ".5" gives 0.5 and "5." gives 5, while "1.2.3", "." and "0.1234" are refused.
    bool parseMilliseconds (const juce::String& text, double& out)
    {
        if (text.isEmpty() || text.length() > 16 || ! text.containsOnly ("0123456789."))
            return false;
        // Without a point both searches return -1 and so agree; with two points the first and last
        // positions differ.
        if (text.indexOfChar ('.') != text.lastIndexOfChar ('.') || text == ".")
            return false;
        // Microseconds are fine enough, and three decimals print back exactly.
        if (text.containsChar ('.') && text.fromFirstOccurrenceOf (".", false, false).length() > 3)
            return false;
        const double value = text.getDoubleValue();
        if (value < 0.0 || value > maxMilliseconds)
            return false;
        out = value;
        return true;
    }

    // Prints three decimals, then drops the ones that say nothing: 0.25 becomes "0.250" and then
    // "0.25", 1500 becomes "1500.000", "1500." and then "1500". Zeros are trimmed only behind a
    // point, since "100" would otherwise shrink to "1".
    juce::String formatMilliseconds (double value)
    {
        auto text = juce::String (value, 3);
        if (text.containsChar ('.'))
            text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
        return text;
    }

    // The digit limit is also the range check: four digits reach at most 0xFFFF, two at most 0xFF.
    // An optional 0x prefix does not count towards it, so "0x0215" and "215" both give 0x215.
    // Fewer digits than the limit are accepted.
    bool parseHex (const juce::String& text, int maxDigits, int& out)
    {
        auto digits = text;
        if (digits.startsWithIgnoreCase ("0x"))
            digits = digits.substring (2);
        if (digits.isEmpty() || digits.length() > maxDigits || ! digits.containsOnly ("0123456789abcdefABCDEF"))
            return false;
        out = digits.getHexValue32();
        return true;
    }

    // Compares with stepName, so that parsing and toString share one spelling. A new Step must be
    // added to this list as well as to stepName, or its name is refused. The match is
    // case-sensitive.
    bool parseStep (const juce::String& text, EmulatorOptions::Step& out)
    {
        using Step = EmulatorOptions::Step;
        for (auto step : { Step::mode, Step::start, Step::block, Step::data, Step::poll })
        {
            if (text == EmulatorOptions::stepName (step))
            {
                out = step;
                return true;
            }
        }
        return false;
    }

    // fault=STEP@N:ACTION
    bool parseFault (const juce::String& value, EmulatorOptions::Fault& fault, juce::String& why)
    {
        using Action = EmulatorOptions::Fault::Action;

        const int at = value.indexOfChar ('@');
        const int colon = value.indexOfChar (':');
        // One test covers a missing @, a missing colon (-1 is below any valid position) and a
        // colon that comes before the @.
        if (at < 0 || colon < at)
        {
            why = "expected STEP@N:ACTION";
            return false;
        }

        // For "data@3:code=FD" the @ is at 4 and the colon at 6, which gives "data", "3" and
        // "code=FD". The parts are not trimmed, so a blank around @ or the colon makes the step,
        // count or action fail.
        const auto stepText = value.substring (0, at);
        const auto countText = value.substring (at + 1, colon);
        const auto actionText = value.substring (colon + 1);

        if (! parseStep (stepText, fault.step))
        {
            why = "unknown step \"" + stepText + "\" (mode, start, block, data or poll)";
            return false;
        }
        if (! parseCount (countText, 1, fault.count))
        {
            why = "bad request count \"" + countText + "\" (a whole number from 1)";
            return false;
        }

        if (actionText == "silent")
            fault.action = Action::silent;
        else if (actionText == "unplug")
            fault.action = Action::unplug;
        else if (actionText == "replug")
            fault.action = Action::replug;
        else if (actionText == "stray")
            fault.action = Action::stray;
        else if (actionText.startsWith ("code="))
        {
            // The five characters of "code=" are skipped before the digits are read. An empty
            // remainder fails in parseHex, and a single digit is accepted, so "code=A" gives 0x0A.
            fault.action = Action::code;
            if (! parseHex (actionText.substring (5), 2, fault.code))
            {
                why = "bad answer code \"" + actionText.substring (5) + "\" (two hexadecimal digits)";
                return false;
            }
        }
        else
        {
            why = "unknown action \"" + actionText + "\" (silent, code=XX, unplug, replug or stray)";
            return false;
        }
        return true;
    }
    //==============================================================================
    // The options, in the order the error message lists them. apply() reads the value into
    // the options, or says what was expected.
    struct OptionRule
    {
        const char* name;
        bool takesValue;
        // When false, parse refuses a second use of the name. When true, the rule itself has to
        // deal with duplicates, as fault does.
        bool repeatable;
        // A plain function pointer, so the lambdas in the table cannot capture anything. A rule
        // may write to out and still return false; that does no harm because parse hands it a
        // working copy and drops that on failure.
        bool (*apply) (const juce::String& value, EmulatorOptions& out, juce::String& why);
    };

    // Passes ok through and fills why only on failure, which lets a rule parse, check and explain
    // in one return statement.
    bool expected (bool ok, const char* what, juce::String& why)
    {
        if (! ok)
            why = what;
        return ok;
    }

    const OptionRule optionRules[] = {
        { "mode", true, false, [] (const juce::String& v, EmulatorOptions& o, juce::String& why)
          {
              // Assigned before the value is checked: "mode=other" sets false here and is then
              // refused by the next statement.
              o.updateMode = v == "update";
              return expected (v == "normal" || v == "update", "expected normal or update", why);
          } },
        { "refuse", true, false, [] (const juce::String& v, EmulatorOptions& o, juce::String& why)
          { return expected (parseCount (v, 0, o.refuse), "expected a whole number of mode changes", why); } },
        { "latency", true, false, [] (const juce::String& v, EmulatorOptions& o, juce::String& why)
          { return expected (parseMilliseconds (v, o.latencyMs), "expected milliseconds with up to three decimals, e.g. 5 or 0.25", why); } },
        { "interim", true, false, [] (const juce::String& v, EmulatorOptions& o, juce::String& why)
          { return expected (parseCount (v, 0, o.interim), "expected a whole number of interim answers", why); } },
        { "busy", true, false, [] (const juce::String& v, EmulatorOptions& o, juce::String& why)
          { return expected (parseCount (v, 0, o.busy), "expected a whole number of polls", why); } },
        { "version", true, false, [] (const juce::String& v, EmulatorOptions& o, juce::String& why)
          { return expected (parseHex (v, 4, o.version), "expected up to four hexadecimal digits, e.g. 0215", why); } },
        { "absent", false, false, [] (const juce::String&, EmulatorOptions& o, juce::String&)
          {
              // The arrive rule leaves this flag alone; a given arrival time shows in arriveMs
              // being zero or more.
              o.absent = true;
              return true;
          } },
        { "arrive", true, false, [] (const juce::String& v, EmulatorOptions& o, juce::String& why)
          { return expected (parseMilliseconds (v, o.arriveMs), "expected milliseconds with up to three decimals", why); } },
        { "fault", true, true, [] (const juce::String& v, EmulatorOptions& o, juce::String& why)
          {
              EmulatorOptions::Fault fault;
              if (! parseFault (v, fault, why))
                  return false;
              // findFault returns the first match, so a second fault for the same step and count,
              // such as data@3:silent followed by data@3:unplug, would have no effect. It is
              // refused instead.
              if (! expected (o.findFault (fault.step, fault.count) == nullptr, "a fault for this request is already given", why))
                  return false;
              o.faults.push_back (fault);
              return true;
          } },
        { "dump", true, false, [] (const juce::String& v, EmulatorOptions& o, juce::String&)
          {
              o.dumpDirectory = v;
              return true;
          } },
        { "lead", false, false, [] (const juce::String&, EmulatorOptions& o, juce::String&)
          {
              o.lead = true;
              return true;
          } },
        { "restart", true, false, [] (const juce::String& v, EmulatorOptions& o, juce::String& why)
          {
              if (v == "off")
              {
                  // A negative time marks "no restart", and toString tests for it. It cannot clash
                  // with a typed value, because parseMilliseconds accepts no minus sign.
                  o.restartMs = -1.0;
                  return true;
              }
              return expected (parseMilliseconds (v, o.restartMs), "expected milliseconds with up to three decimals, or off", why);
          } },
        { "restart-version", true, false, [] (const juce::String& v, EmulatorOptions& o, juce::String& why)
          { return expected (parseHex (v, 4, o.restartVersion), "expected up to four hexadecimal digits, e.g. 0100", why); } },
        { "controllers", true, false, [] (const juce::String& v, EmulatorOptions& o, juce::String& why)
          {
              // The upper bound is compared after parseCount has stored the number, so 9 is
              // written and then refused. The 8 in the message is typed by hand and must change
              // along with maxControllers.
              return expected (parseCount (v, 1, o.controllers) && o.controllers <= EmulatorOptions::maxControllers,
                               "expected a whole number of controllers from 1 to 8", why);
          } },
    };

    // The name must match exactly, including case. The result points into the static table and
    // stays valid; null means an unknown name.
    const OptionRule* findOption (const juce::String& name)
    {
        for (const auto& rule : optionRules)
            if (name == rule.name)
                return &rule;
        return nullptr;
    }

    juce::String knownOptionNames()
    {
        juce::StringArray names;
        for (const auto& rule : optionRules)
            names.add (rule.name);
        return names.joinIntoString (", ");
    }
}

//==============================================================================
const char* EmulatorOptions::stepName (Step step)
{
    switch (step)
    {
        case Step::mode:  return "mode";
        case Step::start: return "start";
        case Step::block: return "block";
        case Step::data:  return "data";
        case Step::poll:  return "poll";
    }
    // Reached only by a value outside the enumeration, since each enumerator returns above.
    return "?";
}

// The pointer refers to an element of faults, so it must not be kept across a change to that
// vector. parse admits one fault per step and count, which makes the first match the only one for
// parsed options.
const EmulatorOptions::Fault* EmulatorOptions::findFault (Step step, int count) const
{
    for (const auto& fault : faults)
        if (fault.step == step && fault.count == count)
            return &fault;
    return nullptr;
}

// Works on a local copy that starts from the defaults and is assigned to out at the very end. A
// refusal at any point therefore leaves out exactly as the caller passed it, with error set;
// success clears error.
bool EmulatorOptions::parse (const juce::String& text, EmulatorOptions& out, juce::String& error)
{
    // A String made from bytes that are not strictly UTF-8 (an overlong NUL, for one) makes the
    // toolkit's string functions disagree about its length and run past its end, so such text
    // is refused before anything looks at it.
    const auto* raw = text.toRawUTF8();
    if (! isPrintableUtf8 (reinterpret_cast<const unsigned char*> (raw), std::strlen (raw)))
    {
        error = "emulator options: not printable UTF-8 text";
        return false;
    }

    EmulatorOptions result;
    juce::StringArray seen;

    auto items = juce::StringArray::fromTokens (text, ",", "");
    // A text of blanks splits into one blank item, which the loop would refuse as an empty option.
    // Clearing the list makes such a text mean the defaults, while an empty item between others,
    // as in "busy=1,,lead", is still refused.
    if (text.trim().isEmpty())
        items.clear();

    for (auto item : items)
    {
        item = item.trim();
        const auto name = item.upToFirstOccurrenceOf ("=", false, false).trim();
        // Kept apart from the value so that "absent=" is refused: its value is empty, yet an
        // equals sign was given.
        const bool hasValue = item.containsChar ('=');
        // Only the first equals sign divides name from value, so "fault=data@3:code=FD" keeps
        // "data@3:code=FD" whole. Without an equals sign this is empty and the name is the entire
        // item.
        const auto value = item.fromFirstOccurrenceOf ("=", false, false).trim();

        // Returns false as well as setting the message, so that each check can refuse and leave
        // parse in one statement.
        auto refuse = [&error, &item] (const juce::String& why)
        {
            error = "emulator option \"" + item + "\": " + why;
            return false;
        };

        if (item.isEmpty())
        {
            error = "emulator options \"" + text + "\": empty option";
            return false;
        }

        const auto* rule = findOption (name);
        if (rule == nullptr)
            return refuse ("unknown option (known: " + knownOptionNames() + ")");

        // Without this check a repeated option would silently override the earlier one.
        if (! rule->repeatable)
        {
            if (seen.contains (name))
                return refuse ("given more than once");
            seen.add (name);
        }

        if (! rule->takesValue && hasValue)
            return refuse ("takes no value");
        if (rule->takesValue && value.isEmpty())
            return refuse ("needs a value");

        juce::String why;
        // The value has passed the presence checks by now, so a rule sees an empty string only
        // when its option takes none.
        if (! rule->apply (value, result, why))
            return refuse (why);
    }

    out = result;
    error.clear();
    return true;
}

// Mode, busy and version are printed every time, the rest only when they differ from their
// defaults; untouched options give "mode=normal,busy=2,version=0100". A changed default in the
// struct must be matched in the tests here, or the omitted option would parse back to another
// value.
juce::String EmulatorOptions::toString() const
{
    juce::StringArray parts;
    parts.add (juce::String ("mode=") + (updateMode ? "update" : "normal"));
    if (refuse != 0)
        parts.add ("refuse=" + juce::String (refuse));
    if (latencyMs != 0.0)
        parts.add ("latency=" + formatMilliseconds (latencyMs));
    if (interim != 0)
        parts.add ("interim=" + juce::String (interim));
    parts.add ("busy=" + juce::String (busy));
    // Padding restores the four-digit form: 0x215 prints as "215" and becomes "0215".
    parts.add ("version=" + juce::String::toHexString (version).paddedLeft ('0', 4));
    if (absent)
        parts.add ("absent");
    // Zero is a real arrival time, so the test is for negative rather than for zero.
    if (arriveMs >= 0.0)
        parts.add ("arrive=" + formatMilliseconds (arriveMs));
    for (const auto& fault : faults)
    {
        juce::String action;
        switch (fault.action)
        {
            case Fault::Action::silent: action = "silent"; break;
            case Fault::Action::unplug: action = "unplug"; break;
            case Fault::Action::replug: action = "replug"; break;
            case Fault::Action::stray:  action = "stray"; break;
            // Two upper-case digits, so code 0x0A prints as "0A", which parseHex reads back.
            case Fault::Action::code:   action = "code=" + juce::String::toHexString (fault.code).paddedLeft ('0', 2).toUpperCase(); break;
        }
        parts.add ("fault=" + juce::String (stepName (fault.step)) + "@" + juce::String (fault.count) + ":" + action);
    }
    if (dumpDirectory.isNotEmpty())
        parts.add ("dump=" + dumpDirectory);
    if (lead)
        parts.add ("lead");
    if (controllers != 1)
        parts.add ("controllers=" + juce::String (controllers));
    // Three cases: negative prints as off, the default 1500 prints nothing, and any other time is
    // printed, including 0.
    if (restartMs < 0.0)
        parts.add ("restart=off");
    else if (restartMs != 1500.0)
        parts.add ("restart=" + formatMilliseconds (restartMs));
    // Release number 0 can be asked for, so only a negative value counts as not given.
    if (restartVersion >= 0)
        parts.add ("restart-version=" + juce::String::toHexString (restartVersion).paddedLeft ('0', 4));
    return parts.joinIntoString (",");
}
