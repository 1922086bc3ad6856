// kvx-update: its command line, and the program itself run against the emulator: exit statuses,
// the JSON summary, the images arriving byte for byte, the wire log and trace of a failed
// update, and Ctrl-C.
#include "KvxUpdateOptions.h"
#include "NoAccessAdvice.h"
#include "ProgramRun.h"
#include "ProgressLine.h"
#include "ScopedEnvironment.h"
#include "TemporaryFolder.h"
#include "UpdFileBuilder.h"
#include "UpdFileReport.h"
#include "UpdManager.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <juce_cryptography/juce_cryptography.h>

#include <csignal>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <functional>
#include <thread>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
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
        { { "-v", "--list" }, [] (const auto& o) { return o.verbose && o.list && ! o.quiet; }, "-v --list" },
        { { "--verbose" }, [] (const auto& o) { return o.verbose; }, "--verbose" },
        { { "-q", "--json" }, [] (const auto& o) { return o.quiet && o.json && ! o.verbose; }, "-q" },
        { { "--history" }, [] (const auto& o) { return o.history && o.historyRuns == 10; }, "--history" },
        { { "--history", "3", "--json" }, [] (const auto& o) { return o.history && o.historyRuns == 3 && o.json; }, "--history N" },
        { { "--history=25" }, [] (const auto& o) { return o.history && o.historyRuns == 25; }, "--history=N" },
        { { "--history", "--json" }, [] (const auto& o) { return o.history && o.historyRuns == 10 && o.json; }, "--history then an option" },
        { { "--quiet" }, [] (const auto& o) { return o.quiet; }, "--quiet" },
        { { "--device", "1-2" }, [] (const auto& o) { return o.device == "1-2" && ! o.allowReinstall && ! o.allowOlder; }, "--device LOCATION" },
        { { "--device=/dev/hidraw3" }, [] (const auto& o) { return o.device == "/dev/hidraw3"; }, "--device=PATH" },
        { { "--allow-reinstall", "--allow-older" }, [] (const auto& o) { return o.allowReinstall && o.allowOlder; }, "--allow-*" },
        { {}, [] (const auto& o) { return o.readBackSeconds == 20.0; }, "read back for 20 s by default" },
        { { "--read-back", "0" }, [] (const auto& o) { return o.readBackSeconds == 0.0; }, "--read-back 0" },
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
        { { "-v", "-q" }, "cannot be combined" },
        { { "--list", "--info" }, "cannot be combined" },
        { { "--quiet=1" }, "--quiet" },
        { { "--list=all" }, "--list" },
        { { "--history=0" }, "--history" },
        { { "--history=ten" }, "--history" },
        { { "--history", "--list" }, "cannot be combined" },
        { { "--info", "--history" }, "cannot be combined" },
        { { "--device" }, "--device" },
        { { "--device=" }, "--device" },
        { { "--allow-older=yes" }, "--allow-older" },
        { { "--allow-reinstall=1" }, "--allow-reinstall" },
        { { "--read-back", "-1" }, "--read-back" },
        { { "--read-back=soon" }, "soon" },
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

    /** Every flagged image of the sample file arrived whole in dump; the skipped ones did not.
        Counts the flagged images that hold bytes into flaggedNonEmpty. */
    void expectSampleImagesIn (const juce::File& dump, int* flaggedNonEmpty = nullptr)
    {
        UpdManager sample;
        ASSERT_NE (sample.parseUpdFileAt (juce::File (KVX_SAMPLE_FILE), (const unsigned char*) "KVX-520 "), 0);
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
            if (flaggedNonEmpty != nullptr)
                ++*flaggedNonEmpty;
            juce::MemoryBlock bytes;
            ASSERT_TRUE (received.loadFileAsData (bytes)) << received.getFullPathName();
            EXPECT_TRUE (bytes == juce::MemoryBlock (image->data, (size_t) image->size)) << "image " << i + 1 << " differs";
        }
    }
}

TEST (KvxUpdateProgram, ExitStatusJsonAndOneClearLinePerOutcome)
{
    enum class Controller { none, read };
    struct Case
    {
        juce::StringArray args;
        int exitCode;
        const char* result;          // JSON result, or nullptr for no JSON (usage errors)
        const char* errMentions;     // text the one failure line holds ("" for none)
        Controller controller;       // read: its version, and which controller the run used
        const char* reasonCode;      // the JSON reason's code, nullptr for a null reason
    };
    const std::vector<Case> cases = {
        { { "--emulate", "--info", "--json" }, 0, "info", "", Controller::read, nullptr },
        { { "--emulate=absent", "--json" }, 3, "not-connected", "controller not connected", Controller::none, "not-connected" },
        { { "--emulate=absent,arrive=300", "--wait", "5", "--info", "--json" }, 0, "info", "", Controller::read, nullptr },
        { { "--emulate", "--file", "/nonexistent-dir/x.upd", "--json" }, 2, "file-rejected", "update file not accepted: /nonexistent-dir/x.upd", Controller::none, "cannot-open" },
        { { "--emulate=fault=start@1:silent", "--timeout-scale", "0.02", "--json" }, 1, "failed",
          "update failed: no answer from the controller to the start command within 0.200 s", Controller::read, "no-answer" },
        { { "--emulate=fault=block@2:unplug", "--timeout-scale", "0.05", "--json" }, 1, "failed",
          "update failed: the controller was removed during the announcement of image DSP", Controller::read, "controller-removed" },
        { { "--emulate=fault=data@5:code=FA,busy=0", "--json" }, 1, "failed",
          "update failed: unexpected answer 0xFA (RCV_NG) from the controller to the data of image USB (chunk 5 of 646)", Controller::read, "unexpected-answer" },
        { { "--emulate=frob" }, 64, nullptr, "frob", Controller::none, nullptr },
        { { "--bogus" }, 64, nullptr, "--bogus", Controller::none, nullptr },
        // A script that asked for JSON gets one object in every outcome, a usage error too.
        { { "--emulate=frob", "--json" }, 64, "usage-error", "frob", Controller::none, "usage" },
        { { "--json", "--bogus" }, 64, "usage-error", "--bogus", Controller::none, "usage" },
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
            EXPECT_FALSE (run.err.contains ("kvx-update: ")) << run.err;
        }

        if (c.result == nullptr)
            continue;
        // Standard output is the JSON object alone, on one line; the human lines went to stderr.
        EXPECT_EQ (run.out, run.lastOutLine() + "\n") << run.out;
        EXPECT_FALSE (run.out.contains ("Update file:")) << run.out;
        if (c.exitCode != 64)
        {
            EXPECT_TRUE (run.err.contains ("Update file:")) << run.err;
        }
        const auto json = parseJson (run.out);
        EXPECT_EQ (json["result"].toString(), c.result);
        EXPECT_TRUE ((double) json["elapsedMs"] > 0.0);
        if (c.controller == Controller::read)
        {
            EXPECT_EQ ((int) json["currentVersion"], 100);
            EXPECT_EQ (json["device"]["location"].toString(), "1-1") << run.out;
            EXPECT_TRUE (json["device"]["path"].toString().isNotEmpty()) << run.out;
        }
        else
        {
            EXPECT_TRUE (json["currentVersion"].isVoid()) << run.lastOutLine();
            EXPECT_TRUE (json["device"].isVoid()) << run.out;
        }
        if (c.exitCode != 2 && c.exitCode != 64)
            EXPECT_EQ ((int) json["updateVersion"], 215);
        else
            EXPECT_TRUE (json["updateVersion"].isVoid());

        // The reason is the failure line's own words, with a code a script can key on.
        if (c.reasonCode == nullptr)
        {
            EXPECT_TRUE (json["reason"].isVoid()) << run.out;
        }
        else
        {
            EXPECT_EQ (json["reason"]["code"].toString(), c.reasonCode) << run.out;
            EXPECT_TRUE (run.err.contains (json["reason"]["text"].toString())) << run.out << "\n" << run.err;
            EXPECT_TRUE (json["reason"]["text"].toString().isNotEmpty()) << run.out;
        }
        EXPECT_TRUE (json.hasProperty ("versionAfter")) << run.out;
        EXPECT_EQ (json["programVersion"].toString(), juce::String (KVX_PROGRAM_VERSION));
    }
}

