// The update history: the last runs kept, lines never lost or mixed when runs end at once, and
// what a person reads of an entry.
#include "TemporaryFolder.h"
#include "ErrorLines.h"
#include "UpdateHistory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace
{
    juce::StringArray linesOf (const juce::File& file)
    {
        juce::StringArray lines;
        file.readLines (lines);
        lines.removeEmptyStrings();
        return lines;
    }

    juce::String runLine (int number)
    {
        auto record = UpdateRecord::forThisProgram ("kvx-update");
        record.result = "complete";
        record.elapsedMs = number;
        return record.toJsonLine();
    }
}

TEST (UpdateHistory, KeepsTheLastHundredRunsOldestFirst)
{
    testkit::TemporaryFolder tmp ("kvx-history-test");
    ASSERT_TRUE (tmp.isValid());
    // The folder is made on the first run.
    const auto file = tmp.getChildFile ("state/kvx-updater/history.jsonl");

    for (int i = 1; i <= UpdateHistory::keptRuns + 5; ++i)
    {
        juce::String error;
        ASSERT_TRUE (UpdateHistory::append (file, runLine (i), error)) << error;
    }

    const auto lines = linesOf (file);
    ASSERT_EQ (lines.size(), UpdateHistory::keptRuns);
    EXPECT_EQ ((int) juce::JSON::parse (lines[0])["elapsedMs"], 6);
    EXPECT_EQ ((int) juce::JSON::parse (lines[lines.size() - 1])["elapsedMs"], UpdateHistory::keptRuns + 5);

    juce::Array<juce::var> entries;
    int skipped = -1;
    juce::String error;
    ASSERT_TRUE (UpdateHistory::readLast (file, 3, entries, skipped, error)) << error;
    ASSERT_EQ (entries.size(), 3);
    EXPECT_EQ (skipped, 0);
    EXPECT_EQ ((int) entries[0]["elapsedMs"], UpdateHistory::keptRuns + 3);
    EXPECT_EQ ((int) entries[2]["elapsedMs"], UpdateHistory::keptRuns + 5);
}

// Every run's line arrives whole even when many end at the same moment: each read-modify-write
// of the file holds the lock, so none overwrites another's line with an older copy.
TEST (UpdateHistory, RunsEndingAtOnceEachAddTheirLineWhole)
{
    testkit::TemporaryFolder tmp ("kvx-history-test");
    ASSERT_TRUE (tmp.isValid());
    const auto file = tmp.getChildFile ("history.jsonl");

    constexpr int writers = 4, runsEach = 20;
    static_assert (writers * runsEach < UpdateHistory::keptRuns, "every line must stay");
    // The lines are made first: in a program only one thread makes its record.
    std::vector<juce::StringArray> lines (writers);
    for (int w = 0; w < writers; ++w)
        for (int r = 0; r < runsEach; ++r)
            lines[(size_t) w].add (runLine (w * 1000 + r));

    std::vector<std::thread> threads;
    std::atomic<int> failures { 0 };
    for (int w = 0; w < writers; ++w)
        threads.emplace_back ([&, w]
        {
            for (const auto& line : lines[(size_t) w])
            {
                juce::String error;
                if (! UpdateHistory::append (file, line, error))
                    ++failures;
            }
        });
    for (auto& t : threads)
        t.join();

    EXPECT_EQ (failures.load(), 0);
    const auto kept = linesOf (file);
    ASSERT_EQ (kept.size(), writers * runsEach);
    std::set<int> seen;
    for (const auto& line : kept)
    {
        juce::var entry;
        ASSERT_TRUE (juce::JSON::parse (line, entry).wasOk() && entry.getDynamicObject() != nullptr) << line;
        seen.insert ((int) entry["elapsedMs"]);
    }
    EXPECT_EQ ((int) seen.size(), writers * runsEach);
}

