// The emulator's option string: what each accepted form sets, and that every malformed one is
// refused with a message naming it.
#include "EmulatorOptions.h"

#include <gtest/gtest.h>

namespace
{
    // One row of the table of accepted texts. The check runs twice, on the options read from the
    // text and on those read back from toString, so it may look only at what the option string can
    // carry.
    struct AcceptCase
    {
        const char* text;
        std::function<bool (const EmulatorOptions&)> check;
        const char* what;
    };

    // One row of the table of refused texts. It names a piece of the message, not the whole of it,
    // so the wording around that piece can change without breaking the test.
    struct RefuseCase
    {
        const char* text;
        const char* named;   // the message must contain this
    };
}

TEST (EmulatorOptions, EmptyTextGivesTheDefaults)
{
    // The 9 is there to be overwritten. An accepted text has to reset the fields it does not
    // mention, so finding 0 afterwards proves that parse starts from the defaults and not from
    // what the caller's object held.
    EmulatorOptions out;
    out.refuse = 9;
    juce::String error;
    ASSERT_TRUE (EmulatorOptions::parse ("", out, error)) << error;
    EXPECT_FALSE (out.updateMode);
    EXPECT_EQ (out.refuse, 0);
    EXPECT_EQ (out.latencyMs, 0.0);
    EXPECT_EQ (out.interim, 0);
    EXPECT_EQ (out.busy, 2);
    EXPECT_EQ (out.version, 0x0100);
    EXPECT_FALSE (out.absent);
    // Only the sign is checked for this time and for restartVersion below: a negative number means
    // that none was given, so 0 stays free as a real value.
    EXPECT_LT (out.arriveMs, 0.0);
    EXPECT_TRUE (out.faults.empty());
    EXPECT_TRUE (out.dumpDirectory.isEmpty());
    EXPECT_EQ (out.controllers, 1);
    EXPECT_EQ (out.restartMs, 1500.0);
    EXPECT_LT (out.restartVersion, 0);
}

TEST (EmulatorOptions, AcceptedFormsSetTheirFields)
{
    using Step = EmulatorOptions::Step;
    using Action = EmulatorOptions::Fault::Action;

    // The fractions 0.25, 20000.75 and 250.5 are exact in binary, which is why the checks can
    // compare doubles with ==. A new row with a value such as 0.1 would depend on how the parser
    // rounds.
    const std::vector<AcceptCase> cases = {
        { "mode=update", [] (auto& o) { return o.updateMode; }, "update mode" },
        { "mode=normal", [] (auto& o) { return ! o.updateMode; }, "normal mode" },
        { "refuse=3", [] (auto& o) { return o.refuse == 3; }, "refuse" },
        { "latency=0.25", [] (auto& o) { return o.latencyMs == 0.25; }, "fractional latency" },
        { "latency=12", [] (auto& o) { return o.latencyMs == 12.0; }, "whole latency" },
        { "latency=0020000.75", [] (auto& o) { return o.latencyMs == 20000.75; }, "large latency with leading zeros" },
        { "interim=4", [] (auto& o) { return o.interim == 4; }, "interim" },
        { "busy=0", [] (auto& o) { return o.busy == 0; }, "busy 0" },
        { "version=012A", [] (auto& o) { return o.version == 0x012A; }, "hex version" },
        { "version=ff", [] (auto& o) { return o.version == 0xFF; }, "short lower-case version" },
        { "absent", [] (auto& o) { return o.absent; }, "absent" },
        { "arrive=1500", [] (auto& o) { return o.arriveMs == 1500.0; }, "arrive" },
        { "dump=/tmp/x", [] (auto& o) { return o.dumpDirectory == "/tmp/x"; }, "dump" },
        { "lead", [] (auto& o) { return o.lead; }, "clock lead" },
        { "controllers=3", [] (auto& o) { return o.controllers == 3; }, "three controllers" },
        { "restart=off", [] (auto& o) { return o.restartMs < 0.0; }, "no restart" },
        { "restart=250.5", [] (auto& o) { return o.restartMs == 250.5; }, "restart after 250.5 ms" },
        { "restart-version=0100", [] (auto& o) { return o.restartVersion == 0x0100 && o.restartMs == 1500.0; }, "restart version" },
        { " mode=update , busy=5 ", [] (auto& o) { return o.updateMode && o.busy == 5; }, "spaces around items" },
        { "fault=data@7:silent", [] (auto& o) {
              // A fault reads step@count:action, where count picks the request of that kind to be
              // faulted: here the seventh data request.
              return o.faults.size() == 1 && o.faults[0].step == Step::data && o.faults[0].count == 7
                  && o.faults[0].action == Action::silent; }, "silent fault" },
        { "fault=poll@1:code=fd", [] (auto& o) {
              // The item holds two equals signs. Only the first separates the option's name, the
              // second belongs to the action, and the code is hexadecimal in either case of
              // letters.
              return o.faults.size() == 1 && o.faults[0].action == Action::code && o.faults[0].code == 0xFD; }, "code fault" },
        { "fault=mode@2:unplug,fault=block@1:replug,fault=start@1:code=0x5A", [] (auto& o) {
              // Unlike other options, fault may be repeated, and the entries add up. findFault
              // matches step and count together, so mode@1 finds nothing although mode@2 is
              // present. The size is compared first, which keeps the lookups from running on a
              // shorter list.
              return o.faults.size() == 3 && o.findFault (Step::mode, 2)->action == Action::unplug
                  && o.findFault (Step::block, 1)->action == Action::replug
                  && o.findFault (Step::start, 1)->code == 0x5A && o.findFault (Step::mode, 1) == nullptr; }, "repeated faults" },
        { "fault=data@3:stray", [] (auto& o) {
              return o.faults.size() == 1 && o.faults[0].step == Step::data && o.faults[0].count == 3
                  && o.faults[0].action == Action::stray; }, "stray report fault" },
    };

    for (const auto& c : cases)
    {
        EmulatorOptions out;
        juce::String error;
        // An ASSERT, since the check below would otherwise judge options that a refused text never
        // filled in.
        ASSERT_TRUE (EmulatorOptions::parse (c.text, out, error)) << c.text << ": " << error;
        EXPECT_TRUE (c.check (out)) << c.what << " from \"" << c.text << "\"";

        // What toString writes must read back the same.
        EmulatorOptions again;
        // The round trip is judged by the same check and not by comparing texts, because toString
        // may spell a value differently from the row, for example without its leading zeros.
        ASSERT_TRUE (EmulatorOptions::parse (out.toString(), again, error)) << out.toString() << ": " << error;
        EXPECT_TRUE (c.check (again)) << c.what << " after the round trip through \"" << out.toString() << "\"";
    }
}

