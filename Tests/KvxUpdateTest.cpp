// kvx-update: its command line, and the program itself run against the emulator: exit statuses,
// the JSON summary, the images arriving byte for byte, the wire log and trace of a failed
// update, and Ctrl-C.
#include "KvxUpdateOptions.h"
#include "ProgramRun.h"
#include "ScopedEnvironment.h"
#include "TemporaryFolder.h"
#include "UpdManager.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <csignal>
#include <functional>
#include <unistd.h>

//==============================================================================
TEST (KvxUpdateOptions, AcceptsEveryOptionInBothSpellings)
{
    struct Case { juce::StringArray args; std::function<bool (const KvxUpdateOptions&)> check; const char* what; };
    const std::vector<Case> cases = {
        { {}, [] (const auto& o) { return o.file.isEmpty() && ! o.emulate && o.waitSeconds == 0.0 && o.timeoutScale == 1.0 && ! o.json; }, "defaults" },
        { { "--file", "a.upd" }, [] (const auto& o) { return o.file == "a.upd"; }, "--file PATH" },
        { { "--file=b.upd" }, [] (const auto& o) { return o.file == "b.upd"; }, "--file=PATH" },
        { { "--emulate" }, [] (const auto& o) { return o.emulate && o.emulatorOptions.isEmpty(); }, "bare --emulate" },
        { { "--emulate=latency=1,fault=data@3:code=FA" }, [] (const auto& o) { return o.emulate && o.emulatorOptions == "latency=1,fault=data@3:code=FA"; }, "--emulate=OPTIONS keeps its '='" },
        { { "--wait", "2.5" }, [] (const auto& o) { return o.waitSeconds == 2.5; }, "--wait" },
        { { "--timeout-scale=0.1" }, [] (const auto& o) { return o.timeoutScale == 0.1; }, "--timeout-scale" },
        { { "--info", "--json", "--wire-log", "w.log", "--trace=t.log" },
          [] (const auto& o) { return o.info && o.json && o.wireLog == "w.log" && o.trace == "t.log"; }, "flags and paths" },
        { { "-h" }, [] (const auto& o) { return o.help; }, "-h" },
    };
    for (const auto& c : cases)
    {
        KvxUpdateOptions options;
        juce::String error;
        ASSERT_TRUE (KvxUpdateOptions::parse (c.args, options, error)) << c.what << ": " << error;
        EXPECT_TRUE (c.check (options)) << c.what;
    }
}

TEST (KvxUpdateOptions, RefusesWithAMessageNamingTheArgument)
{
    struct Case { juce::StringArray args; const char* mentions; };
    const std::vector<Case> cases = {
        { { "--frobnicate" }, "--frobnicate" },
        { { "stray" }, "stray" },
        { { "--file" }, "--file" },
        { { "--file=" }, "--file" },
        { { "--wait", "soon" }, "soon" },
        { { "--wait", "-1" }, "--wait" },
        { { "--wait", "1e9" }, "--wait" },
        { { "--timeout-scale", "0" }, "--timeout-scale" },
        { { "--timeout-scale", "nan" }, "--timeout-scale" },
        { { "--json=yes" }, "--json" },
        { { "--wire-log" }, "--wire-log" },
    };
    for (const auto& c : cases)
    {
        KvxUpdateOptions options;
        juce::String error;
        EXPECT_FALSE (KvxUpdateOptions::parse (c.args, options, error)) << c.args.joinIntoString (" ");
        EXPECT_TRUE (error.contains (c.mentions)) << c.args.joinIntoString (" ") << " -> " << error;
    }
}

//==============================================================================
namespace
{
    using testkit::ProgramRun;
    using testkit::RunningProgram;

    ProgramRun runProgram (const juce::StringArray& args, const std::function<void (RunningProgram&)>& duringRun = {})
    {
        return testkit::runProgram (KVX_UPDATE_PROGRAM, args, duringRun);
    }

    juce::var parseJson (const juce::String& line)
    {
        juce::var result;
        EXPECT_TRUE (juce::JSON::parse (line, result).wasOk()) << line;
        return result;
    }
}

