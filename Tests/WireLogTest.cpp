// The wire log's line format and its ordering when both threads write at once.
#include "WireLog.h"

#include "TemporaryFolder.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <thread>

namespace
{
    // Returns the non-empty lines of the file. Dropping empty strings keeps a trailing newline
    // from counting as a line, so tests can compare the size with the number of reports. A file
    // that is missing or can't be read gives no lines, so the size checks fail.
    juce::StringArray linesOf (const juce::File& file)
    {
        juce::StringArray lines;
        lines.addLines (file.loadFileAsString());
        lines.removeEmptyStrings();
        return lines;
    }
}

TEST (WireLogFormat, LinesCarryStampDirectionAndLowercaseHex)
{
    // The three set bytes sit at the ends and the other 61 stay zero, so 2 + 61 + 1 bytes give 128
    // hex digits. The last byte, 0x0C, shows that a leading zero is kept.
    unsigned char out[64] = {};
    out[0] = 0xF0;
    out[1] = 0xAB;
    out[63] = 0x0C;
    // The fourth decimal tells rounding from truncation: 1234.5678 must print as 1234.568, not
    // 1234.567.
    const auto line = WireLog::formatLine (1234.5678, "OUT", out, sizeof (out), "");
    juce::String expected = "1234.568 OUT f0ab";
    expected += juce::String::repeatedString ("00", 61) + "0c";
    EXPECT_EQ (line, expected);

    const unsigned char in[3] = { 0xF9, 0x64, 0xFF };
    EXPECT_EQ (WireLog::formatLine (0.0, "IN", in, 3, ""), "0.000 IN f964ff");
    // The suffix follows the hex with no separator added, so it brings its own space. The length
    // of 1 leaves the other two bytes out.
    EXPECT_EQ (WireLog::formatLine (7.0, "OUT", in, 1, " FAILED"), "7.000 OUT f9 FAILED");
}

TEST (WireLogFile, WritesEveryReportAsDeliveredInOrder)
{
    testkit::TemporaryFolder folder ("kvx-wire-log");
    ASSERT_TRUE (folder.isValid());
    const auto file = folder.getChildFile ("wire.log");
    WireLog log;
    juce::String error;
    ASSERT_TRUE (log.open (file, error)) << error;

    unsigned char request[64] = { 0xF4 };
    unsigned char answer[80] = { 0xF6, 0x01 };   // longer than 64: logged as delivered
    log.reportSent (request, 64, true);
    log.reportReceived (answer, 80);
    log.reportSent (request, 64, false);
    log.close();
    log.reportReceived (answer, 2);   // after close: nothing, and no crash

    const auto lines = linesOf (file);
    ASSERT_EQ (lines.size(), 3);
    // The pattern must match the whole line, so a successful write may have nothing after its hex.
    // The stamp's value is left open, but it needs three characters after the point. False makes
    // the match case-sensitive.
    EXPECT_TRUE (lines[0].matchesWildcard ("*.??? OUT f4" + juce::String::repeatedString ("00", 63), false)) << lines[0];
    EXPECT_TRUE (lines[1].matchesWildcard ("*.??? IN f601" + juce::String::repeatedString ("00", 78), false)) << lines[1];
    EXPECT_TRUE (lines[2].endsWith (" FAILED")) << lines[2];
}