TEST (EmulatorOptions, TextThatIsNotPrintableUtf8IsRefused)
{
    // Raw bytes, since these sequences cannot be written as ordinary text. The last row is valid
    // UTF-8 but holds a control code, and it must be refused with the same message as the broken
    // encodings.
    const std::vector<std::vector<unsigned char>> cases = {
        { 'm', 'o', 0xFF, 'e', '=', 0x8B },             // not UTF-8 at all
        { 'd', 'u', 'm', 'p', '=', 0xC0, 0x80, 'x' },   // an overlong NUL
        { 'd', 'u', 'm', 'p', '=', 0xED, 0xA0, 0x80 },  // a lone surrogate
        { 'd', 'u', 'm', 'p', '=', 0xE2, 0x82 },        // cut short
        { 'b', 'u', 's', 'y', '=', '1', 0x07 },         // a control code
    };
    for (const auto& bytes : cases)
    {
        // The length is passed along because the vectors have no terminating zero.
        const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes.data()), (int) bytes.size());
        EmulatorOptions out;
        juce::String error;
        EXPECT_FALSE (EmulatorOptions::parse (text, out, error)) << bytes.size();
        EXPECT_TRUE (error.contains ("UTF-8")) << error;
    }

    // Text beyond ASCII is fine where a value may hold it.
    EmulatorOptions out;
    juce::String error;
    // The two escaped bytes are one character, a u with two dots. The second escape ends by itself
    // before the r, which is no hexadecimal digit; a letter from a to f there would be swallowed
    // by it.
    EXPECT_TRUE (EmulatorOptions::parse (juce::String::fromUTF8 ("dump=/tmp/f\xc3\xbcr"), out, error)) << error;
    EXPECT_EQ (out.dumpDirectory, juce::String::fromUTF8 ("/tmp/f\xc3\xbcr"));
}

TEST (EmulatorOptions, MalformedOptionsAreRefusedByName)
{
    // Several rows mark the edge of a form accepted above: 0.0001 has too many decimals where 0.25
    // is fine, 1FF does not fit the one byte of a code, and data@0 fails because requests are
    // counted from 1. Two faults may not share step and count, since one request can take only one
    // action.
    const std::vector<RefuseCase> cases = {
        { "speed=3", "speed" },
        { "mode=fast", "mode=fast" },
        { "mode", "mode" },
        { "refuse=-1", "refuse=-1" },
        { "refuse=2x", "refuse=2x" },
        { "refuse=", "refuse=" },
        { "latency=abc", "latency=abc" },
        { "latency=1.2.3", "latency=1.2.3" },
        { "latency=0.0001", "latency=0.0001" },
        { "interim=1.5", "interim=1.5" },
        { "busy=99999999", "busy=99999999" },
        { "version=12345", "version=12345" },
        { "version=G1", "version=G1" },
        { "absent=1", "absent=1" },
        { "arrive=soon", "arrive=soon" },
        { "fault=data", "fault=data" },
        { "fault=write@1:silent", "write" },
        { "fault=data@0:silent", "data@0" },
        { "fault=data@x:silent", "\"x\"" },
        { "fault=data@1:explode", "explode" },
        { "fault=data@1:code=1FF", "1FF" },
        { "fault=data@1:silent,fault=data@1:unplug", "already" },
        { "busy=1,busy=2", "more than once" },
        { "controllers=0", "controllers=0" },
        { "controllers=9", "controllers=9" },
        { "restart=soon", "restart=soon" },
        { "restart-version=12345", "restart-version=12345" },
        { "mode=update,,busy=1", "empty" },
        { "dump=", "dump" },
    };

    for (const auto& c : cases)
    {
        EmulatorOptions out;
        // A value that none of the rows sets. Some rows, such as "busy=1,busy=2", start with a
        // good item, so the 42 survives only if parse hands over its result after the whole text
        // has been accepted.
        out.refuse = 42;
        juce::String error;
        EXPECT_FALSE (EmulatorOptions::parse (c.text, out, error)) << c.text;
        EXPECT_TRUE (error.contains (c.named)) << c.text << " gave \"" << error << "\"";
        EXPECT_EQ (out.refuse, 42) << c.text << ": a refused string must leave the options alone";
    }
}