TEST (KvxUpdateProgram, ExitStatusJsonAndOneClearLinePerOutcome)
{
    struct Case
    {
        juce::StringArray args;
        int exitCode;
        const char* result;          // JSON result, or nullptr for no JSON (usage errors)
        const char* errMentions;     // text the one failure line holds ("" for none)
        bool hasCurrentVersion;
    };
    const std::vector<Case> cases = {
        { { "--emulate", "--info", "--json" }, 0, "info", "", true },
        { { "--emulate=absent", "--json" }, 3, "not-connected", "controller not connected", false },
        { { "--emulate=absent,arrive=300", "--wait", "5", "--info", "--json" }, 0, "info", "", true },
        { { "--emulate", "--file", "/nonexistent-dir/x.upd", "--json" }, 2, "file-rejected", "update file not accepted: /nonexistent-dir/x.upd", false },
        { { "--emulate=fault=start@1:silent", "--timeout-scale", "0.02", "--json" }, 1, "failed",
          "update failed: no answer from the controller to the start command within 0.200 s", true },
        { { "--emulate=fault=block@2:unplug", "--timeout-scale", "0.05", "--json" }, 1, "failed",
          "update failed: the controller was removed during the announcement of image DSP", true },
        { { "--emulate=fault=data@5:code=FA,busy=0", "--json" }, 1, "failed",
          "update failed: unexpected answer 0xFA (RCV_NG) from the controller to the data of image USB (chunk 5 of 646)", true },
        { { "--emulate=frob" }, 64, nullptr, "frob", false },
        { { "--bogus" }, 64, nullptr, "--bogus", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" ").toStdString());
        const auto run = runProgram (c.args);
        EXPECT_EQ (run.exitCode, c.exitCode) << run.err;
        if (*c.errMentions != 0)
        {
            EXPECT_TRUE (run.err.contains (c.errMentions)) << run.err;
        }
        if (c.exitCode == 0)
        {
            EXPECT_TRUE (run.err.isEmpty()) << run.err;
        }

        if (c.result == nullptr)
            continue;
        const auto json = parseJson (run.lastOutLine());
        EXPECT_EQ (json["result"].toString(), c.result);
        EXPECT_TRUE ((double) json["elapsedMs"] > 0.0);
        if (c.hasCurrentVersion)
            EXPECT_EQ ((int) json["currentVersion"], 100);
        else
            EXPECT_TRUE (json["currentVersion"].isVoid()) << run.lastOutLine();
        if (c.exitCode != 2)
            EXPECT_EQ ((int) json["updateVersion"], 215);
        else
            EXPECT_TRUE (json["updateVersion"].isVoid());
    }
}