TEST (UpdateHistory, LinesThatAreNoRecordAreSkippedAndCounted)
{
    testkit::TemporaryFolder tmp ("kvx-history-test");
    ASSERT_TRUE (tmp.isValid());
    const auto file = tmp.getChildFile ("history.jsonl");
    ASSERT_TRUE (file.replaceWithText (runLine (1) + "\n{\"cut off\n[1, 2]\n" + runLine (2) + "\n"));

    juce::Array<juce::var> entries;
    int skipped = 0;
    juce::String error;
    ASSERT_TRUE (UpdateHistory::readLast (file, 10, entries, skipped, error)) << error;
    EXPECT_EQ (entries.size(), 2);
    EXPECT_EQ (skipped, 2);

    // A missing history is an empty one; a folder in its place is an error that says so.
    ASSERT_TRUE (UpdateHistory::readLast (tmp.getChildFile ("none.jsonl"), 10, entries, skipped, error)) << error;
    EXPECT_TRUE (entries.isEmpty());
    const auto folder = tmp.getChildFile ("folder.jsonl");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    EXPECT_FALSE (UpdateHistory::readLast (folder, 10, entries, skipped, error));
    EXPECT_TRUE (error.contains ("folder.jsonl")) << error;
    EXPECT_FALSE (UpdateHistory::append (folder, runLine (3), error));
}

TEST (UpdateHistory, AnEntryReadsAsWhatHappenedAndWhy)
{
    auto record = UpdateRecord::forThisProgram ("kvx-updater");
    record.filePath = "/opt/KVX-520_UP.upd";
    record.fileSha256 = juce::String::repeatedString ("ab", 32);
    record.fileVersion = 215;
    record.devicePath = "/dev/hidraw3";
    record.deviceLocation = "1-1.4";
    record.versionBefore = 100;
    record.result = "failed";
    record.reasonCode = "no-answer";
    record.reasonText = "no answer from the controller to the start command within 10 s";
    record.elapsedMs = 12345;

    const auto text = UpdateHistory::describe (juce::JSON::parse (record.toJsonLine()), "   ");
    for (const char* part : { "kvx-updater", "failed", "why: no answer from the controller to the start command within 10 s (no-answer)",
                              "controller: /dev/hidraw3 at USB location 1-1.4, version 1.00 before, unknown after",
                              "update file: /opt/KVX-520_UP.upd, version 2.15, SHA-256 abab", "took 12.3 s", "USB 1209:0001" })
        EXPECT_TRUE (text.contains (part)) << part << "\n" << text;

    // The time carries its offset from UTC, whatever the zone.
    const auto time = juce::JSON::parse (record.toJsonLine())["time"].toString();
    const auto offset = time.fromLastOccurrenceOf (".", false, false).substring (3);
    EXPECT_EQ (time.length(), 29) << time;
    EXPECT_TRUE (offset.matchesWildcard ("+??:??", false) || offset.matchesWildcard ("-??:??", false)) << time;}

// A window's standard error reaches nobody on Windows or from a menu: its lines go into the
// record, the last keptLines of them, and a record without any has no such field.
TEST (UpdateHistory, TheWindowsErrorLinesGoIntoItsRecord)
{
    ErrorLines::clear();
    auto record = UpdateRecord::forThisProgram ("kvx-update");
    EXPECT_FALSE (juce::JSON::parse (record.toJsonLine()).hasProperty ("messages"));

    for (int i = 0; i < ErrorLines::keptLines + 5; ++i)
        ErrorLines::keep ("kvx-updater: line " + std::to_string (i) + "\n");
    record.messages = ErrorLines::kept();
    const auto said = juce::JSON::parse (record.toJsonLine())["messages"];
    ASSERT_TRUE (said.isArray());
    ASSERT_EQ (said.size(), ErrorLines::keptLines);
    EXPECT_EQ (said[0].toString(), "kvx-updater: line 5");
    EXPECT_EQ (said[ErrorLines::keptLines - 1].toString(), "kvx-updater: line " + juce::String (ErrorLines::keptLines + 4));
    ErrorLines::clear();
}