// A file kvx-upd rejects is rejected by kvx-update with the very same reason, word for word.
TEST (KvxUpdateProgram, RejectsAFileWithTheReasonTheReportGives)
{
    testkit::TemporaryFolder tmp ("kvx-update-test");
    ASSERT_TRUE (tmp.isValid());

    struct Case
    {
        const char* name;
        std::function<void (UpdFileBuilder&)> change;
        const char* reason;   // the reason the line must carry
    };
    const std::vector<Case> cases = {
        { "system version 000", [] (UpdFileBuilder& b) { b.setSystemVersion (0); }, "system version 000 is not positive" },
        { "negative system version", [] (UpdFileBuilder& b) { b.setSystemVersionBytes ("0/0"); }, "system version -10 is not positive" },
        { "every image empty", [] (UpdFileBuilder& b) { b = UpdFileBuilder(); b.setSystemVersion (300); }, "every image is empty" },
        // The transfer announces sizes in 24 bits: the controller would be told a wrapped size.
        { "an image of 16 MiB", [] (UpdFileBuilder& b) { b.image (3).data.setSize (0x1000000, true); },
          "image 3 (UPD) is 16777216 bytes, and the transfer announces sizes in 24 bits" },
        { "images adding up to 16 MiB", [] (UpdFileBuilder& b) { b.image (0).data.setSize (0xFFFFFF - 500, true); },
          "the images add up to 16777315 bytes" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        UpdFileBuilder builder;
        builder.setSystemVersion (215);
        for (int i = 0; i < UpdFileBuilder::numberOfImages; ++i)
            builder.image (i).data.setSize (100, true);
        c.change (builder);
        const auto file = tmp.getChildFile ("rejected.upd");
        const auto bytes = builder.build();
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

        const auto report = UpdFileReport::fromFile (file);
        ASSERT_FALSE (report.isAccepted());
        EXPECT_TRUE (report.getReason().contains (c.reason)) << report.getReason();

        const auto wire = tmp.getChildFile ("wire.log");
        const auto run = runProgram ({ "--emulate", "--file", file.getFullPathName(), "--wire-log", wire.getFullPathName() });
        EXPECT_EQ (run.exitCode, 2) << run.err;
        EXPECT_TRUE (run.err.contains ("update file not accepted: " + file.getFullPathName() + ": " + report.getReason()))
            << run.err;
        EXPECT_TRUE (wire.existsAsFile());
        EXPECT_EQ (wire.getSize(), 0) << "nothing was sent: " << wire.loadFileAsString().substring (0, 300);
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
    EXPECT_TRUE (run.err.contains ("Update version: 2.15")) << run.err;
    EXPECT_TRUE (run.err.contains ("current version 1.00")) << run.err;

    // Every flagged image of the sample file arrived, byte for byte; the skipped one did not.
    int flaggedNonEmpty = 0;
    expectSampleImagesIn (dump, &flaggedNonEmpty);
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

//==============================================================================
// The progress line on a terminal: never wider than the terminal less one column, the bar
// filled in proportion, a failure never at 100 %, the wait told in words where there is room.
TEST (ProgressLine, FitsEveryWidthAndSaysWhatHappens)
{
    struct Case { ProgressLine::State state; int percent; const char* mustSay; };
    const std::vector<Case> cases = {
        { ProgressLine::State::running, 0, "00:07" },
        { ProgressLine::State::running, 42, "00:07" },
        { ProgressLine::State::complete, 100, "complete" },
        { ProgressLine::State::failed, 37, "failed" },
        { ProgressLine::State::failed, 100, "failed" },
        { ProgressLine::State::waiting, 63, "12 s of 180 s" },
    };
    for (const auto& c : cases)
    {
        ProgressLine line;
        line.state = c.state;
        line.percent = c.percent;
        line.elapsedSeconds = 7.9;
        line.waitedSeconds = 12;
        line.limitSeconds = 180;
        for (int columns = 1; columns <= 240; ++columns)
        {
            SCOPED_TRACE ("percent " + std::to_string (c.percent) + ", " + std::to_string (columns) + " columns");
            const auto text = line.render (columns);
            ASSERT_LE (text.length(), columns - 1) << text;
            ASSERT_TRUE (text.toStdString().find_first_not_of (" -#[]%:/0123456789abcdefghijklmnopqrstuvwxyz") == std::string::npos) << text;
            if (c.state == ProgressLine::State::failed)
            {
                ASSERT_FALSE (text.contains ("100%")) << text;
            }
            if (columns < 40)
                continue;
            ASSERT_TRUE (text.contains (c.mustSay)) << text;
            // The bar: as many '#' as the percentage shown gives of its width.
            ASSERT_TRUE (text.startsWith ("[")) << text;
            const auto bar = text.fromFirstOccurrenceOf ("[", false, false).upToFirstOccurrenceOf ("]", false, false);
            const int shown = c.state == ProgressLine::State::failed ? juce::jmin (c.percent, 99) : c.percent;
            ASSERT_EQ (bar.length() - bar.removeCharacters ("#").length(), shown * bar.length() / 100) << text;
            ASSERT_TRUE (text.contains (juce::String (shown) + "%")) << text;
        }
    }

    // Where there is room the wait says what it waits for, in the words of the line people read.
    ProgressLine waiting;
    waiting.state = ProgressLine::State::waiting;
    waiting.waitedSeconds = 12;
    waiting.limitSeconds = 180;
    EXPECT_TRUE (waiting.render (80).contains ("waiting for the controller: 12 s of 180 s")) << waiting.render (80);
}

//==============================================================================
TEST (KvxUpdateProgram, QuietSaysOnlyErrorsAndVerboseShowsTheTraceAsItHappens)
{
    // Standard output holds the JSON object alone, or whatever the options make of it; standard
    // error nothing at all, or lines that mention a text.
    enum class Out { asUsual, jsonOnly };
    enum class Err { empty, mentions };
    struct Case { juce::StringArray args; int exitCode; Out out; Err err; const char* errMentions; };
    const std::vector<Case> cases = {
        { { "--emulate", "-q" }, 0, Out::asUsual, Err::empty, "" },
        { { "--emulate", "--quiet", "--json" }, 0, Out::jsonOnly, Err::empty, "" },
        { { "--emulate=absent", "-q" }, 3, Out::asUsual, Err::mentions, "kvx-update: controller not connected" },
        { { "--emulate=fault=start@1:silent", "--timeout-scale", "0.02", "-q", "--json" }, 1, Out::jsonOnly, Err::mentions,
          "update failed" },
        { { "--emulate", "-v", "--json" }, 0, Out::jsonOnly, Err::mentions, "send HID_UPDATE_COM_PROGRESS_CHK" },
        { { "--emulate", "--verbose" }, 0, Out::asUsual, Err::mentions, "HID_UPDATE_ANS_COMPLETE" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" ").toStdString());
        const auto run = runProgram (c.args);
        EXPECT_EQ (run.exitCode, c.exitCode) << run.err;
        if (c.out == Out::jsonOnly)
        {
            EXPECT_EQ (run.out, run.lastOutLine() + "\n") << run.out;
            EXPECT_TRUE (parseJson (run.out).isObject()) << run.out;
        }
        else if (c.args.contains ("-q"))
        {
            EXPECT_TRUE (run.out.isEmpty()) << run.out;
        }
        if (c.err == Err::empty)
        {
            EXPECT_TRUE (run.err.isEmpty()) << run.err;
        }
        EXPECT_TRUE (run.err.contains (c.errMentions)) << run.err;
        if (! c.args.contains ("-q") && ! c.args.contains ("--quiet"))
            continue;
        for (const auto& line : juce::StringArray::fromLines (run.err.trimEnd()))
        {
            if (line.isNotEmpty())
            {
                EXPECT_TRUE (line.startsWith ("kvx-update: ")) << "not an error line: " << line;
            }
        }
    }
}

TEST (KvxUpdateProgram, ListsTheControllersItWouldConsider)
{
    {
        const auto run = runProgram ({ "--emulate=version=0215", "--list", "--json" });
        EXPECT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (run.out, run.lastOutLine() + "\n") << run.out;
        const auto json = parseJson (run.out);
        ASSERT_TRUE (json["controllers"].isArray()) << run.out;
        ASSERT_EQ (json["controllers"].size(), 1) << run.out;
        const auto& first = json["controllers"][0];
        EXPECT_TRUE (first["path"].toString().isNotEmpty()) << run.out;
        EXPECT_TRUE (first["location"].toString().isNotEmpty()) << run.out;
        EXPECT_EQ ((int) first["version"], 215) << run.out;
        EXPECT_EQ (first["access"].toString(), "ok") << run.out;
    }
    {
        const auto run = runProgram ({ "--emulate=absent", "--list", "--json" });
        EXPECT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (run.out.trimEnd(), "{\"controllers\": []}");
    }
    {
        const auto run = runProgram ({ "--emulate=version=0215", "--list" });
        EXPECT_EQ (run.exitCode, 0) << run.err;
        EXPECT_TRUE (run.out.startsWith ("1. ")) << run.out;
        EXPECT_TRUE (run.out.contains ("version 2.15")) << run.out;
        EXPECT_TRUE (run.out.contains ("an update takes this one")) << run.out;
    }
    {
        const auto run = runProgram ({ "--emulate=absent", "--list" });
        EXPECT_EQ (run.exitCode, 0) << run.err;
        EXPECT_TRUE (run.out.contains ("No KVX-520")) << run.out;
    }
}

namespace
{
    /** Whether a line says "waiting for the controller: N s of LIMIT s" with N from least to most. */
    bool toldWait (const juce::String& output, int least, int most, const juce::String& limit)
    {
        const juce::String opening ("waiting for the controller: ");
        for (const auto& line : juce::StringArray::fromLines (output))
        {
            if (! line.startsWith (opening))
                continue;
            const auto rest = line.substring (opening.length());
            const auto seconds = rest.upToFirstOccurrenceOf (" ", false, false);
            if (seconds.containsOnly ("0123456789") && seconds.getIntValue() >= least && seconds.getIntValue() <= most
                && rest == seconds + " s of " + limit + " s")
                return true;
        }
        return false;
    }
}

// A failure after which the controller still answers the completion poll with 100 %: the
// output never says 100 %; a long silence is reported with what is awaited.
TEST (KvxUpdateProgram, FailedUpdateNeverShowsFullAndLongWaitsAreTold)
{
    {
        const auto run = runProgram ({ "--emulate=fault=data@400:code=FA,busy=0" });
        EXPECT_EQ (run.exitCode, 1) << run.err;
        EXPECT_TRUE (run.err.contains ("update failed")) << run.err;
        EXPECT_TRUE (run.out.contains ("progress ")) << run.out;
        EXPECT_FALSE (run.out.contains ("100%")) << run.out;
    }
    {
        // The data limit scaled to 3.6 s: the wait is told after 2 s.
        const auto run = runProgram ({ "--emulate=fault=data@5:silent", "--timeout-scale", "0.02" });
        EXPECT_EQ (run.exitCode, 1) << run.err;
        EXPECT_TRUE (toldWait (run.out, 2, 4, "4")) << run.out;
    }
    {
        // A controller already in update mode stays silent through the whole probe (scaled to
        // 4 s) for its own reports: that wait is told too, and the update then completes.
        const auto run = runProgram ({ "--emulate=mode=update", "--timeout-scale", "0.4" });
        EXPECT_EQ (run.exitCode, 0) << run.err;
        EXPECT_TRUE (toldWait (run.out, 2, 3, "4")) << run.out;
    }
}

//==============================================================================
namespace
{
    /** kvx-update on a pseudo-terminal of a given width; resizeTo, when not 0, is applied once
        the first progress line is drawn. Returns everything written to the terminal. */
    juce::String runOnTerminal (const juce::StringArray& args, int columns, int resizeTo, int& exitCode)
    {
        struct winsize size {};
        size.ws_col = (unsigned short) columns;
        size.ws_row = 24;
        int master = -1;
        const pid_t pid = forkpty (&master, nullptr, nullptr, &size);
        if (pid == 0)
        {
            std::vector<std::string> storage { KVX_UPDATE_PROGRAM };
            for (const auto& a : args)
                storage.push_back (a.toStdString());
            std::vector<char*> argv;
            for (auto& a : storage)
                argv.push_back (a.data());
            argv.push_back (nullptr);
            execv (argv[0], argv.data());
            _exit (127);
        }
        EXPECT_GT (pid, 0);
        if (pid <= 0)
            return {};

        std::string text;
        bool resized = resizeTo == 0;
        char buffer[4096];
        for (;;)
        {
            const ssize_t got = read (master, buffer, sizeof (buffer));
            if (got <= 0)
                break;   // EIO once the program has ended and closed the terminal
            text.append (buffer, (size_t) got);
            if (! resized && text.find ('[') != std::string::npos)
            {
                size.ws_col = (unsigned short) resizeTo;
                ioctl (master, TIOCSWINSZ, &size);
                resized = true;
            }
        }
        close (master);
        int status = 0;
        waitpid (pid, &status, 0);
        exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 1000 + WTERMSIG (status);
        return juce::String::fromUTF8 (text.data(), (int) text.size());
    }

    /** Every stretch of the terminal output between carriage returns and line ends, with the
        clear-to-end-of-line sequence taken out: what each redraw put on one row. */
    juce::StringArray drawnRows (const juce::String& text)
    {
        auto rows = juce::StringArray::fromTokens (text.replace ("\033[K", ""), "\r\n", "");
        rows.removeEmptyStrings();
        return rows;
    }
}

TEST (KvxUpdateProgram, ProgressLineFitsTheTerminalAndFollowsAResize)
{
    {
        // 40 columns: no row ever reaches the last column; the failed line stops short of 100 %.
        int exitCode = -1;
        const auto text = runOnTerminal ({ "--emulate=latency=0.5,fault=data@600:code=FA,busy=0" }, 40, 0, exitCode);
        EXPECT_EQ (exitCode, 1) << text;
        const auto rows = drawnRows (text);
        int bars = 0;
        for (const auto& row : rows)
        {
            if (! row.startsWith ("["))
                continue;
            ++bars;
            EXPECT_LE (row.length(), 39) << row;
            EXPECT_FALSE (row.contains ("100%")) << row;
        }
        EXPECT_GT (bars, 0) << text;
        EXPECT_TRUE (text.contains ("failed")) << text;
    }
    {
        // Started at 40 columns and widened to 120 as soon as the first bar is read: the last
        // line uses the new width. Slow answers and polls keep the update going for seconds.
        int exitCode = -1;
        const auto text = runOnTerminal ({ "--emulate=latency=2,busy=20" }, 40, 120, exitCode);
        EXPECT_EQ (exitCode, 0) << text;
        juce::String last;
        for (const auto& row : drawnRows (text))
            if (row.startsWith ("["))
            {
                EXPECT_LE (row.length(), 119) << row;
                last = row;
            }
        EXPECT_GT (last.length(), 39) << text;
        EXPECT_TRUE (last.contains ("100%") && last.contains ("complete")) << last;
    }
}

//==============================================================================
// The diagnostic files never destroy what they point at: each refusal comes before anything is
// truncated, with exit 64 and a message naming the clash.
TEST (KvxUpdateProgram, DiagnosticFilesThatWouldOverwriteSomethingAreRefused)
{
    testkit::TemporaryFolder tmp ("kvx-update-logs");
    ASSERT_TRUE (tmp.isValid());
    const auto update = tmp.getFile().getChildFile ("KVX-520_UP.upd");
    ASSERT_TRUE (juce::File (KVX_SAMPLE_FILE).copyFileTo (update));
    juce::MemoryBlock original;
    ASSERT_TRUE (update.loadFileAsData (original));
    const auto u = update.getFullPathName();

    const auto victim = tmp.getFile().getChildFile ("victim");
    ASSERT_TRUE (victim.replaceWithText ("someone's file"));
    const auto planted = tmp.getFile().getChildFile ("planted.log");
    ASSERT_TRUE (victim.createSymbolicLink (planted, true));
    const auto fifo = tmp.getFile().getChildFile ("fifo.log").getFullPathName();
    ASSERT_EQ (mkfifo (fifo.toRawUTF8(), 0644), 0);
    const auto both = tmp.getFile().getChildFile ("both.log").getFullPathName();
    // The update file under another name: the same file, which a path compare would miss.
    const auto again = tmp.getFile().getChildFile ("sub/../KVX-520_UP.upd").getFullPathName();
    tmp.getFile().getChildFile ("sub").createDirectory();

    struct Case { juce::StringArray args; juce::String errMentions; };
    const std::vector<Case> cases {
        { { "--trace", u }, u + " is the update file" },
        { { "--wire-log", u }, u + " is the update file" },
        { { "--trace", again }, " is the update file" },
        { { "--trace", both, "--wire-log", both }, both + " is the trace file" },
        { { "--trace", planted.getFullPathName() }, planted.getFullPathName() + ": is a symbolic link, which is not followed" },
        { { "--wire-log", planted.getFullPathName() }, planted.getFullPathName() + ": is a symbolic link, which is not followed" },
        { { "--trace", fifo }, fifo + ": is a FIFO" },
        { { "--wire-log", "/dev/null" }, "/dev/null: is a character device" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" ").toStdString());
        auto args = c.args;
        args.addArray ({ "--emulate", "--file", u });
        const auto run = runProgram (args);
        EXPECT_EQ (run.exitCode, 64) << run.err;
        EXPECT_TRUE (run.err.contains (c.errMentions)) << run.err;
        EXPECT_FALSE (run.out.contains ("Update complete")) << run.out;

        juce::MemoryBlock now;
        ASSERT_TRUE (update.loadFileAsData (now));
        EXPECT_TRUE (now == original) << "the update file was changed";
        EXPECT_EQ (victim.loadFileAsString(), "someone's file");
    }
}

// KVX_UPDATER_TRACE naming the update file: the trace is an opt-in diagnostic, so it is left
// out with a warning, and the update goes on with the file intact.
TEST (KvxUpdateProgram, EnvironmentTraceOntoTheUpdateFileIsLeftOut)
{
    testkit::TemporaryFolder tmp ("kvx-update-envtrace");
    ASSERT_TRUE (tmp.isValid());
    const auto update = tmp.getFile().getChildFile ("KVX-520_UP.upd");
    ASSERT_TRUE (juce::File (KVX_SAMPLE_FILE).copyFileTo (update));
    juce::MemoryBlock original;
    ASSERT_TRUE (update.loadFileAsData (original));

    ProgramRun run;
    {
        const testkit::ScopedEnvironment traceTo ("KVX_UPDATER_TRACE", update.getFullPathName().toStdString());
        run = runProgram ({ "--emulate", "--file", update.getFullPathName() });
    }
    EXPECT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (run.err.contains ("is the update file")) << run.err;
    juce::MemoryBlock now;
    ASSERT_TRUE (update.loadFileAsData (now));
    EXPECT_TRUE (now == original) << "the update file was changed";
}

TEST (KvxUpdateProgram, UpdateFileThatIsNotARegularFileIsRefusedAtOnce)
{
    testkit::TemporaryFolder tmp ("kvx-update-fifo");
    ASSERT_TRUE (tmp.isValid());
    const auto fifo = tmp.getFile().getChildFile ("KVX-520_UP.upd").getFullPathName();
    ASSERT_EQ (mkfifo (fifo.toRawUTF8(), 0644), 0);
    struct Case { juce::String path; const char* reason; };
    for (const auto& c : { Case { fifo, "is a FIFO" }, Case { "/dev/zero", "is a character device" },
                           Case { tmp.getFile().getFullPathName(), "is a directory" } })
    {
        SCOPED_TRACE (c.path);
        const auto run = runProgram ({ "--emulate", "--file", c.path });
        EXPECT_EQ (run.exitCode, 2) << run.err;
        EXPECT_TRUE (run.err.contains ("cannot open " + c.path + ": " + c.reason)) << run.err;
    }
}

// Ctrl-C while a long file is still being parsed ends with 130, as before the update started,
// not by the signal. The file carries the model name in its first record, so the parser reads
// it all and computes the CRC of a 256 MiB image (seconds); it is sparse on disk.
TEST (KvxUpdateProgram, CtrlCDuringALongParseExitsWith130)
{
    testkit::TemporaryFolder tmp ("kvx-update-longparse");
    ASSERT_TRUE (tmp.isValid());
    const auto big = tmp.getFile().getChildFile ("big.upd");
    constexpr uint32_t imageSize = 256u << 20;
    {
        unsigned char lead[72] {};
        std::memcpy (lead + 20, "215", 3);
        std::memcpy (lead + 36, "KVX-520 ", 8);
        for (int i = 0; i < 4; ++i)
            lead[36 + 32 + i] = (unsigned char) (imageSize >> (8 * i));
        juce::FileOutputStream out (big);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (out.write (lead, sizeof (lead)));
    }
    ASSERT_EQ (::truncate (big.getFullPathName().toRawUTF8(), (off_t) (72 + imageSize + 2 + 7 * 38)), 0);

    const auto run = runProgram ({ "--emulate", "--file", big.getFullPathName() }, [&] (RunningProgram& program)
    {
        // Signalled once the program has the file open.
        const auto fdFolder = juce::File ("/proc/" + juce::String (program.getPid()) + "/fd");
        bool open = false;
        for (int i = 0; i < 6000 && ! open; ++i)
        {
            for (const auto& fd : juce::RangedDirectoryIterator (fdFolder, false))
                open = open || fd.getFile().getLinkedTarget() == big;
            if (! open)
                juce::Thread::sleep (10);
        }
        EXPECT_TRUE (open) << "the program never opened the file";
        program.sendSignal (open ? SIGINT : SIGKILL);
    });
    EXPECT_EQ (run.exitCode, 130) << run.err;
}

//==============================================================================
// A hostile start and a hostile end: a pipe that closes early, streams closed from the start,
// and the signals that ask a program to end. None of them may leave an update halfway.
namespace
{
    /** kvx-update through /bin/sh, for what only a shell sets up (pipes, closed streams); the
        program is "$0" and args follow it. A program that hangs ends after two minutes (124). */
    ProgramRun runThroughShell (const juce::String& script, const juce::StringArray& args)
    {
        juce::StringArray shellArgs { "-c", script, KVX_UPDATE_PROGRAM };
        shellArgs.addArray (args);
        return testkit::runProgram ("/bin/sh", shellArgs);
    }
}

TEST (KvxUpdateProgram, AReaderThatStopsEarlyOrClosedStreamsNeverStopTheUpdate)
{
    // A failing update writes its errors too.
    enum class Update { completes, fails };
    struct Case
    {
        const char* what;
        const char* script;    // "$0" is kvx-update; its exit status goes to the file "$RC"
        Update update;         // what the emulator lets the update do
    };
    const std::vector<Case> cases = {
        { "stdout into head -4", "{ timeout 120 \"$0\" \"$@\"; echo $? >\"$RC\"; } | head -n 4", Update::completes },
        { "stdout and stderr into head -1", "{ timeout 120 \"$0\" \"$@\" 2>&1; echo $? >\"$RC\"; } | head -n 1",
          Update::fails },
        { "stdout closed", "timeout 120 \"$0\" \"$@\" >&-; echo $? >\"$RC\"", Update::completes },
        { "stderr closed", "timeout 120 \"$0\" \"$@\" 2>&-; echo $? >\"$RC\"", Update::fails },
        { "all three closed", "timeout 120 \"$0\" \"$@\" <&- >&- 2>&-; echo $? >\"$RC\"", Update::completes },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        testkit::TemporaryFolder tmp ("kvx-update-streams");
        ASSERT_TRUE (tmp.isValid());
        const auto dump = tmp.getChildFile ("dump"), rc = tmp.getChildFile ("rc");
        ASSERT_TRUE (dump.createDirectory());
        const auto emulator = juce::String ("--emulate=latency=1,dump=") + dump.getFullPathName()
                              + (c.update == Update::fails ? ",fault=data@200:code=FA,busy=0" : "");
        const auto script = juce::String (c.script).replace ("\"$RC\"", rc.getFullPathName().quoted ('\''));

        const auto run = runThroughShell (script, { emulator, "--json", "--trace", tmp.getChildFile ("trace").getFullPathName() });
        EXPECT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (rc.loadFileAsString().trim(), c.update == Update::fails ? "1" : "0") << run.out << run.err;
        const auto trace = tmp.getChildFile ("trace").loadFileAsString();
        EXPECT_TRUE (trace.contains ("send HID_UPDATE_COM_START. @")) << trace.substring (0, 400);
        if (c.update == Update::completes)
        {
            EXPECT_TRUE (trace.contains ("HID_UPDATE_ANS_COMPLETE(0xfc, 100)")) << trace.getLastCharacters (400);
            expectSampleImagesIn (dump);
        }
    }
}

// Every signal that would end the process waits for the update, and the program then ends with
// the update's own result.
TEST (KvxUpdateProgram, SignalsThatWouldEndItDuringAnUpdateLetItFinishAndSaySoOnce)
{
    struct Case
    {
        const char* what;
        std::vector<int> signals;   // the first once the update runs, the rest once it has said so
        const char* named;
        bool failing = false;       // the emulator fails the update: exit 1, "failed"
    };
    const std::vector<Case> cases = {
        { "SIGTERM", { SIGTERM }, "SIGTERM" },
        { "SIGHUP, then SIGTERM and SIGHUP again", { SIGHUP, SIGTERM, SIGHUP }, "SIGHUP" },
        { "SIGQUIT (Ctrl-\\)", { SIGQUIT }, "SIGQUIT" },
        { "SIGUSR1, then SIGUSR2", { SIGUSR1, SIGUSR2 }, "SIGUSR1" },
        { "SIGUSR2", { SIGUSR2 }, "SIGUSR2" },
        { "SIGALRM", { SIGALRM }, "SIGALRM" },
        { "SIGVTALRM", { SIGVTALRM }, "SIGVTALRM" },
        { "SIGPROF", { SIGPROF }, "SIGPROF" },
        { "SIGXCPU", { SIGXCPU }, "SIGXCPU" },
        { "SIGUSR1 during an update that fails", { SIGUSR1 }, "SIGUSR1", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        testkit::TemporaryFolder tmp ("kvx-update-signals");
        ASSERT_TRUE (tmp.isValid());
        const auto dump = tmp.getChildFile ("dump"), trace = tmp.getChildFile ("trace");
        ASSERT_TRUE (dump.createDirectory());

        // Slow answers keep the update running for seconds after the first progress line.
        const auto run = runProgram ({ "--emulate=latency=2,dump=" + dump.getFullPathName() + (c.failing ? ",fault=data@900:code=FA,busy=0" : ""),
                                       "--timeout-scale", "0.05", "--json", "--trace", trace.getFullPathName() },
                                     [&c] (RunningProgram& program)
        {
            // With --json the lines for people go to stderr.
            bool going = program.waitForError ("progress ") && program.sendSignal (c.signals.front())
                         && program.waitForError ("cannot be interrupted safely");
            for (size_t i = 1; going && i < c.signals.size(); ++i)
                going = program.sendSignal (c.signals[i]);
            if (! going)
                program.sendSignal (SIGKILL);
        });

        EXPECT_EQ (run.exitCode, c.failing ? 1 : 0) << run.err;
        EXPECT_EQ (parseJson (run.lastOutLine())["result"].toString(), c.failing ? "failed" : "complete");
        EXPECT_TRUE (run.err.contains (c.failing ? "update failed: unexpected answer 0xFA" : "Update complete")) << run.err;
        const auto said = juce::String (c.named) + ": the update cannot be interrupted safely and will finish";
        EXPECT_TRUE (run.err.contains (said)) << run.err;
        EXPECT_EQ (run.err.indexOf ("cannot be interrupted") , run.err.lastIndexOf ("cannot be interrupted")) << "said more than once: " << run.err;
        EXPECT_TRUE (trace.loadFileAsString().contains (said));
        if (! c.failing)
            expectSampleImagesIn (dump);
    }
}

// A trace or wire log that can no longer be written (a file-size limit, whose SIGXFSZ would end
// the process; a full disk) stops with one warning on stderr and in the JSON; the update goes on.
TEST (KvxUpdateProgram, DiagnosticFilesThatCannotBeWrittenOnStopWithAWarningNotTheUpdate)
{
    struct Case
    {
        const char* what;
        const char* script;     // "$0" is kvx-update
        bool fullDisk;          // the files on a 16 KiB tmpfs
        const char* error;      // the system's words in the warnings
    };
    const std::vector<Case> cases = {
        { "a file-size limit (ulimit -f 150)", "ulimit -f 150 && exec \"$0\" \"$@\"", false, "File too large" },
        { "a full disk", "exec \"$0\" \"$@\"", true, "No space left on device" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        testkit::TemporaryFolder tmp ("kvx-update-diagnostics");
        ASSERT_TRUE (tmp.isValid());
        const auto dump = tmp.getChildFile ("dump"), files = tmp.getChildFile ("files");
        ASSERT_TRUE (dump.createDirectory() && files.createDirectory());
        struct Unmount { juce::File p; bool mounted = false; ~Unmount() { if (mounted) umount2 (p.getFullPathName().toRawUTF8(), MNT_DETACH); } } unmount { files };
        if (c.fullDisk)
        {
            if (mount ("tmpfs", files.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=16k") != 0)
            {
                std::printf ("note: case \"%s\" not run: cannot mount a 16 KiB tmpfs (%s); it needs root\n", c.what, std::strerror (errno));
                continue;
            }
            unmount.mounted = true;
        }
        const auto wire = files.getChildFile ("wire.log"), trace = files.getChildFile ("trace.log");

        const auto run = runThroughShell (c.script, { "--emulate=dump=" + dump.getFullPathName(), "--json",
                                                      "--wire-log", wire.getFullPathName(), "--trace", trace.getFullPathName() });
        EXPECT_EQ (run.exitCode, 0) << run.err;
        const auto json = parseJson (run.lastOutLine());
        EXPECT_EQ (json["result"].toString(), "complete");
        expectSampleImagesIn (dump);

        // The wire log is larger than either limit; the trace too (the tmpfs holds only one of them).
        const auto* warnings = json["warnings"].getArray();
        ASSERT_NE (warnings, nullptr) << run.lastOutLine();
        bool wireWarned = false;
        for (const auto& w : *warnings)
        {
            const auto text = w.toString();
            EXPECT_TRUE (text.contains (c.error) && text.endsWith ("it ends here; the update goes on")) << text;
            wireWarned = wireWarned || text.startsWith ("cannot write the wire log " + wire.getFullPathName() + " any more");
            EXPECT_EQ (run.err.indexOf (text), run.err.lastIndexOf (text)) << "said once: " << run.err;
            EXPECT_TRUE (run.err.contains ("kvx-update: warning: " + text)) << run.err;
        }
        EXPECT_TRUE (wireWarned) << run.lastOutLine();
        EXPECT_LE (warnings->size(), 2);
    }
}

// A process short of memory, threads or descriptors ends with a clear message, exit 1 and the
// JSON object (failed, reason "resources") before anything is sent, or gets through the update
// whole; it never hangs or aborts.
TEST (KvxUpdateProgram, ResourceLimitsEndCleanlyBeforeAnythingIsSent)
{
   #if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
    constexpr bool sanitized = true;
   #else
    constexpr bool sanitized = false;
   #endif
    struct Case
    {
        const char* what;
        const char* script;        // "$0" is kvx-update; the limit, then the program
        const char* notSanitized;  // why a sanitized build cannot run it; nullptr when it can
        bool mayComplete;          // the limit may leave room for the whole update
    };
    const char* const addressSpace = "the sanitizers reserve far more address space than the limit";
    const std::vector<Case> cases = {
        { "ulimit -v 30000", "ulimit -v 30000 && exec \"$0\" \"$@\"", addressSpace, true },
        { "ulimit -v 20000", "ulimit -v 20000 && exec \"$0\" \"$@\"", addressSpace, false },
        // Standard input closed: the dynamic loader needs one descriptor to start the program.
        { "ulimit -n 3", "exec <&- && ulimit -n 3 && exec \"$0\" \"$@\"",
          "the sanitizer's runtime needs descriptors of its own before the program starts", false },
        { "ulimit -n 12", "ulimit -n 12 && exec \"$0\" \"$@\"", nullptr, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        if (c.notSanitized != nullptr && sanitized)
        {
            std::printf ("note: case \"%s\" not run: %s\n", c.what, c.notSanitized);
            continue;
        }
        testkit::TemporaryFolder tmp ("kvx-update-limits");
        ASSERT_TRUE (tmp.isValid());
        const auto dump = tmp.getChildFile ("dump");
        ASSERT_TRUE (dump.createDirectory());

        const auto run = runThroughShell (c.script, { "--emulate=dump=" + dump.getFullPathName(), "--json" });
        ASSERT_TRUE (run.exitCode == 0 || run.exitCode == 1) << "exit " << run.exitCode << " (124: hung; 134: aborted): " << run.err;
        const auto json = parseJson (run.lastOutLine());
        if (run.exitCode == 0)
        {
            EXPECT_TRUE (c.mayComplete) << run.err;
            EXPECT_EQ (json["result"].toString(), "complete");
            expectSampleImagesIn (dump);
            continue;
        }
        EXPECT_EQ (json["result"].toString(), "failed") << run.lastOutLine();
        EXPECT_EQ (json["reason"]["code"].toString(), "resources") << run.lastOutLine();
        const auto text = json["reason"]["text"].toString();
        EXPECT_TRUE (text.contains ("nothing was sent")) << text;
        EXPECT_TRUE (run.err.contains ("kvx-update: ") && run.err.contains (text)) << run.err;
        EXPECT_EQ (dump.getNumberOfChildFiles (juce::File::findFiles), 0) << "an image reached the emulator";
    }
}

TEST (KvxUpdateProgram, TermBeforeTheUpdateStartsEndsTheProgramAsBefore)
{
    const auto run = runProgram ({ "--emulate=absent", "--wait", "250" }, [] (RunningProgram& program)
    {
        const bool waiting = program.waitForOutput ("Waiting up to 250 s for the controller...");
        program.sendSignal (waiting ? SIGTERM : SIGKILL);
    });
    EXPECT_EQ (run.exitCode, 1000 + SIGTERM) << run.err;
}

//==============================================================================
// The update history as kvx-update writes and shows it.
namespace
{
    /** A history folder of the test's own, turned on for the programs it starts. */
    struct HistoryFolder
    {
        testkit::TemporaryFolder tmp { "kvx-update-history" };
        testkit::ScopedEnvironment state { "XDG_STATE_HOME", tmp.getFile().getFullPathName().toStdString() };
        testkit::ScopedEnvironment on { "KVX_UPDATER_HISTORY", std::nullopt };
        juce::File file() const { return tmp.getChildFile ("kvx-updater/history.jsonl"); }

        juce::StringArray lines() const
        {
            juce::StringArray result;
            file().readLines (result);
            result.removeEmptyStrings();
            return result;
        }
    };
}

TEST (KvxUpdateProgram, EveryRunThatSetOutToUpdateLeavesOneHistoryLine)
{
    HistoryFolder history;
    ASSERT_TRUE (history.tmp.isValid());

    struct Case
    {
        juce::StringArray args;
        const char* result;       // of the history line; nullptr for no line
        const char* reasonCode;   // "" for a null reason
    };
    const std::vector<Case> cases = {
        { { "--emulate", "--json" }, "complete", "" },
        { { "--emulate=fault=poll@1:code=FD", "--json" }, "failed", "unexpected-answer" },
        { { "--emulate=absent", "--json" }, "not-connected", "not-connected" },
        { { "--emulate", "--file", "/nonexistent-dir/x.upd", "--json" }, "file-rejected", "cannot-open" },
        { { "--emulate", "--info", "--json" }, nullptr, "" },
        { { "--emulate", "--list" }, nullptr, "" },
        { { "--emulate=frob", "--json" }, nullptr, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" ").toStdString());
        const int before = history.lines().size();
        const auto run = runProgram (c.args);
        const auto lines = history.lines();
        if (c.result == nullptr)
        {
            EXPECT_EQ (lines.size(), before);
            continue;
        }
        ASSERT_EQ (lines.size(), before + 1) << run.err;
        const auto entry = parseJson (lines[lines.size() - 1]);
        const auto summary = parseJson (run.out);
        EXPECT_EQ (entry["result"].toString(), c.result);
        EXPECT_EQ (entry["frontEnd"].toString(), "kvx-update");
        EXPECT_EQ (entry["programVersion"].toString(), juce::String (KVX_PROGRAM_VERSION));
        EXPECT_EQ (entry["usbId"].toString(), "1209:0001");
        EXPECT_TRUE (entry["platform"].toString().isNotEmpty());
        EXPECT_EQ (entry["reason"]["code"].toString(), c.reasonCode);
        EXPECT_EQ (entry["reason"]["text"].toString(), summary["reason"]["text"].toString());
        EXPECT_EQ (entry["versionBefore"], summary["currentVersion"]);
        EXPECT_EQ (entry["device"]["location"].toString(), summary["device"]["location"].toString());
        // The emulator restarts after a complete update with the file's version, read back.
        if (juce::String (c.result) == "complete")
        {
            EXPECT_EQ ((int) entry["versionAfter"], 215) << lines[lines.size() - 1];
        }
        else
        {
            EXPECT_TRUE (entry["versionAfter"].isVoid());
        }
        if (c.args.contains ("--file"))
        {
            EXPECT_EQ (entry["file"]["path"].toString(), "/nonexistent-dir/x.upd");
            EXPECT_TRUE (entry["file"]["sha256"].isVoid());
        }
        else
        {
            juce::MemoryBlock sample;
            ASSERT_TRUE (juce::File (KVX_SAMPLE_FILE).loadFileAsData (sample));
            EXPECT_EQ (entry["file"]["path"].toString(), juce::File (KVX_SAMPLE_FILE).getFullPathName());
            EXPECT_EQ (entry["file"]["sha256"].toString(), juce::SHA256 (sample).toHexString());
            EXPECT_EQ ((int) entry["file"]["version"], 215);
        }
    }
}

// Runs of separate processes that end at the same moment: each takes the lock beside the file
// for its read-modify-write, so every line arrives and the file stays whole.
TEST (KvxUpdateProgram, HistoryKeepsEveryLineOfRunsEndingAtOnce)
{
    HistoryFolder history;
    ASSERT_TRUE (history.tmp.isValid());
    ASSERT_TRUE (history.file().getParentDirectory().createDirectory().wasOk());
    juce::String earlier;
    for (int i = 0; i < 90; ++i)
        earlier << "{\"result\": \"complete\", \"earlier\": " << i << "}\n";
    ASSERT_TRUE (history.file().replaceWithText (earlier));

    constexpr int runs = 8;
    std::vector<std::thread> threads;
    std::vector<int> exitCodes (runs, -1);
    for (int i = 0; i < runs; ++i)
        threads.emplace_back ([&, i] { exitCodes[(size_t) i] = runProgram ({ "--emulate=absent", "-q" }).exitCode; });
    for (auto& t : threads)
        t.join();

    for (int code : exitCodes)
        EXPECT_EQ (code, 3);
    const auto lines = history.lines();
    ASSERT_EQ (lines.size(), 98);
    int fromTheseRuns = 0;
    for (const auto& line : lines)
    {
        juce::var entry;
        ASSERT_TRUE (juce::JSON::parse (line, entry).wasOk() && entry.getDynamicObject() != nullptr) << line;
        fromTheseRuns += entry["result"] == "not-connected" ? 1 : 0;
    }
    EXPECT_EQ (fromTheseRuns, runs);

    // Past the hundredth run the oldest go.
    for (int i = 0; i < 4; ++i)
        runProgram ({ "--emulate=absent", "-q" });
    ASSERT_EQ (history.lines().size(), 100);
    EXPECT_TRUE (history.lines()[0].contains ("\"earlier\": 2}")) << history.lines()[0];
}

TEST (KvxUpdateProgram, AHistoryThatCannotBeWrittenCostsOneWarningAndNothingElse)
{
    HistoryFolder history;
    ASSERT_TRUE (history.tmp.isValid());
    // A file where the history's folder should be.
    ASSERT_TRUE (history.tmp.getChildFile ("kvx-updater").replaceWithText ("in the way"));

    const auto run = runProgram ({ "--emulate", "--json" });
    EXPECT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (parseJson (run.out)["result"].toString(), "complete");
    const auto warning = "kvx-update: warning: the update history was not written: ";
    EXPECT_TRUE (run.err.contains (warning + juce::String ("cannot make ") + history.tmp.getChildFile ("kvx-updater").getFullPathName())) << run.err;
    EXPECT_EQ (run.err.indexOf (warning), run.err.lastIndexOf (warning)) << run.err;

    // Turned off, nothing is written and nothing said.
    ASSERT_TRUE (history.tmp.getChildFile ("kvx-updater").deleteFile());
    const testkit::ScopedEnvironment off ("KVX_UPDATER_HISTORY", "off");
    const auto quiet = runProgram ({ "--emulate", "-q" });
    EXPECT_EQ (quiet.exitCode, 0);
    EXPECT_EQ (quiet.err, "");
    EXPECT_FALSE (history.file().exists());
}

TEST (KvxUpdateProgram, HistoryShowsTheLastRunsForPeopleAndScripts)
{
    HistoryFolder history;
    ASSERT_TRUE (history.tmp.isValid());

    const auto empty = runProgram ({ "--history" });
    EXPECT_EQ (empty.exitCode, 0);
    EXPECT_TRUE (empty.out.contains ("No update runs recorded in " + history.file().getFullPathName())) << empty.out;

    runProgram ({ "--emulate", "-q" });
    runProgram ({ "--emulate=fault=start@1:silent", "--timeout-scale", "0.02", "-q" });
    for (int i = 0; i < 10; ++i)
        runProgram ({ "--emulate=absent", "-q" });

    // The default is the last ten, oldest first; the failure reads with its reason.
    const auto people = runProgram ({ "--history" });
    EXPECT_EQ (people.exitCode, 0) << people.err;
    EXPECT_TRUE (people.out.contains ("The last 10 update runs recorded in " + history.file().getFullPathName())) << people.out;
    EXPECT_TRUE (people.out.contains ("\n10. ")) << people.out;
    EXPECT_FALSE (people.out.contains ("\n11. ")) << people.out;
    EXPECT_FALSE (people.out.contains ("  complete")) << people.out;

    const auto two = runProgram ({ "--history", "12" });
    EXPECT_TRUE (two.out.contains ("1. ") && two.out.contains ("kvx-update " KVX_PROGRAM_VERSION "  complete")) << two.out;
    EXPECT_TRUE (two.out.contains ("why: no answer from the controller to the start command within 0.200 s (no-answer)")) << two.out;
    EXPECT_TRUE (two.out.contains ("controller: emulator:1-1 at USB location 1-1, version 1.00 before")) << two.out;

    const auto json = runProgram ({ "--history=2", "--json" });
    EXPECT_EQ (json.exitCode, 0) << json.err;
    EXPECT_EQ (json.out, json.lastOutLine() + "\n");
    const auto object = parseJson (json.out);
    EXPECT_EQ (object["file"].toString(), history.file().getFullPathName());
    ASSERT_EQ (object["history"].size(), 2);
    EXPECT_EQ (object["history"][1]["result"].toString(), "not-connected");
}

// The command line takes the controller the owner meant and never rewrites one by accident: the
// same version, a downgrade and a choice among several are refused before anything is written.
TEST (KvxUpdateProgram, WritesOnlyTheControllerMeantAndOnlyWhenItIsOlder)
{
    HistoryFolder history;
    ASSERT_TRUE (history.tmp.isValid());

    enum class Written { nothing, onlyThat };
    struct Case
    {
        const char* what;
        juce::String emulator;        // the emulator's options, before its dump folder
        juce::StringArray args;
        int exitCode;
        const char* result;           // of the summary and the history line
        const char* reasonCode;       // "" for a null reason
        const char* written;          // the dump folder (below the run's) that got the images: "." the run's own
        Written what_written;
        const char* errMentions;      // "" for nothing in particular
    };
    const std::vector<Case> cases = {
        { "older controller", "", {}, 0, "complete", "", ".", Written::onlyThat, "" },
        { "same version", "version=0215", {}, 0, "up-to-date", "", ".", Written::nothing, "" },
        { "same version, reinstall asked", "version=0215", { "--allow-reinstall" }, 0, "complete", "", ".", Written::onlyThat, "" },
        { "controller newer", "version=0300", {}, 4, "older-file", "older-file", ".", Written::nothing,
          "the controller is at 3.00, newer than the file's 2.15; nothing was written" },
        { "controller newer, downgrade asked", "version=0300", { "--allow-older" }, 0, "complete", "", ".", Written::onlyThat, "" },
        { "two and no choice", "controllers=2", {}, 5, "several-controllers", "several-controllers", ".", Written::nothing,
          "emulator:1-1 (location 1-1, version 1.00), emulator:1-2 (location 1-2, version 1.00)" },
        { "two, the second by location", "controllers=2", { "--device", "1-2" }, 0, "complete", "", "1-2", Written::onlyThat, "" },
        { "two, the first by path", "controllers=2", { "--device=emulator:1-1" }, 0, "complete", "", "1-1", Written::onlyThat, "" },
        { "a choice that matches none", "controllers=2", { "--device", "3-7" }, 3, "not-connected", "not-connected", ".", Written::nothing,
          "no KVX-520 at 3-7 (--device); attached: emulator:1-1 (location 1-1" },
        { "a choice that matches none, none attached", "absent", { "--device", "3-7" }, 3, "not-connected", "not-connected", ".",
          Written::nothing, "no KVX-520" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        testkit::TemporaryFolder dump ("kvx-update-choice");
        ASSERT_TRUE (dump.isValid());
        auto args = c.args;
        args.add ("--emulate=" + (c.emulator.isEmpty() ? juce::String() : c.emulator + ",") + "dump=" + dump.getFile().getFullPathName());
        args.add ("--json");
        const int before = history.lines().size();
        const auto run = runProgram (args);

        EXPECT_EQ (run.exitCode, c.exitCode) << run.err;
        const auto summary = parseJson (run.lastOutLine());
        EXPECT_EQ (summary["result"].toString(), c.result) << run.out;
        if (*c.errMentions != 0)
        {
            EXPECT_TRUE (run.err.contains (c.errMentions)) << run.err;
        }

        // The images reached the one folder meant, or none at all.
        juce::Array<juce::File> images;
        dump.getFile().findChildFiles (images, juce::File::findFiles, true, "cpu*.bin");
        if (c.what_written == Written::nothing)
        {
            EXPECT_TRUE (images.isEmpty()) << images[0].getFullPathName();
        }
        else
        {
            const auto folder = dump.getFile().getChildFile (c.written);
            expectSampleImagesIn (folder);
            for (const auto& image : images)
                EXPECT_EQ (image.getParentDirectory(), folder) << image.getFullPathName();
        }

        const auto lines = history.lines();
        ASSERT_EQ (lines.size(), before + 1) << run.err;
        const auto entry = parseJson (lines[lines.size() - 1]);
        EXPECT_EQ (entry["result"].toString(), c.result);
        EXPECT_EQ (entry["reason"]["code"].toString(), c.reasonCode);
        EXPECT_EQ (entry["device"]["path"].toString(), summary["device"]["path"].toString());
    }
}

TEST (KvxUpdateProgram, SeveralControllersNameTheWayToChooseOne)
{
    const auto run = runProgram ({ "--emulate=controllers=3" });
    EXPECT_EQ (run.exitCode, 5) << run.err;
    EXPECT_TRUE (run.err.contains ("3 controllers are attached")) << run.err;
    EXPECT_TRUE (run.err.contains ("--device")) << run.err;
    EXPECT_TRUE (run.err.contains ("kvx-update --list")) << run.err;
    EXPECT_TRUE (run.err.contains ("emulator:1-3")) << run.err;

    // --info reads the first one all the same: it writes nothing.
    const auto info = runProgram ({ "--emulate=controllers=2", "--info", "--json" });
    EXPECT_EQ (info.exitCode, 0) << info.err;
    EXPECT_EQ (parseJson (info.lastOutLine())["device"]["location"].toString(), "1-1") << info.out;
}

TEST (KvxUpdateProgram, ListNamesEveryControllerWithItsAccess)
{
    {
        const auto run = runProgram ({ "--emulate=controllers=2", "--list", "--json" });
        EXPECT_EQ (run.exitCode, 0) << run.err;
        const auto json = parseJson (run.out);
        ASSERT_EQ (json["controllers"].size(), 2) << run.out;
        for (int i = 0; i < 2; ++i)
        {
            EXPECT_EQ (json["controllers"][i]["location"].toString(), "1-" + juce::String (i + 1)) << run.out;
            EXPECT_EQ (json["controllers"][i]["access"].toString(), "ok") << run.out;
        }
    }
    {
        const auto run = runProgram ({ "--emulate=controllers=2", "--list" });
        EXPECT_EQ (run.exitCode, 0) << run.err;
        EXPECT_TRUE (run.out.contains ("2. emulator:1-2  location 1-2  version 1.00  access ok")) << run.out;
        EXPECT_FALSE (run.out.contains ("an update takes this one")) << run.out;
        EXPECT_TRUE (run.out.contains ("--device")) << run.out;
    }
}

// The no-access message names the node, why it may not be opened and the fix that fits.
TEST (KvxUpdateNoAccess, TheMessageSaysWhyAndTheFixThatFits)
{
    testkit::TemporaryFolder tmp ("kvx-update-rules");
    ASSERT_TRUE (tmp.isValid());
    const auto etc = tmp.getChildFile ("etc"), lib = tmp.getChildFile ("lib");
    ASSERT_TRUE (etc.createDirectory() && lib.createDirectory());
    const juce::StringArray folders { etc.getFullPathName(), lib.getFullPathName() };

    EXPECT_TRUE (NoAccessAdvice::findInstalledRule (folders).isEmpty());
    const auto noRule = NoAccessAdvice::describe ("/dev/hidraw4", {});
    EXPECT_TRUE (noRule.contains ("/dev/hidraw4 is attached but this user may not open it")) << noRule;
    EXPECT_TRUE (noRule.contains ("no udev rule for the KVX-520 is installed")) << noRule;
    EXPECT_TRUE (noRule.contains ("/usr/lib/udev/rules.d")) << noRule;

    ASSERT_TRUE (lib.getChildFile (NoAccessAdvice::ruleName).replaceWithText ("TAG+=\"uaccess\"\n"));
    EXPECT_EQ (NoAccessAdvice::findInstalledRule (folders), lib.getChildFile (NoAccessAdvice::ruleName).getFullPathName());
    // An administrator's copy overrides the package's, as it does for udev.
    ASSERT_TRUE (etc.getChildFile (NoAccessAdvice::ruleName).replaceWithText ("MODE=\"0660\"\n"));
    const auto rule = NoAccessAdvice::findInstalledRule (folders);
    EXPECT_EQ (rule, etc.getChildFile (NoAccessAdvice::ruleName).getFullPathName());

    const auto notAtSeat = NoAccessAdvice::describe ("/dev/hidraw4", rule);
    EXPECT_TRUE (notAtSeat.contains ("/dev/hidraw4")) << notAtSeat;
    EXPECT_TRUE (notAtSeat.contains ("the rule " + rule + " gives it only to the user at the seat")) << notAtSeat;
    EXPECT_TRUE (notAtSeat.contains ("copy the rule to /etc/udev/rules.d/70-kvx-520.rules")) << notAtSeat;
    EXPECT_FALSE (notAtSeat.contains ("no udev rule")) << notAtSeat;
}

// After completion the controller restarts; the version it comes back with says whether the
// update took. Back with the file's version, with another, or not at all.
TEST (KvxUpdateProgram, ReadsTheControllerBackAfterItsRestart)
{
    HistoryFolder history;
    ASSERT_TRUE (history.tmp.isValid());

    struct Case
    {
        const char* what;
        juce::StringArray args;
        int exitCode;
        const char* result;
        int versionAfter;           // -1 for null
        const char* errMentions;    // "" for no error line at all
    };
    const std::vector<Case> cases = {
        { "back with the file's version", { "--emulate=restart=300" }, 0, "complete", 215, "" },
        { "back with another version", { "--emulate=restart=300,restart-version=0100" }, 1, "failed", 100,
          "the controller came back at 1.00, not 2.15" },
        { "not back in time", { "--emulate=restart=off", "--read-back", "1" }, 0, "complete", -1,
          "the controller has not restarted within 1 s: unplug it and plug it in again to finish the update" },
        { "not read back", { "--emulate=restart=300", "--read-back", "0" }, 0, "complete", -1, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        testkit::TemporaryFolder dump ("kvx-update-readback");
        ASSERT_TRUE (dump.isValid());
        auto args = c.args;
        args.set (0, args[0] + ",dump=" + dump.getFile().getFullPathName());
        args.add ("--json");
        const auto run = runProgram (args);

        EXPECT_EQ (run.exitCode, c.exitCode) << run.err;
        const auto summary = parseJson (run.lastOutLine());
        EXPECT_EQ (summary["result"].toString(), c.result) << run.out;
        if (c.versionAfter < 0)
        {
            EXPECT_TRUE (summary["versionAfter"].isVoid()) << run.out;
        }
        else
        {
            EXPECT_EQ ((int) summary["versionAfter"], c.versionAfter) << run.out;
        }
        if (*c.errMentions != 0)
        {
            EXPECT_TRUE (run.err.contains (c.errMentions)) << run.err;
        }
        else
        {
            EXPECT_FALSE (run.err.contains ("kvx-update: ")) << run.err;
        }
        // The whole file was written in every case: the read back only judges it.
        expectSampleImagesIn (dump.getFile());

        const auto lines = history.lines();
        ASSERT_FALSE (lines.isEmpty());
        const auto entry = parseJson (lines[lines.size() - 1]);
        EXPECT_EQ (entry["result"].toString(), c.result);
        EXPECT_EQ (entry["versionAfter"], summary["versionAfter"]) << lines[lines.size() - 1];
        if (c.exitCode == 1)
        {
            EXPECT_EQ (entry["reason"]["code"].toString(), "version-after");
        }
    }
}