TEST (KvxUpdateProgram, UpdatesTheSampleFileByteForByteWithWireLogAndTrace)
{
    testkit::TemporaryFolder tmp ("kvx-update-test");
    ASSERT_TRUE (tmp.isValid());
    const auto dump = tmp.getChildFile ("dump");
    dump.createDirectory();
    const auto wire = tmp.getChildFile ("wire.log"), trace = tmp.getChildFile ("trace.log");

    const auto run = runProgram ({ "--emulate=dump=" + dump.getFullPathName(), "--json",
                                   "--wire-log", wire.getFullPathName(), "--trace", trace.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ (parseJson (run.lastOutLine())["result"].toString(), "complete");
    EXPECT_TRUE (run.out.contains ("Update version: 2.15"));
    EXPECT_TRUE (run.out.contains ("current version 1.00"));

    // Every flagged image of the sample file arrived, byte for byte; the skipped one did not.
    UpdManager sample;
    ASSERT_NE (sample.parseUpdFileAt (juce::File (KVX_SAMPLE_FILE), (const unsigned char*) "KVX-520 "), 0);
    int flaggedNonEmpty = 0;
    for (int i = 0; i < 7; ++i)
    {
        const auto* image = sample.getFirmwareInfo (i);
        const auto received = dump.getChildFile ("cpu" + juce::String (image->cpuId) + ".bin");
        if (! image->isUpdate)
        {
            EXPECT_FALSE (received.existsAsFile()) << "skipped image " << i + 1 << " was written";
            continue;
        }
        if (image->size == 0)
            continue;
        ++flaggedNonEmpty;
        juce::MemoryBlock bytes;
        ASSERT_TRUE (received.loadFileAsData (bytes)) << received.getFullPathName();
        EXPECT_TRUE (bytes == juce::MemoryBlock (image->data, (size_t) image->size)) << "image " << i + 1 << " differs";
    }
    EXPECT_GE (flaggedNonEmpty, 4);

    // Wire log: one line per report, OUT with all 64 bytes, in order, stamps never backwards.
    juce::StringArray lines;
    lines.addLines (wire.loadFileAsString());
    lines.removeEmptyStrings();
    ASSERT_GT (lines.size(), 100);
    double previous = -1.0;
    int outs = 0, starts = 0;
    for (const auto& line : lines)
    {
        const auto parts = juce::StringArray::fromTokens (line, " ", "");
        ASSERT_EQ (parts.size(), 3) << line;
        ASSERT_TRUE (parts[0].matchesWildcard ("*.???", false)) << line;
        ASSERT_GE (parts[0].getDoubleValue(), previous) << line;
        previous = parts[0].getDoubleValue();
        ASSERT_TRUE (parts[2].containsOnly ("0123456789abcdef")) << line;
        if (parts[1] == "OUT")
        {
            ++outs;
            ASSERT_EQ (parts[2].length(), 128) << line;
            starts += parts[2].startsWith ("f0") ? 1 : 0;
        }
        else
        {
            ASSERT_EQ (parts[1], "IN") << line;
        }
    }
    EXPECT_EQ (starts, 1);
    EXPECT_TRUE (lines.joinIntoString ("\n").contains (" IN f601")) << "the mode change's answer is missing";

    // Trace: the texts with their line numbers filled in.
    const auto traceText = trace.loadFileAsString();
    EXPECT_TRUE (traceText.contains ("send HID_UPDATE_COM_START. @")) << traceText.substring (0, 400);
    EXPECT_FALSE (traceText.contains ("@%d"));
    EXPECT_TRUE (traceText.contains ("Skip to update UPD.\n"));
    EXPECT_TRUE (traceText.contains ("HID_UPDATE_ANS_COMPLETE(0xfc, 100). @"));
}

TEST (KvxUpdateProgram, FailedUpdateIsDiagnosableFromItsFiles)
{
    testkit::TemporaryFolder tmp ("kvx-update-test");
    ASSERT_TRUE (tmp.isValid());
    const auto wire = tmp.getChildFile ("wire.log"), trace = tmp.getChildFile ("trace.log");
    const auto run = runProgram ({ "--emulate=mode=update,fault=data@3:code=FD,busy=0", "--timeout-scale", "0.02",
                                   "--wire-log", wire.getFullPathName(), "--trace", trace.getFullPathName() });
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_TRUE (run.err.contains ("details in the trace")) << run.err;

    // The third data command is answered 0xFD, and a poll follows it.
    juce::StringArray lines;
    lines.addLines (wire.loadFileAsString());
    lines.removeEmptyStrings();
    int dataSeen = 0, failAt = -1;
    for (int i = 0; i < lines.size(); ++i)
    {
        if (lines[i].contains (" OUT f3"))
            ++dataSeen;
        if (dataSeen == 3 && lines[i].contains (" IN fd"))
        {
            failAt = i;
            break;
        }
    }
    ASSERT_GE (failAt, 0) << run.err << lines.joinIntoString ("\n").substring (0, 2000);
    EXPECT_TRUE (lines[failAt + 1].contains (" OUT f2")) << "no completion poll after the failure";

    const auto traceText = trace.loadFileAsString();
    EXPECT_TRUE (traceText.contains ("ERROR: unexpected response(FAIL). @")) << traceText;
    EXPECT_TRUE (traceText.contains ("KVX-520 has been already Update mode.")) << traceText;
}

TEST (KvxUpdateProgram, TraceFileFromTheEnvironmentForAnyFrontEnd)
{
    testkit::TemporaryFolder tmp ("kvx-update-test");
    ASSERT_TRUE (tmp.isValid());
    const auto trace = tmp.getChildFile ("env-trace.log");
    ProgramRun run;
    {
        const testkit::ScopedEnvironment traceTo ("KVX_UPDATER_TRACE", trace.getFullPathName().toStdString());
        run = runProgram ({ "--emulate=refuse=50", "--timeout-scale", "0.05" });
    }

    EXPECT_EQ (run.exitCode, 1);
    EXPECT_TRUE (run.err.contains ("did not change into update mode in 50 attempts")) << run.err;
    const auto text = trace.loadFileAsString();
    EXPECT_TRUE (text.contains ("ERROR: retry error")) << text;
    int sent = 0;
    for (const auto& line : juce::StringArray::fromLines (text))
        sent += line.contains ("send HID_UPDATE_COM_MODE_CHANGE to request for update. @") ? 1 : 0;
    EXPECT_EQ (sent, 50);
}

TEST (KvxUpdateProgram, CtrlCAsksFirstAndASecondOneAbandonsTheUpdate)
{
    // Slow answers keep the update running for seconds (the sample file takes over 5 s at 2 ms
    // an answer); one further wait is 0.5 s scaled. Each Ctrl-C comes once the program has said
    // that it got to the point where it counts.
    const auto run = runProgram ({ "--emulate=latency=2", "--timeout-scale", "0.05" }, [] (RunningProgram& program)
    {
        // A program that never gets there is not left to run on.
        const bool asked = program.waitForOutput ("progress ")   // the update is under way
                           && program.sendSignal (SIGINT)
                           && program.waitForError ("Press Ctrl-C again");
        program.sendSignal (asked ? SIGINT : SIGKILL);
    });
    EXPECT_EQ (run.exitCode, 1) << run.err;
    EXPECT_TRUE (run.err.contains ("update abandoned: the update was abandoned during")) << run.err;
    // Abandoned, not run to its end: a second Ctrl-C that is ignored lets the update complete.
    EXPECT_FALSE (run.out.contains ("Update complete")) << run.out;
    EXPECT_FALSE (run.out.contains ("progress 100%")) << run.out;
}

TEST (KvxUpdateProgram, CtrlCWhileWaitingForTheControllerQuitsAtOnce)
{
    // A wait far longer than any test: ending with 130 rather than 3 (not connected) shows that
    // Ctrl-C ended it, not the wait running out.
    const auto run = runProgram ({ "--emulate=absent", "--wait", "250" }, [] (RunningProgram& program)
    {
        const bool waiting = program.waitForOutput ("Waiting up to 250 s for the controller...");
        program.sendSignal (waiting ? SIGINT : SIGKILL);
    });
    EXPECT_EQ (run.exitCode, 130) << run.err;
    EXPECT_TRUE (run.err.contains ("nothing was written")) << run.err;
    EXPECT_FALSE (run.err.contains ("controller not connected")) << run.err;
}