TEST (WireLogFile, TwoThreadsNeverInterleaveAndStampsNeverRunBackwards)
{
    testkit::TemporaryFolder folder ("kvx-wire-log");
    ASSERT_TRUE (folder.isValid());
    const auto file = folder.getChildFile ("wire.log");
    WireLog log;
    juce::String error;
    ASSERT_TRUE (log.open (file, error)) << error;

    constexpr int perThread = 2000;
    unsigned char out[64];
    // Each direction has its own fill byte, so a line mixed from both threads would break the runs
    // of 1s or 2s checked below.
    std::fill (std::begin (out), std::end (out), (unsigned char) 0x11);
    unsigned char in[64];
    std::fill (std::begin (in), std::end (in), (unsigned char) 0x22);

    std::thread sender ([&] { for (int i = 0; i < perThread; ++i) log.reportSent (out, 64, true); });
    for (int i = 0; i < perThread; ++i)
        log.reportReceived (in, 64);
    // Join before close: a report made after close writes nothing, and the line count would come
    // up short.
    sender.join();
    log.close();

    const auto lines = linesOf (file);
    ASSERT_EQ (lines.size(), 2 * perThread);
    // Below zero, so that a first stamp of 0.000 passes.
    double previous = -1.0;
    int outs = 0, ins = 0;
    for (const auto& line : lines)
    {
        const auto parts = juce::StringArray::fromTokens (line, " ", "");
        // Stamp, direction and hex. A failure suffix or a second report run into the line would
        // add a token.
        ASSERT_EQ (parts.size(), 3) << line;
        ASSERT_EQ (parts[2].length(), 128) << line;
        if (parts[1] == "OUT")
        {
            ++outs;
            ASSERT_EQ (parts[2], juce::String::repeatedString ("11", 64));
        }
        else
        {
            ++ins;
            ASSERT_EQ (parts[1], "IN");
            ASSERT_EQ (parts[2], juce::String::repeatedString ("22", 64));
        }
        const double stamp = parts[0].getDoubleValue();
        // Equal stamps are allowed, since two reports can fall within the same thousandth.
        ASSERT_GE (stamp, previous) << line;
        previous = stamp;
    }
    EXPECT_EQ (outs, perThread);
    EXPECT_EQ (ins, perThread);
}

TEST (WireLogFile, AnAnswerDeliveredBeforeItsWriteReturnedFollowsItsRequest)
{
    testkit::TemporaryFolder folder ("kvx-wire-log");
    ASSERT_TRUE (folder.isValid());
    const auto file = folder.getChildFile ("wire.log");
    WireLog log;
    juce::String error;
    ASSERT_TRUE (log.open (file, error)) << error;

    const unsigned char request[64] = { 0xF3 };
    const unsigned char answer[64] = { 0xF9, 0x10 };
    const unsigned char own[64] = { 0x01 };

    // A quick controller: the answer reaches the tap while the write is still returning.
    WireLog::requestBegins();
    // Reported before its request, yet expected second in the file: between requestBegins and
    // requestEnds, a received report has to wait for the sent one.
    log.reportReceived (answer, 64);
    log.reportSent (request, 64, true);
    WireLog::requestEnds();

    // No controller: the link sends nothing and never calls the tap; what came meanwhile is
    // still written.
    WireLog::requestBegins();
    log.reportReceived (own, 64);
    WireLog::requestEnds();
    log.close();

    const auto lines = linesOf (file);
    ASSERT_EQ (lines.size(), 3);
    // The space before the hex ties the match to the first byte of the report, which differs in
    // all three.
    EXPECT_TRUE (lines[0].contains (" OUT f3")) << lines[0];
    EXPECT_TRUE (lines[1].contains (" IN f910")) << lines[1];
    EXPECT_TRUE (lines[2].contains (" IN 01")) << lines[2];
    // The order must hold for the stamps too, not just for the lines: the answer, though reported
    // first, may not carry an earlier time than its request.
    EXPECT_LE (lines[0].getDoubleValue(), lines[1].getDoubleValue());
    EXPECT_LE (lines[1].getDoubleValue(), lines[2].getDoubleValue());
}

TEST (WireLogFile, UnwritablePathIsRefusedWithTheReason)
{
    WireLog log;
    juce::String error;
    // The open fails because the parent folder doesn't exist. The expected path is taken from
    // juce::File, which may write it differently from the literal.
    EXPECT_FALSE (log.open (juce::File ("/nonexistent-dir/wire.log"), error));
    EXPECT_FALSE (log.isOpen());
    EXPECT_TRUE (error.contains (juce::File ("/nonexistent-dir/wire.log").getFullPathName())) << error;
}
